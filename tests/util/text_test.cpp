#include "util/text.h"

#include <gtest/gtest.h>

namespace ostrel::text {
namespace {

TEST(Utf8, ValidatesWellFormedAndRejectsIllFormed) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));              // truncated
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
  EXPECT_FALSE(is_valid_utf8("a\xFFz"));
  // Read eight bytes at a time while ASCII: a sequence at or across the
  // eighth byte, or a bad byte after a run of them, is still read.
  EXPECT_TRUE(is_valid_utf8("abcdefg\xC3\xA9xyzabcdefgh"));
  EXPECT_TRUE(is_valid_utf8("abcdefgh\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("abcdefghijklmnop\xFF"));
  EXPECT_FALSE(is_valid_utf8("abcdefg\xC3"));
}

TEST(Utf8, RepairReplacesEachMaximalBadSubpart) {
  EXPECT_EQ(repair_utf8("ok"), "ok");
  EXPECT_EQ(repair_utf8("a\xFFz"), "a\xEF\xBF\xBDz");
  // A truncated three-byte sequence is one maximal subpart: one replacement.
  EXPECT_EQ(repair_utf8("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  // Two stray continuation bytes are two subparts.
  EXPECT_EQ(repair_utf8("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, PrintableLineEscapesEveryControlCharacter) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain text, caf\xC3\xA9 / \\ kept", "plain text, caf\xC3\xA9 / \\ kept"},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {"tab\there", "tab\\there"},
      {"\x1B[31mred\x1B[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string_view("nul\0del\x7F", 8), "nul\\x00del\\x7f"},
      {"csi\xC2\x9B" "2J nbsp\xC2\xA0", "csi\\u009b2J nbsp\xC2\xA0"},  // C1 escaped, U+00A0 kept
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_line(c.in), c.out) << c.in;
}

TEST(Lowercase, IsFullUnicode) {
  EXPECT_EQ(to_lower("RS"), "rs");
  EXPECT_EQ(to_lower("\xE2\x84\xAA" "TS"), "kts");    // Kelvin sign
  EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");        // İ: full mapping, two code points
  EXPECT_EQ(ascii_lower("\xC3\x89" "Ab"), "\xC3\x89" "ab");
  EXPECT_TRUE(iequals_ascii("PyThOn", "python"));
  EXPECT_FALSE(iequals_ascii("python", "pythons"));
}

TEST(Parts, SplitAtEachSeparatorKeepingEmptyOnes) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(text::parts("", ','), Parts{});
  EXPECT_EQ(text::parts("a", ','), Parts{"a"});
  EXPECT_EQ(text::parts("a,,b", ','), (Parts{"a", "", "b"}));
  EXPECT_EQ(text::parts(",", ','), (Parts{"", ""}));
  EXPECT_EQ(text::parts("x|y", '|'), (Parts{"x", "y"}));
}

TEST(Trim, UsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // NBSP and ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim_end("  x "), "  x");
  EXPECT_TRUE(is_blank("   "));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_EQ(trim("\xFF "), "\xFF");  // ill-formed bytes are not space
}

TEST(Trim, FirstWhiteSpaceOffset) {
  EXPECT_EQ(find_white_space("a.b.C as D"), 5u);
  EXPECT_EQ(find_white_space("\xC3\xA9\xC2\xA0x"), 2u);  // NBSP after a two-byte letter
  EXPECT_EQ(find_white_space("\xFFx"), std::string_view::npos);
  EXPECT_EQ(find_white_space(""), std::string_view::npos);
  // The ASCII controls that are White_Space, and those that are not.
  EXPECT_EQ(find_white_space("ab\vc"), 2u);
  EXPECT_EQ(find_white_space("ab\rc"), 2u);
  EXPECT_EQ(find_white_space("a\x1C\x1F\x08b"), std::string_view::npos);
  EXPECT_EQ(find_white_space("a\xC2\x85"), 1u);  // NEL
  EXPECT_TRUE(contains_white_space("x\xE3\x80\x80"));
  EXPECT_FALSE(contains_white_space("x\xE2\x80\x8By"));
}

}  // namespace
}  // namespace ostrel::text
