/*
 * Turns JSON argument values into typed field values, or into refusal texts, guided by a table of
 * fields that gives each one a key and a kind. A value goes through read_field, which sends
 * composed queries to their own reader and hands the other kinds to read_value; both build the
 * variant alternative that storage_index names for the kind. Around that, field_index maps a key
 * to its position in the table, and first_missing expects its flags in that same order, filled in
 * before it is called. Nothing here keeps state between calls.
 */
#include "mcp/args.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "util/text.h"

namespace ostrel::mcp {

namespace {

using json_read::invalid_type;
using json_read::number_of;
using json_read::to_single;

constexpr std::string_view kWantString = "a string";
constexpr std::string_view kWantBool = "a boolean";
// The number types by their short names, one word each.
constexpr std::string_view kWantU64 = "u64";
constexpr std::string_view kWantU32 = "u32";
constexpr std::string_view kWantF32 = "f32";
constexpr std::string_view kWantF64 = "f64";

// The composed query's own reader; its refusal is the reader's own text.
Expected<graph_query::GraphQuery, ArgumentRefusal> read_composed_query(const Json& value) {
  auto query = graph_query::read_graph_query(value);
  if (!query) return unexpected(ArgumentRefusal{std::move(query).error().message});
  return std::move(*query);
}

}  // namespace

namespace args_detail {

// These numbers must agree with the std::in_place_index used in read_value and read_field: a kind
// moved here but not there would be looked up in the wrong alternative. Kinds that differ only in
// being required or in their default share a slot, so FlagFalse and FlagTrue both give 2.
size_t storage_index(FieldKind kind) {
  switch (kind) {
    case FieldKind::RequiredText:
    case FieldKind::Text: return 0;
    case FieldKind::OptionalText: return 1;
    case FieldKind::FlagFalse:
    case FieldKind::FlagTrue: return 2;
    case FieldKind::OptionalCount: return 3;
    case FieldKind::OptionalCount32: return 4;
    case FieldKind::OptionalFloat: return 5;
    case FieldKind::OptionalDouble: return 6;
    case FieldKind::Query: return 7;
  }
  return 0;
}

Expected<FieldValue, ArgumentRefusal> read_field(const FieldInfo& field, const Json& value) {
  if (field.kind == FieldKind::Query) {
    auto query = read_composed_query(value);
    if (!query) return unexpected(std::move(query).error());
    return FieldValue(std::in_place_index<7>, std::move(*query));
  }
  auto read = read_value(field.kind, value);
  if (!read) {
    return unexpected(ArgumentRefusal{std::move(read).error()});
  }
  return std::move(*read);
}

// The outer Expected carries a refusal, while an empty optional inside the value means the
// argument was given as null. Kinds without an optional refuse null as a wrong type.
Expected<FieldValue, std::string> read_value(FieldKind kind, const Json& value) {
  switch (kind) {
    case FieldKind::RequiredText:
    case FieldKind::Text:
      if (!value.is_string()) return unexpected(invalid_type(value, kWantString));
      return FieldValue(std::in_place_index<0>, value.get<std::string>());
    case FieldKind::OptionalText:
      // Null and "" stay distinct: null gives an empty optional, "" a present string of length
      // zero.
      if (value.is_null()) return FieldValue(std::in_place_index<1>);
      if (!value.is_string()) return unexpected(invalid_type(value, kWantString));
      return FieldValue(std::in_place_index<1>, value.get<std::string>());
    case FieldKind::FlagFalse:
    case FieldKind::FlagTrue:
      if (!value.is_boolean()) return unexpected(invalid_type(value, kWantBool));
      return FieldValue(std::in_place_index<2>, value.get<bool>());
    case FieldKind::OptionalCount: {
      auto n = json_read::read_unsigned(value, std::numeric_limits<uint64_t>::max(), kWantU64);
      if (!n) return unexpected(std::move(n).error());
      return FieldValue(std::in_place_index<3>, *n);
    }
    case FieldKind::OptionalCount32: {
      auto n = json_read::read_unsigned(value, std::numeric_limits<uint32_t>::max(), kWantU32);
      if (!n) return unexpected(std::move(n).error());
      // The reader's result may hold no number, so it is tested before the second dereference. The
      // cast relies on the uint32_t maximum passed above as the bound: 4294967295 fits, 4294967296
      // would wrap to 0.
      std::optional<uint32_t> narrow;
      if (*n) narrow = static_cast<uint32_t>(**n);
      return FieldValue(std::in_place_index<4>, narrow);
    }
    case FieldKind::OptionalFloat:
      if (value.is_null()) return FieldValue(std::in_place_index<5>);
      // Integers count as numbers too, so 3 is read as 3.0, but the string "3" is refused.
      if (!value.is_number()) return unexpected(invalid_type(value, kWantF32));
      return FieldValue(std::in_place_index<5>, to_single(number_of(value)));
    case FieldKind::OptionalDouble:
      if (value.is_null()) return FieldValue(std::in_place_index<6>);
      if (!value.is_number()) return unexpected(invalid_type(value, kWantF64));
      return FieldValue(std::in_place_index<6>, number_of(value));
    case FieldKind::Query: break;  // read_field reads it, with the field's name
  }
  return unexpected(std::string("unreadable field kind"));
}

// Length is counted in characters, not bytes, and a text of exactly the limit passes. Values that
// are not strings are not measured, so text nested inside an object or array goes uncounted here.
std::optional<std::string> beyond_limit(const FieldInfo& field, const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const size_t n = text::count_characters(value.get_ref<const std::string&>());
  if (n <= kMaxTextCharacters) return std::nullopt;
  return std::string(field.key) + " is " + std::to_string(n) + " characters; the limit is " + limit_text(field) +
         ".";
}

std::optional<size_t> field_index(const RecordInfo& info, std::string_view key) {
  for (size_t i = 0; i < info.fields.size(); ++i) {
    if (info.fields[i].key == key) return i;
  }
  return std::nullopt;
}

std::string unknown_field(std::string_view key, const RecordInfo& info) {
  std::vector<std::string_view> names;
  for (const auto& field : info.fields) names.push_back(field.key);
  return json_read::unknown_field(key, names);
}

std::string not_an_object(const Json& value, const RecordInfo& info) {
  return invalid_type(value, "struct " + std::string(info.name));
}

// `seen` needs one entry per field, in table order. Only the earliest gap is reported: with
// required fields a and b both unseen, the refusal names a.
std::optional<ArgumentRefusal> first_missing(const RecordInfo& info, const std::vector<bool>& seen) {
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const FieldInfo& field = info.fields[i];
    if (is_required(field.kind) && !seen[i]) {
      return ArgumentRefusal{json_read::missing_field(field.key)};
    }
  }
  return std::nullopt;
}

}  // namespace args_detail
}  // namespace ostrel::mcp
