// Reading a tool call's arguments object into the tool's request record.
// Only presence and JSON kinds are checked here; ranges, defaults of numbers
// and option words belong to the tools. A refusal is one fixed text, worded
// as the tool-call error carries it after "failed to deserialize
// parameters: " with nothing appended ("missing field `symbol`", "invalid
// type: null, expected a string"); which argument it refuses, and what that
// argument accepts, travel beside the text, in the error's data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp/record_spec.h"
#include "util/expected.h"
#include "util/json.h"
#include "util/json_read.h"

namespace ostrel::mcp {

// The wording of found values, shared with every strict reader.
using json_read::found_text;
using json_read::quoted_literal;

// A refused arguments object. The refusal is its text alone: the protocol
// error that carries it has no data.
struct ArgumentRefusal {
  // The refusal text, exactly as fixed for its kind of fault.
  std::string text;
};

namespace args_detail {

// One read value; the alternatives are in the order of FieldMember's.
using FieldValue = std::variant<std::string, std::optional<std::string>, bool, std::optional<uint64_t>,
                                std::optional<uint32_t>, std::optional<float>, std::optional<double>,
                                graph_query::GraphQuery>;

// The alternative of FieldValue (and FieldMember) a kind is stored in.
size_t storage_index(FieldKind kind);

// The value of a field, or the refusal, with the field as its argument.
Expected<FieldValue, ArgumentRefusal> read_field(const FieldInfo& field, const Json& value);
// The value of a kind other than the composed query, or the bare refusal
// ("invalid type: integer `1`, expected a boolean").
Expected<FieldValue, std::string> read_value(FieldKind kind, const Json& value);
std::optional<size_t> field_index(const RecordInfo& info, std::string_view key);
std::string unknown_field(std::string_view key, const RecordInfo& info);
std::string not_an_object(const Json& value, const RecordInfo& info);
// "missing field `{}`" for the first required field not seen, if any.
std::optional<ArgumentRefusal> first_missing(const RecordInfo& info, const std::vector<bool>& seen);
// The refusal of a value that its field's kind accepted but its size limit
// does not ("symbol is 50000 characters; the limit is 4096 characters."),
// if any. `value` is the JSON value as the call gave it. Numbers are never
// refused here: out of a tool's range they are the tool's to clamp.
std::optional<std::string> beyond_limit(const FieldInfo& field, const Json& value);

template <class R>
void assign(R& record, const FieldMember<R>& member, FieldValue&& value) {
  std::visit(
      [&](auto ptr) {
        using T = std::remove_reference_t<decltype(record.*ptr)>;
        record.*ptr = std::get<T>(std::move(value));
      },
      member);
}

}  // namespace args_detail

// Reads the arguments object into the record R. Keys are visited in
// ascending byte order and the first refused value stops the reading, so
// of several faults the one under the smallest key is reported, and a bad
// value before a missing required field. A text of the right kind beyond
// its size limit is refused as it is read. Keys that name no field are dropped
// unread, except in a record that refuses unknown keys.
template <class R>
Expected<R, ArgumentRefusal> read_request(const Json& arguments) {
  namespace d = args_detail;
  const RecordSpec<R>& spec = record_spec<R>();
  if (!arguments.is_object()) return unexpected(ArgumentRefusal{d::not_an_object(arguments, spec.info)});
  R record{};
  std::vector<bool> seen(spec.info.fields.size(), false);
  for (const auto& [key, value] : arguments.items()) {
    const auto index = d::field_index(spec.info, key);
    if (!index) {
      if (spec.info.refuses_unknown) return unexpected(ArgumentRefusal{d::unknown_field(key, spec.info)});
      continue;
    }
    auto read = d::read_field(spec.info.fields[*index], value);
    if (!read) return unexpected(std::move(read).error());
    if (auto over = d::beyond_limit(spec.info.fields[*index], value)) {
      return unexpected(ArgumentRefusal{std::move(*over)});
    }
    d::assign(record, spec.members[*index], std::move(*read));
    seen[*index] = true;
  }
  if (auto missing = d::first_missing(spec.info, seen)) return unexpected(std::move(*missing));
  return record;
}

}  // namespace ostrel::mcp
