/*
 * Writes JSON values as compact text and parses text without throwing. write_to walks a value
 * recursively and appends to a single output string, leaving strings to append_quoted and
 * floating-point numbers to format_double. The escape choice is passed down unchanged, so keys and
 * strings at all depths are escaped alike.
 */
#include "util/json.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace ostrel::json {

// Takes the shortest digits and the decimal exponent from to_chars, then lays them out anew, since
// the notation wanted here differs from what to_chars writes.
std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  // Zero is settled here, keeping its sign.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form, e.g. "2.5e-07".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // Splits the text into bare digits and exponent: "2.5e-07" gives digits "25" and exp -7, meaning
  // 2.5 times ten to the -7.
  const size_t epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos)) {
    if (ch != '.') digits.push_back(ch);
  }
  int exp = 0;
  std::string_view etext = sci.substr(epos + 1);
  // from_chars does not accept a leading plus sign, so it is removed; a minus is understood.
  if (etext.front() == '+') etext.remove_prefix(1);
  std::from_chars(etext.data(), etext.data() + etext.size(), exp);

  if (exp >= -5 && exp <= 15) {
    const int ndigits = static_cast<int>(digits.size());
    if (exp < 0) {
      out += "0.";
      // For 0.00025, digits "25" and exp -4 give three zeros after the point and then the digits.
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    } else if (exp + 1 >= ndigits) {
      // Whole values: 1500 has digits "15" and exp 3, so 3 + 1 - 2 = 2 zeros are added, giving
      // "1500.0". The ".0" keeps the number recognisable as a float.
      out += digits;
      out.append(static_cast<size_t>(exp + 1 - ndigits), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 12.5 has digits "125" and exp 1, so two digits go
      // before it. At least one is left to follow it, because exp + 1 is below the digit count
      // here.
      out += digits.substr(0, static_cast<size_t>(exp + 1));
      out.push_back('.');
      out += digits.substr(static_cast<size_t>(exp + 1));
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  // Printing the exponent as an integer drops the padding zero of to_chars: "e-07" becomes "e-7".
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

namespace {

// The two-character escape of a byte; empty for the bytes written as they
// are or as \u00xx.
std::string_view short_escape(unsigned char c, ControlEscapes escapes) {
  const bool short_b_f = escapes == ControlEscapes::Short;
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\b': return short_b_f ? "\\b" : "";
    case '\f': return short_b_f ? "\\f" : "";
    default: return "";
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view s, ControlEscapes escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters; as unsigned they are copied through, which keeps UTF-8 sequences whole.
    const auto c = static_cast<unsigned char>(ch);
    if (const std::string_view escaped = short_escape(c, escapes); !escaped.empty()) {
      out += escaped;
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view s, ControlEscapes escapes) {
  std::string out;
  append_quoted(out, s, escapes);
  return out;
}

namespace {

// Sorted (Json) and ordered (OrderedJson) values alike: an object's members
// come out in the order the value keeps them.
template <class J>
void write_to(std::string& out, const J& v, ControlEscapes escapes) {
  switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
      // A discarded value, as parse_or_discarded returns for malformed text, is written just like
      // a real null, so the output cannot tell them apart.
      out += "null";
      break;
    case J::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case J::value_t::number_integer:
      // Signed and unsigned integers are read through their own 64-bit types, so values above the
      // int64_t maximum keep their value.
      out += std::to_string(v.template get<int64_t>());
      break;
    case J::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      break;
    case J::value_t::number_float:
      out += format_double(v.template get<double>());
      break;
    case J::value_t::string:
      append_quoted(out, v.template get_ref<const std::string&>(), escapes);
      break;
    case J::value_t::binary:
      // JSON has no binary type, so such a value is written as null and its bytes are lost.
      out += "null";
      break;
    case J::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        // Recurses once per nesting level, so stack use grows with the depth of the value.
        write_to(out, item, escapes);
      }
      out.push_back(']');
      break;
    }
    case J::value_t::object: {
      // Json's object is a std::map<std::string, ...>: already in ascending
      // byte order (char_traits<char> compares as unsigned); OrderedJson's
      // keeps insertion order.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, key, escapes);
        out.push_back(':');
        write_to(out, item, escapes);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string write(const Json& value) {
  std::string out;
  write_to(out, value, ControlEscapes::Short);
  return out;
}

std::string write(const OrderedJson& value, ControlEscapes escapes) {
  std::string out;
  write_to(out, value, escapes);
  return out;
}

Json parse_or_discarded(std::string_view text) {
  // With exceptions off, malformed text gives a value for which is_discarded() is true; callers
  // have to test that before using the result.
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace ostrel::json
