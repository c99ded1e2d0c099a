/*
 * Turns parsed JSON values into typed ones, or into a ReadError with a message and the path to the
 * value. The plain readers check the JSON type first, then range or UTF-8, and refuse with an
 * empty path. read_record picks the keyed or positional form and hands fields to the caller's
 * FieldReader; as a refusal travels back up, within and at_index put the outer steps in front of
 * its path. No reader here calls exceeds_depth, so a caller that wants a depth limit has to run it
 * itself.
 */
#include "util/json_read.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "util/text.h"

namespace ostrel::json_read {

namespace {

// The plain space is let through first because its category, space separator, is escaped below; a
// no-break space is therefore escaped. Spacing combining marks are not listed and print as they
// stand.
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

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return json::format_double(d);
}

// The names in backticks joined by ", ".
std::string backticked(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// Exact, byte-wise comparison; the first match wins if a name is listed twice. The index returned
// is what callers use to identify the field or variant.
std::optional<size_t> position_of(std::span<const std::string_view> names, std::string_view word) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == word) return i;
  }
  return std::nullopt;
}

// A variant's name: must be well-formed text and one of the names.
Read<size_t> variant_named(std::string_view word, std::span<const std::string_view> names) {
  // Checked before the lookup because unknown_variant copies the word unchanged into its message,
  // which would otherwise carry ill-formed bytes.
  if (!text::is_valid_utf8(word)) return refuse(not_utf8("variant identifier"));
  if (auto i = position_of(names, word)) return *i;
  return refuse(unknown_variant(word, names));
}

// Stops at the first refusal, by which time read_field has already run for the earlier keys, so
// the caller's target may be partly filled.
Read<void> read_keyed(const Json& value, const RecordShape& shape, const FieldReader& read_field) {
  for (const auto& [key, field_value] : value.items()) {
    if (!text::is_valid_utf8(key)) return refuse(not_utf8("field identifier"));
    const auto index = position_of(shape.keys, key);
    if (!index) return refuse(unknown_field(key, shape.keys));
    auto read = read_field(*index, field_value);
    // The field's own reader knows only the path below it: a refusal at "[1]" inside "kind" leaves
    // here as "kind[1]".
    if (!read) return unexpected(std::move(read).error().within(shape.keys[*index]));
  }
  return {};
}

