#include "mcp/args.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace ostrel::mcp {

namespace {

constexpr std::string_view kWantString = "a string";
constexpr std::string_view kWantBool = "a boolean";
// The number types by their short names, one word each.
constexpr std::string_view kWantU64 = "u64";
constexpr std::string_view kWantU32 = "u32";
constexpr std::string_view kWantF32 = "f32";
constexpr std::string_view kWantF64 = "f64";

std::string invalid_type(const Json& value, std::string_view wanted) {
  return "invalid type: " + found_text(value) + ", expected " + std::string(wanted);
}

std::string invalid_value(const Json& value, std::string_view wanted) {
  return "invalid value: " + found_text(value) + ", expected " + std::string(wanted);
}

bool needs_escape(UChar32 cp) {
  if (cp == ' ') return false;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

void append_hex_escape(std::string& out, uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{" + digits + "}";
}

// Nearest single-precision value; beyond the range, infinity of the sign.
float to_single(double d) {
  // Halfway between FLT_MAX and the next power of two rounds away (ties to
  // even go up, FLT_MAX's last bit being odd).
  constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

double number_of(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
  return value.get<double>();
}

// Reads a count; `max` bounds it (u64 or u32).
Expected<std::optional<uint64_t>, std::string> read_count(const Json& value, uint64_t max,
                                                          std::string_view wanted) {
  if (value.is_null()) return std::optional<uint64_t>{};
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > max) return unexpected(invalid_value(value, wanted));
    return std::optional<uint64_t>{n};
  }
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n < 0 || static_cast<uint64_t>(n) > max) return unexpected(invalid_value(value, wanted));
    return std::optional<uint64_t>{static_cast<uint64_t>(n)};
  }
  return unexpected(invalid_type(value, wanted));
}

// "unknown field `k`, expected ..." listing the accepted keys as the JSON
// readers of this system word it: one, two ("`a` or `b`") or "one of" many.
std::string unknown_key(std::string_view key, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no fields";
  } else if (names.size() == 2) {
    expected = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    expected = names.size() == 1 ? "" : "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += "`" + std::string(names[i]) + "`";
    }
  }
  return "unknown field `" + std::string(key) + "`, expected " + expected;
}

// PLACEHOLDER: the composed query's reader checks the top-level clauses
// only and keeps the object as given over the empty query's defaults.
Expected<graph_query::GraphQuery, std::string> read_composed_query(const Json& value) {
  if (!value.is_object()) return unexpected(invalid_type(value, "struct GraphQuery"));
  graph_query::GraphQuery query = graph_query::empty_query();
  for (const auto& [key, clause] : value.items()) {
    bool known = false;
    for (auto name : graph_query::kClauses) known = known || key == name;
    if (!known) return unexpected(unknown_key(key, graph_query::kClauses));
    query[key] = clause;
  }
  return query;
}

}  // namespace

std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 cp = 0;
    U8_NEXT(bytes, i, length, cp);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0) {
      out += "\\u{fffd}";  // ill-formed bytes; the JSON reader admits none
    } else if (needs_escape(cp)) {
      append_hex_escape(out, static_cast<uint32_t>(cp));
    } else {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  out += "\"";
  return out;
}

std::string found_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + json::format_double(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted_literal(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

namespace args_detail {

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

Expected<FieldValue, std::string> read_field(FieldKind kind, const Json& value) {
  switch (kind) {
    case FieldKind::RequiredText:
    case FieldKind::Text:
      if (!value.is_string()) return unexpected(invalid_type(value, kWantString));
      return FieldValue(std::in_place_index<0>, value.get<std::string>());
    case FieldKind::OptionalText:
      if (value.is_null()) return FieldValue(std::in_place_index<1>);
      if (!value.is_string()) return unexpected(invalid_type(value, kWantString));
      return FieldValue(std::in_place_index<1>, value.get<std::string>());
    case FieldKind::FlagFalse:
    case FieldKind::FlagTrue:
      if (!value.is_boolean()) return unexpected(invalid_type(value, kWantBool));
      return FieldValue(std::in_place_index<2>, value.get<bool>());
    case FieldKind::OptionalCount: {
      auto n = read_count(value, std::numeric_limits<uint64_t>::max(), kWantU64);
      if (!n) return unexpected(std::move(n).error());
      return FieldValue(std::in_place_index<3>, *n);
    }
    case FieldKind::OptionalCount32: {
      auto n = read_count(value, std::numeric_limits<uint32_t>::max(), kWantU32);
      if (!n) return unexpected(std::move(n).error());
      std::optional<uint32_t> narrow;
      if (*n) narrow = static_cast<uint32_t>(**n);
      return FieldValue(std::in_place_index<4>, narrow);
    }
    case FieldKind::OptionalFloat:
      if (value.is_null()) return FieldValue(std::in_place_index<5>);
      if (!value.is_number()) return unexpected(invalid_type(value, kWantF32));
      return FieldValue(std::in_place_index<5>, to_single(number_of(value)));
    case FieldKind::OptionalDouble:
      if (value.is_null()) return FieldValue(std::in_place_index<6>);
      if (!value.is_number()) return unexpected(invalid_type(value, kWantF64));
      return FieldValue(std::in_place_index<6>, number_of(value));
    case FieldKind::Query: {
      auto query = read_composed_query(value);
      if (!query) return unexpected(std::move(query).error());
      return FieldValue(std::in_place_index<7>, std::move(*query));
    }
  }
  return unexpected(std::string("unreadable field kind"));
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
  return unknown_key(key, names);
}

std::string not_an_object(const Json& value, const RecordInfo& info) {
  return invalid_type(value, "struct " + std::string(info.name));
}

std::optional<std::string> first_missing(const RecordInfo& info, const std::vector<bool>& seen) {
  for (size_t i = 0; i < info.fields.size(); ++i) {
    if (is_required(info.fields[i].kind) && !seen[i]) {
      return "missing field `" + std::string(info.fields[i].key) + "`";
    }
  }
  return std::nullopt;
}

}  // namespace args_detail
}  // namespace ostrel::mcp
