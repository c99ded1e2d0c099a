#include "history/pass_memo.h"

#include <gtest/gtest.h>

namespace ostrel::history {
namespace {

// A pass as the log cache keeps it: with an identity of its own.
Mined kept_pass() {
  Mined pass;
  pass.identity = std::make_shared<const char>('\0');
  return pass;
}

std::shared_ptr<const int> value(int v) { return std::make_shared<const int>(v); }

TEST(PassMemo, FindsAResultOnlyUnderItsPassAndKey) {
  const PassMemo memo(4);
  const Mined pass = kept_pass();
  Mined copy = pass;  // a later call's copy of the same kept pass
  copy.mined_at = 99;
  memo.put(&pass, "k", value(1));
  ASSERT_NE(memo.find<int>(&copy, "k"), nullptr);
  EXPECT_EQ(*memo.find<int>(&copy, "k"), 1);
  EXPECT_EQ(memo.find<int>(&pass, "other"), nullptr);
  const Mined other = kept_pass();  // the same commits read again are another pass
  EXPECT_EQ(memo.find<int>(&other, "k"), nullptr);
  EXPECT_EQ(memo.find<int>(nullptr, "k"), nullptr);

  memo.put(nullptr, "k", value(2));  // computed with no history
  EXPECT_EQ(*memo.find<int>(nullptr, "k"), 2);
  EXPECT_EQ(*memo.find<int>(&pass, "k"), 1);
  memo.put(&pass, "k", value(3));  // replaces, never duplicates
  EXPECT_EQ(*memo.find<int>(&pass, "k"), 3);
  EXPECT_EQ(memo.size(), 2u);
}

TEST(PassMemo, KeepsNothingForAPassTheLogCacheDoesNotHold) {
  const PassMemo memo(4);
  const Mined unkept;  // no identity
  memo.put(&unkept, "k", value(1));
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(memo.find<int>(&unkept, "k"), nullptr);
}

TEST(PassMemo, AnEntryDiesWithItsPassAndTheLeastRecentlyUsedGoBeyondTheBound) {
  const PassMemo memo(2);
  auto dropped = std::make_unique<Mined>(kept_pass());
  memo.put(dropped.get(), "k", value(1));
  dropped.reset();  // the log cache let the pass go
  const Mined a = kept_pass();
  memo.put(&a, "a", value(2));
  EXPECT_EQ(memo.size(), 1u);  // the dead entry went first

  const Mined b = kept_pass();
  memo.put(&b, "b", value(3));
  ASSERT_NE(memo.find<int>(&a, "a"), nullptr);  // now the most recently used
  const Mined c = kept_pass();
  memo.put(&c, "c", value(4));
  EXPECT_EQ(memo.size(), 2u);
  EXPECT_NE(memo.find<int>(&a, "a"), nullptr);
  EXPECT_EQ(memo.find<int>(&b, "b"), nullptr);
  EXPECT_NE(memo.find<int>(&c, "c"), nullptr);
}

}  // namespace
}  // namespace ostrel::history
