// JSON text as this system writes it: compact, object keys in ascending byte
// order, floats as the shortest text that reads back as the same double.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ostrel {

using Json = nlohmann::json;

namespace json {

// Compact text of a value. Objects come out with their keys in ascending byte
// order at every level.
std::string write(const Json& value);

// The text of one floating-point number: plain notation with ".0" after a
// whole value when the decimal exponent is from -5 to 15, otherwise
// "1e+16" / "2.5e-7" form. Non-finite values are written as null.
std::string format_double(double value);

// A JSON string literal: only '"', '\\' and control characters are escaped
// (\b \t \n \f \r, the rest as \u00xx); all other bytes pass unchanged.
std::string quote(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

// A single-precision value as it appears in answers: widened to double.
inline double widen(float f) { return static_cast<double>(f); }

// Parses text; nullopt-like discarded value on malformed input.
Json parse_or_discarded(std::string_view text);

}  // namespace json
}  // namespace ostrel
