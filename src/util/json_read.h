// Reading typed values out of a parsed JSON request, with the refusal texts
// every request reader of this system shares: how a found value is worded
// ("integer `5`", "string \"x\""), the "expected" lists of keys and names,
// unsigned and floating readers, unit enumerations, and records given by
// key or by position. Strict readers build on it (tool arguments, the
// composed query); nothing here knows a particular record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"
#include "util/json.h"

namespace ostrel::json_read {

// ---- Value wording -------------------------------------------------------

// How a refusal names the value it found: "null", "boolean `true`",
// "integer `-1`", "floating point `2.0`", "string \"x\"", "sequence", "map".
// A non-finite number is "floating point `inf`" (or `-inf`, `NaN`).
std::string found_text(const Json& value);

// A string as a quoted literal: `"` and `\` escaped, \t \r \n \0 for those
// controls, every other control, format character, combining mark or
// separator other than the space as \u{hex}; ill-formed bytes as \u{fffd}.
std::string quoted_literal(std::string_view s);

// "invalid type: {found}, expected {wanted}".
std::string invalid_type(const Json& value, std::string_view wanted);
// "invalid value: {found}, expected {wanted}".
std::string invalid_value(const Json& value, std::string_view wanted);
// "invalid length {n}, expected {wanted}".
std::string invalid_length(size_t length, std::string_view wanted);
// "missing field `{name}`".
std::string missing_field(std::string_view name);

// The accepted names as a refusal lists them: "`a`", "`a` or `b`", or
// "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names);
// "unknown field `{key}`, expected {list}"; "unknown field `{key}`, there
// are no fields" when the record has none.
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
// "unknown variant `{word}`, expected {list}".
std::string unknown_variant(std::string_view word, std::span<const std::string_view> names);

// ---- Numbers ---------------------------------------------------------------

// Nearest single-precision value; beyond the range, infinity of the sign.
float to_single(double d);
// Any JSON number as a double.
double number_of(const Json& value);

// An unsigned integer up to `max`, or null (absent). A negative or larger
// integer is an invalid value, anything else (a fraction, an exponent, an
// integer beyond 64 bits, a non-number) an invalid type; `wanted` is the
// type's short name ("u64", "u32", "usize").
Expected<std::optional<uint64_t>, std::string> read_unsigned(const Json& value, uint64_t max,
                                                             std::string_view wanted);

// ---- Located refusals --------------------------------------------------------

// A refusal of a nested document: the reader's text and the path to the
// value it concerns ("traverse.max_hops", "filter.kind[1]"; empty for the
// document itself). Readers build the path from the inside out as the
// refusal travels up through the records and lists that hold the value.
struct ReadError {
  std::string message;
  std::string path;

  // Prefixes the path with the field that holds the value.
  ReadError within(std::string_view field) &&;
  // Prefixes the path with the list position that holds the value.
  ReadError at_index(size_t index) &&;
  // The message, followed by " (at `path`)" when the path is not empty.
  std::string display() const;
};

template <class T>
using Read = Expected<T, ReadError>;

// A refusal of the value itself (empty path).
inline Unexpected<ReadError> refuse(std::string message) { return unexpected(ReadError{std::move(message), {}}); }

// A refusal when a string, or a key, is not well-formed UTF-8:
// "invalid value: byte array, expected {wanted}".
std::string not_utf8(std::string_view wanted);

// The value nested deepest beyond `max_depth` levels (the document itself
// being level 1), refused with "recursion limit exceeded" and its path;
// nothing when the document stays within. Walks without recursion.
std::optional<ReadError> exceeds_depth(const Json& document, size_t max_depth);

// ---- Plain values ------------------------------------------------------------

// A string (never null): "invalid type: {}, expected a string" otherwise.
Read<std::string> read_text(const Json& value);
// A string, or null (absent).
Read<std::optional<std::string>> read_optional_text(const Json& value);
// true or false (never null): "invalid type: {}, expected a boolean".
Read<bool> read_bool(const Json& value);
// true, false, or null (absent).
Read<std::optional<bool>> read_optional_bool(const Json& value);
// Any number as single precision ("expected f32" otherwise), or null.
Read<std::optional<float>> read_optional_f32(const Json& value);
// An unsigned integer up to `max`, or null; see read_unsigned.
Read<std::optional<uint64_t>> read_optional_unsigned(const Json& value, uint64_t max, std::string_view wanted);

// A JSON array whose items `read_item` reads, in order; anything else (null
// included) is "invalid type: {}, expected a sequence". A refused item's
// path gains its position.
template <class T, class F>
Read<std::vector<T>> read_list(const Json& value, F&& read_item) {
  if (!value.is_array()) return refuse(invalid_type(value, "a sequence"));
  std::vector<T> items;
  items.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    Read<T> item = read_item(value[i]);
    if (!item) return unexpected(std::move(item).error().at_index(i));
    items.push_back(std::move(*item));
  }
  return items;
}

// ---- Unit enumerations ---------------------------------------------------------

// One value of a closed enumeration without data, by its position in
// `names` (declaration order): a JSON string equal to a name (exact, case
// counts), or a one-member object whose key is a name and whose value is
// null. A `buffered` value (one kept aside while a tag was looked for) also
// accepts an empty object as the member's value. Refusals: "unknown
// variant", "invalid type: {}, expected unit", "invalid value: map,
// expected map with a single key", "invalid type: {}, expected string or map".
Read<size_t> read_unit_variant(const Json& value, std::span<const std::string_view> names, bool buffered);

// ---- Records ---------------------------------------------------------------------

// The shape of a record read strictly: its name as refusals give it
// ("struct Traversal"), its keys in declaration order, and whether it is
// read from a buffered value (which changes the over-long array's text).
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> keys;
  bool buffered = false;
};

// Reads one field: its position in the shape's keys and its value.
using FieldReader = std::function<Read<void>(size_t field, const Json& value)>;

// A record given by key (an object whose keys are visited in ascending byte
// order, an unknown key refused by name) or by position (an array of the
// fields in declaration order, shorter arrays leaving the rest alone; a
// longer one refused once its first fields are read). Anything else is
// "invalid type: {}, expected {name}". The first refusal ends the reading;
// a field's refusal gains the field's name in its path.
Read<void> read_record(const Json& value, const RecordShape& shape, const FieldReader& read_field);

}  // namespace ostrel::json_read
