#include "util/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(TextTable, NumbersDistinctTextsInFirstSeenOrder) {
  TextTable table;
  const std::string nul("a\0b", 3);
  const std::pair<std::string_view, std::pair<uint32_t, bool>> cases[] = {
      {"beta", {0, true}}, {"alpha", {1, true}}, {"beta", {0, false}}, {"", {2, true}},
      {nul, {3, true}},    {"a", {4, true}},     {"", {2, false}},     {std::string_view("a\0b", 3), {3, false}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(table.insert(text), expected) << text;
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(table.find("alpha"), 1u);
  EXPECT_EQ(table.find(nul), 3u);
  EXPECT_EQ(table.find("alph"), std::nullopt);
  EXPECT_EQ(table.find("b"), std::nullopt);
  EXPECT_EQ(table.text(3), nul);
  EXPECT_EQ(TextTable().find("anything"), std::nullopt);
}

// Views handed out early stay valid while the table grows (blocks filled,
// slots rehashed, a text longer than a block) and after a move.
TEST(TextTable, ViewsStayValidThroughGrowthAndMoves) {
  TextTable table;
  const std::string long_text(100'000, 'x');
  std::vector<std::string_view> early;
  for (int i = 0; i < 50'000; ++i) {
    const std::string text = "node:" + std::to_string(i * 7);
    const uint32_t number = table.insert(text).first;
    if (i % 1000 == 0) early.push_back(table.text(number));
    if (i == 20'000) table.insert(long_text);
  }
  const TextTable moved = std::move(table);
  ASSERT_EQ(moved.size(), 50'001u);
  for (size_t k = 0; k < early.size(); ++k) EXPECT_EQ(early[k], "node:" + std::to_string(k * 1000 * 7));
  EXPECT_EQ(moved.find(long_text), 20'001u);
  EXPECT_EQ(moved.find("node:" + std::to_string(49'999 * 7)), 50'000u);
  EXPECT_EQ(moved.find("node:1"), std::nullopt);

  // Looked up together, in groups: the same answers as one by one.
  std::vector<std::string> asked;
  for (int i = 0; i < 100; ++i) asked.push_back("node:" + std::to_string(i * 5));
  asked.push_back(long_text);
  const std::vector<std::string_view> views(asked.begin(), asked.end());
  std::vector<uint32_t> numbers(views.size());
  moved.find_all(views, numbers);
  for (size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(numbers[i], moved.find(views[i]).value_or(TextTable::kNotFound)) << views[i].substr(0, 12);
  }
  EXPECT_EQ(numbers[1], TextTable::kNotFound);  // "node:5"
  std::vector<uint32_t> none(3);
  TextTable().find_all(std::vector<std::string_view>{"a", "b", ""}, none);
  EXPECT_EQ(none, std::vector<uint32_t>(3, TextTable::kNotFound));
}

// Without its lookup slots a table still reads by number; the next insert
// rebuilds them, finding the texts held before.
TEST(TextTable, DroppedLookupsComeBackWithTheNextInsert) {
  TextTable table;
  for (int i = 0; i < 1000; ++i) table.insert("t" + std::to_string(i));
  table.drop_lookups();
  EXPECT_FALSE(table.can_find());
  EXPECT_EQ(table.text(417), "t417");
  EXPECT_EQ(table.insert("t5"), std::make_pair(5u, false));
  EXPECT_TRUE(table.can_find());
  EXPECT_EQ(table.insert("new"), std::make_pair(1000u, true));
  EXPECT_EQ(table.find("t999"), 999u);
  EXPECT_EQ(table.find("t1000"), std::nullopt);
  TextTable empty;
  empty.drop_lookups();
  EXPECT_TRUE(empty.can_find());
  EXPECT_EQ(empty.find("a"), std::nullopt);
}

TEST(TextArena, KeepsCopiesAtStableAddresses) {
  TextArena arena;
  std::string source = "first";
  const std::string_view first = arena.keep(source);
  source = "changed";
  const std::string big(70'000, 'y');
  const std::string_view kept_big = arena.keep(big);
  const std::string_view after = arena.keep("after");
  EXPECT_EQ(first, "first");
  EXPECT_EQ(kept_big, big);
  EXPECT_EQ(after, "after");
  EXPECT_TRUE(arena.keep("").empty());
}

// Counted copies read back whole at every width of their length, a block
// filled and one larger than a block included.
TEST(TextArena, CountedCopiesReadBackWhole) {
  TextArena arena;
  std::vector<std::string> texts;
  for (size_t size : {0, 1, 127, 128, 16'383, 16'384, 70'000, 3, 0, 65'530}) texts.emplace_back(size, 'a' + size % 26);
  std::vector<const char*> kept;
  for (const auto& text : texts) kept.push_back(arena.keep_counted(text));
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(TextArena::counted(kept[i]), texts[i]) << texts[i].size();
}

}  // namespace
}  // namespace ostrel
