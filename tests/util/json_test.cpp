/*
 * Pins the exact text written for doubles, strings, arrays and objects. Whole values go through
 * json::write, while format_double and quote are also called directly for the number and string
 * rules. Json values come out with sorted keys, OrderedJson values in insertion order.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

TEST(JsonNumbers, ShortestRoundTripText) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases stand on both sides of the change to exponent form: 0.00001 and 1e15 are written
  // out, 0.000001 and 1e16 are not.
  const Case cases[] = {
      {0.0, "0.0"},         {5.0, "5.0"},         {100.0, "100.0"},
      {0.5, "0.5"},         {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},               {1e16, "1e+16"},
      {2.5e-7, "2.5e-7"},   {-1.5, "-1.5"},       {123.456, "123.456"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_double(c.value), c.text) << c.text;
}

TEST(JsonNumbers, SinglePrecisionIsWidened) {
  // 0.95f is not exactly 0.95, and as a double it needs these fifteen digits to read back the
  // same.
  EXPECT_EQ(json::format_double(json::widen(0.95f)), "0.949999988079071");
  EXPECT_EQ(json::format_double(json::widen(0.3f)), "0.30000001192092896");
  EXPECT_EQ(json::format_double(json::widen(1.0f)), "1.0");
  EXPECT_EQ(json::format_double(std::nan("")), "null");
}

TEST(JsonWriter, SortsKeysByBytesAtEveryLevel) {
  // By byte value B (0x42) comes before a (0x61), and the two-byte é, starting with 0xC3, comes
  // last.
  Json v = {{"b", 1}, {"a", Json{{"z", true}, {"_", nullptr}}}, {"B", "x"}, {"\xC3\xA9", 2}};
  EXPECT_EQ(json::write(v), R"({"B":"x","a":{"_":null,"z":true},"b":1,"é":2})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(json::quote("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(json::quote("\n\t\r\b\f"), R"("\n\t\r\b\f")");
  // JSON requires escapes only below 0x20, so 0x7f stays as it is.
  EXPECT_EQ(json::quote(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
  EXPECT_EQ(json::quote("\xC3\xA9"), "\"\xC3\xA9\"");
}

// An ordered value keeps its members in insertion order at every level;
// the Unicode escapes write backspace and form feed as \u00xx as well.
TEST(JsonWriter, OrderedValuesKeepTheirOrder) {
  OrderedJson v;
  v["b"] = 1;
  v["a"] = OrderedJson::array({OrderedJson{{"z", true}, {"_", nullptr}}});
  v["c"] = 0.5;
  EXPECT_EQ(json::write(v), R"({"b":1,"a":[{"z":true,"_":null}],"c":0.5})");
  EXPECT_EQ(json::write(OrderedJson("\b\f\n\x01")), R"("\b\f\n\u0001")");
  EXPECT_EQ(json::write(OrderedJson("\b\f\n\x01"), json::ControlEscapes::Unicode), R"("\u0008\u000c\n\u0001")");
  EXPECT_EQ(json::quote("\b\f\t", json::ControlEscapes::Unicode), R"("\u0008\u000c\t")");
}

TEST(JsonWriter, WritesIntegersAndArrays) {
  // The largest uint64_t must not pass through a double, which would round it up to
  // 18446744073709551616.
  Json v = Json::array({1, -2, std::numeric_limits<uint64_t>::max(), 1.0, "s", Json::array()});
  EXPECT_EQ(json::write(v), R"([1,-2,18446744073709551615,1.0,"s",[]])");
  EXPECT_EQ(json::write(Json::object()), "{}");
}

}  // namespace
}  // namespace ostrel
