// The folded form of a text: a byte search in it answers exactly what
// SQLite's LIKE '%fragment%' (escaped, case-insensitive for ASCII) answers,
// checked against SQLite itself on named cases and on many generated
// texts built from the bytes where the two could part.
#include "store/like_fold.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <string_view>

#include "store/sqlite.h"

namespace ostrel::sqlite {
namespace {

// SQLite's own answer, on an in-memory database.
class SqliteLike {
 public:
  SqliteLike() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT ?1 LIKE ?2 ESCAPE '\\'", -1, &stmt_, nullptr), SQLITE_OK);
  }
  ~SqliteLike() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }

  bool contains(std::string_view text, std::string_view fragment) {
    const std::string pattern = like_containing(fragment);
    sqlite3_reset(stmt_);
    sqlite3_bind_text(stmt_, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt_, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt_), SQLITE_ROW);
    return sqlite3_column_int(stmt_, 0) == 1;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

bool folded_contains(std::string_view text, std::string_view fragment) {
  return like_folded(text).find(like_folded(fragment)) != std::string::npos;
}

std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xf];
  }
  return out;
}

TEST(LikeFold, WellFormedTextsKeepTheirBytesWithAsciiLettersLowered) {
  EXPECT_EQ(like_folded("HandlerFunc_2"), "handlerfunc_2");
  EXPECT_EQ(like_folded("\xC3\x89tat"), "\xC3\x89tat");  // É is not folded
  EXPECT_EQ(like_folded("\xF0\x9F\x98\x80X"), "\xF0\x9F\x98\x80x");
  EXPECT_EQ(like_folded(std::string_view("ab\0CD", 5)), "ab");  // read up to NUL
  EXPECT_EQ(like_folded(""), "");
}

TEST(LikeFold, AgreesWithSqliteOnNamedCases) {
  SqliteLike sqlite;
  const struct {
    std::string_view text;
    std::string_view fragment;
    bool contains;
  } cases[] = {
      {"ParseConfig", "parsec", true},
      {"ParseConfig", "PARSE", true},
      {"\xC3\xA9tat", "\xC3\x89TAT", false},   // é and É differ: only ASCII folds
      {"stra\xC3\x9F" "e", "STRASSE", false},   // no Unicode folding either
      {"a_b", "_", true},
      {"axb", "a_b", false},                  // "_" matches itself only
      {"50%off", "%", true},
      {"abc", "%", false},
      {"a\\b", "\\", true},
      {"\xC1\x81", "\xEF\xBF\xBD", true},     // an overlong form reads as U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD", true}, // so does a surrogate
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD", true}, // and U+FFFF
      {"\xEF\xBF\xBD", "\xEF\xBF\xBE", true}, // and U+FFFE in the fragment
      {"\x80", "\xC2\x80", true},             // a stray continuation byte is its own value
      {"\xC3", "\xEF\xBF\xBD", true},         // a lead byte cut short
      {"\xC3\xA9\xA9", "\xC3\xA9", false},    // a lead takes every continuation byte after it
      {"x\xF8\x88\x80\x80\x80y", "\xF8\x88\x80\x80\x80", true},
      {"\xE2\x82\xAC", "\x82\xAC", false},    // never a match inside a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlite.contains(c.text, c.fragment), c.contains) << hex(c.text) << " / " << hex(c.fragment);
    EXPECT_EQ(folded_contains(c.text, c.fragment), c.contains) << hex(c.text) << " / " << hex(c.fragment);
  }
}

// Texts from the bytes where decoding and folding could go wrong: letters of
// both cases, the LIKE metacharacters, lead bytes of every length, lone
// continuation bytes, the bytes of surrogates, U+FFFD to U+FFFF and overlong forms.
TEST(LikeFold, AgreesWithSqliteOnGeneratedTexts) {
  static constexpr unsigned char kBytes[] = {'a',  'A',  'z',  'Z',  '%',  '_',  '\\', '@',  '[',  0x80,
                                             0x81, 0x9F, 0xA0, 0xBD, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xDF,
                                             0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFC, 0xFE, 0xFF};
  std::mt19937 random(20261215);  // fixed: the same texts every run
  std::uniform_int_distribution<size_t> pick(0, sizeof(kBytes) - 1);
  std::uniform_int_distribution<size_t> length(0, 9);
  const auto text = [&](size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) out += static_cast<char>(kBytes[pick(random)]);
    return out;
  };
  SqliteLike sqlite;
  size_t contained = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string haystack = text(length(random) + 3);
    // Half the fragments are cut from the text, so that matches are common.
    std::string fragment = text(length(random) % 4);
    if (round % 2 == 0) {
      const size_t from = pick(random) % haystack.size();
      fragment = haystack.substr(from, 1 + length(random) % 4);
    }
    const bool expected = sqlite.contains(haystack, fragment);
    contained += expected ? 1 : 0;
    ASSERT_EQ(folded_contains(haystack, fragment), expected) << hex(haystack) << " / " << hex(fragment);
  }
  EXPECT_GT(contained, 5000u) << "the generated cases should match often";
}

}  // namespace
}  // namespace ostrel::sqlite