// The fields are read before the length is judged, so a bad field is reported ahead of surplus
// elements. With three keys and five elements, three are read and then the length 5 is refused.
Read<void> read_positional(const Json& value, const RecordShape& shape, const FieldReader& read_field) {
  const size_t count = std::min(value.size(), shape.keys.size());
  for (size_t i = 0; i < count; ++i) {
    auto read = read_field(i, value[i]);
    if (!read) return unexpected(std::move(read).error().within(shape.keys[i]));
  }
  if (value.size() <= shape.keys.size()) return {};
  const std::string wanted = shape.buffered ? std::to_string(shape.keys.size()) + " elements in sequence"
                                            : std::string("fewer elements in array");
  return refuse(invalid_length(value.size(), wanted));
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
    // U8_NEXT moves i past the whole sequence and sets cp negative when it is ill-formed; start
    // keeps where the sequence began.
    U8_NEXT(bytes, i, length, cp);
    // The continue in these cases belongs to the while loop and skips the code after the switch,
    // so a character with a short escape is written once.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // Has to come before needs_escape and the unsigned cast, which both expect a real code point.
    if (cp < 0) {
      out += "\\u{fffd}";  // ill-formed bytes: the text stays valid UTF-8
    } else if (needs_escape(cp)) {
      append_hex_escape(out, static_cast<uint32_t>(cp));
    } else {
      // Copies the source bytes instead of encoding cp again; a two-byte character at offset 0 is
      // the range from 0 to 2.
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
    // Signed and unsigned integers are each fetched in their own type, since a value above the
    // int64_t maximum would come out negative here.
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted_literal(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

std::string invalid_type(const Json& value, std::string_view wanted) {
  return "invalid type: " + found_text(value) + ", expected " + std::string(wanted);
}

std::string invalid_value(const Json& value, std::string_view wanted) {
  return "invalid value: " + found_text(value) + ", expected " + std::string(wanted);
}

std::string invalid_length(size_t length, std::string_view wanted) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(wanted);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string expected_list(std::span<const std::string_view> names) {
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  return (names.size() == 1 ? "" : "one of ") + backticked(names);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  const std::string head = "unknown field `" + std::string(key) + "`, ";
  // Without names expected_list would return "one of " with nothing after it, hence the separate
  // ending.
  if (names.empty()) return head + "there are no fields";
  return head + "expected " + expected_list(names);
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(word) + "`, expected " + expected_list(names);
}

std::string not_utf8(std::string_view wanted) {
  return "invalid value: byte array, expected " + std::string(wanted);
}

// The limits are tested first because C++ does not define converting a double outside float's
// range. 1e39 becomes infinity, while 3.4028235e38 lies below kOverflow and reaches the cast. NaN
// fails both comparisons and stays NaN.
float to_single(double d) {
  // Halfway between FLT_MAX and the next power of two rounds away (ties to
  // even go up, FLT_MAX's last bit being odd).
  constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

double number_of(const Json& value) {
  // Tested first because is_number_integer is also true for unsigned values; the largest uint64_t
  // read as int64_t would become -1.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
  return value.get<double>();
}

Expected<std::optional<uint64_t>, std::string> read_unsigned(const Json& value, uint64_t max,
                                                             std::string_view wanted) {
  if (value.is_null()) return std::optional<uint64_t>{};
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > max) return unexpected(invalid_value(value, wanted));
    return std::optional<uint64_t>{n};
  }
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest uint64_t.
    if (n < 0 || static_cast<uint64_t>(n) > max) return unexpected(invalid_value(value, wanted));
    return std::optional<uint64_t>{static_cast<uint64_t>(n)};
  }
  return unexpected(invalid_type(value, wanted));
}

// Consumes the error, hence the rvalue qualifier. A position follows its field without a dot:
// "[1]" within "kind" is "kind[1]", and that within "filter" is "filter.kind[1]".
ReadError ReadError::within(std::string_view field) && {
  if (path.empty()) {
    path = std::string(field);
  } else {
    path = std::string(field) + (path.front() == '[' ? "" : ".") + path;
  }
  return std::move(*this);
}

// Position 2 in front of "name" gives "[2].name"; in front of "[0]" it gives "[2][0]".
ReadError ReadError::at_index(size_t index) && {
  const std::string step = "[" + std::to_string(index) + "]";
  path = step + (path.empty() || path.front() == '[' ? "" : ".") + path;
  return std::move(*this);
}

std::string ReadError::display() const {
  if (path.empty()) return message;
  return message + " (at `" + path + "`)";
}

// Scalars count as a level too: with max_depth 2, {"a":[5]} is refused at "a[0]", the document
// being 1, the array 2 and the number 3. The stack takes the last child first, so among several
// values that are too deep the one reported need not come first in the document.
std::optional<ReadError> exceeds_depth(const Json& document, size_t max_depth) {
  struct Pending {
    const Json* value;
    size_t depth;
    std::string path;
  };
  std::vector<Pending> stack{{&document, 1, {}}};
  while (!stack.empty()) {
    // Moved out before pop_back destroys the element; the pushes below may also reallocate the
    // stack, so a reference into it would not last.
    Pending top = std::move(stack.back());
    stack.pop_back();
    if (top.depth > max_depth) return ReadError{"recursion limit exceeded", std::move(top.path)};
    if (top.value->is_object()) {
      for (const auto& [key, child] : top.value->items()) {
        const std::string sep = top.path.empty() ? "" : ".";
        // Keys are not checked for UTF-8 during this walk, so each goes through repair_utf8 before
        // it joins the path.
        stack.push_back({&child, top.depth + 1, top.path + sep + text::repair_utf8(key)});
      }
    } else if (top.value->is_array()) {
      for (size_t i = 0; i < top.value->size(); ++i) {
        stack.push_back({&(*top.value)[i], top.depth + 1, top.path + "[" + std::to_string(i) + "]"});
      }
    }
  }
  return std::nullopt;
}

Read<std::string> read_text(const Json& value) {
  if (!value.is_string()) return refuse(invalid_type(value, "a string"));
  const auto& s = value.get_ref<const std::string&>();
  if (!text::is_valid_utf8(s)) return refuse(not_utf8("a string"));
  return s;
}

Read<std::optional<std::string>> read_optional_text(const Json& value) {
  // Null has to be caught here, as read_text refuses it.
  if (value.is_null()) return std::optional<std::string>{};
  auto s = read_text(value);
  if (!s) return unexpected(std::move(s).error());
  return std::optional<std::string>{std::move(*s)};
}

Read<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return refuse(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Read<std::optional<bool>> read_optional_bool(const Json& value) {
  if (value.is_null()) return std::optional<bool>{};
  auto b = read_bool(value);
  if (!b) return unexpected(std::move(b).error());
  return std::optional<bool>{*b};
}

Read<std::optional<float>> read_optional_f32(const Json& value) {
  if (value.is_null()) return std::optional<float>{};
  if (!value.is_number()) return refuse(invalid_type(value, "f32"));
  // A number too large for single precision is not refused but becomes infinity, as to_single
  // defines.
  return std::optional<float>{to_single(number_of(value))};
}

Read<std::optional<uint64_t>> read_optional_unsigned(const Json& value, uint64_t max, std::string_view wanted) {
  auto n = read_unsigned(value, max, wanted);
  // read_unsigned reports bare text; refuse gives it an empty path that enclosing readers can
  // extend.
  if (!n) return refuse(std::move(n).error());
  return *n;
}

Read<size_t> read_unit_variant(const Json& value, std::span<const std::string_view> names, bool buffered) {
  if (value.is_string()) return variant_named(value.get_ref<const std::string&>(), names);
  if (!value.is_object()) return refuse(invalid_type(value, "string or map"));
  // Also rules out the empty object, so begin() below points at a real member.
  if (value.size() != 1) return refuse("invalid value: map, expected map with a single key");
  const auto member = value.begin();
  // The name is judged before the content, so an unknown name with a wrong content is reported as
  // an unknown variant.
  auto index = variant_named(member.key(), names);
  if (!index) return index;
  const Json& content = member.value();
  // {"a": {}} passes only when buffered; otherwise it is refused as "invalid type: map, expected
  // unit".
  const bool unit = content.is_null() || (buffered && content.is_object() && content.empty());
  if (!unit) return refuse(invalid_type(content, "unit"));
  return index;
}

// Success means only that the fields present were read. Absent keys and missing trailing elements
// are not reported, so the caller must track which fields read_field saw.
Read<void> read_record(const Json& value, const RecordShape& shape, const FieldReader& read_field) {
  if (value.is_object()) return read_keyed(value, shape, read_field);
  if (value.is_array()) return read_positional(value, shape, read_field);
  return refuse(invalid_type(value, shape.name));
}

}  // namespace ostrel::json_read
