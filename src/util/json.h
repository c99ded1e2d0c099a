// JSON text as this system writes it: compact, object keys in ascending byte
// order, floats as the shortest text that reads back as the same double.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ostrel {

using Json = nlohmann::json;
// A JSON value whose objects keep their members in the order they were
// added: for the few outputs whose documented key order is not sorted.
using OrderedJson = nlohmann::ordered_json;

namespace json {

// How control characters other than tab, line feed and carriage return are
// written in strings: backspace and form feed as "\b" and "\f" (answers),
// or as "\u0008" and "\u000c" like the rest (the builder's report line).
enum class ControlEscapes { Short, Unicode };

// Compact text of a value. Objects come out with their keys in ascending byte
// order at every level.
std::string write(const Json& value);
// Compact text of an ordered value: members in the order they were added,
// everything else as `write` gives it, strings escaped as `escapes` says.
std::string write(const OrderedJson& value, ControlEscapes escapes = ControlEscapes::Short);

// The text of one floating-point number: plain notation with ".0" after a
// whole value when the decimal exponent is from -5 to 15, otherwise
// "1e+16" / "2.5e-7" form. Non-finite values are written as null.
std::string format_double(double value);

// A JSON string literal: only '"', '\\' and control characters are escaped
// (\b \t \n \f \r, the rest as \u00xx; with `Unicode` escapes \b and \f
// too are \u00xx); all other bytes pass unchanged.
std::string quote(std::string_view s, ControlEscapes escapes = ControlEscapes::Short);
void append_quoted(std::string& out, std::string_view s, ControlEscapes escapes = ControlEscapes::Short);

// A single-precision value as it appears in answers: widened to double.
inline double widen(float f) { return static_cast<double>(f); }

// Parses text; nullopt-like discarded value on malformed input.
Json parse_or_discarded(std::string_view text);

}  // namespace json
}  // namespace ostrel
