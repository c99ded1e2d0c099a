// Co-change over hand-made passes: the floor, the pair limit, confidences,
// ordering, structural kinds, the commit census and its identities.
#include "history/co_change.h"

#include <gtest/gtest.h>

namespace ostrel::history {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kT0 = 1'700'000'000;

// A counted commit touching `paths` (sorted here), `day` days after kT0.
CommitRecord commit(std::vector<std::string> paths, int64_t day = 0) {
  std::sort(paths.begin(), paths.end());
  CommitRecord c;
  // Hash and author are the same for every commit here; no test in this file asserts anything
  // about either.
  c.sha = "0123456789abcdef";
  c.time = kT0 + day * kDay;
  c.author_name = "Ann";
  c.author_email = "ann@x.org";
  c.paths = std::move(paths);
  return c;
}

Mined pass(std::vector<CommitRecord> commits) {
  Mined m;
  m.commits = std::move(commits);
  // The commits lie 397 to 400 days before this moment, outside the 365-day window below, and the
  // tests still expect them to be counted. co_change therefore takes the pass as already cut to
  // its window and does not filter by age again.
  m.mined_at = kT0 + 400 * kDay;
  m.window_days = 365;
  return m;
}

// The indexed paths. A path in a commit but not in this set takes no part in pairing and is
// tallied in paths_not_indexed.
const std::set<std::string> kFiles = {"a", "b", "c", "d"};

// Each pair that reaches the support floor is either returned or cut by the limit, and,
// independently, either hidden or structural. Both splits must add up to pairs_at_floor, whatever
// the floor and limit in use.
void expect_identities(const CoChangeReport& r) {
  EXPECT_EQ(r.totals.pairs_returned + r.totals.pairs_not_returned, r.totals.pairs_at_floor);
  EXPECT_EQ(r.totals.hidden_at_floor + r.totals.structural_at_floor, r.totals.pairs_at_floor);
  EXPECT_EQ(r.totals.pairs_returned, r.pairs.size());
}

TEST(CoChange, ConfidencesSupportAndLastTogether) {
  // a and b together in 3 of a's 4 commits and all 3 of b's.
  const Mined m = pass({commit({"a", "b"}, 3), commit({"a", "b"}, 1), commit({"a", "b"}, 2), commit({"a"}, 0)});
  const auto r = co_change(m, {}, 3, 300, kFiles, {});
  ASSERT_EQ(r.pairs.size(), 1u);
  EXPECT_EQ(r.pairs[0].a, "a");
  EXPECT_EQ(r.pairs[0].b, "b");
  EXPECT_EQ(r.pairs[0].support, 3u);
  // Confidence divides the shared commits by the commits of the first-named file: 3/4 for a to b,
  // 3/3 for b to a. The commit with a alone pairs nothing but still raises a's count to 4.
  EXPECT_DOUBLE_EQ(r.pairs[0].confidence_a_to_b, 0.75);
  EXPECT_DOUBLE_EQ(r.pairs[0].confidence_b_to_a, 1.0);
  // The shared commits are given as days 3, 1 and 2, so the latest date is expected although the
  // list is not in time order.
  EXPECT_EQ(r.pairs[0].last_together, iso_date(kT0 + 3 * kDay));
  EXPECT_EQ(r.pairs[0].structural, Structural::None);
  EXPECT_EQ(r.totals.commits_pairing, 3u);
  EXPECT_EQ(r.totals.commits_single_file, 1u);
  EXPECT_EQ(r.totals.hidden_at_floor, 1u);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].commits, 4u);
  EXPECT_EQ(r.files[1].commits, 3u);
  expect_identities(r);
}

TEST(CoChange, FloorIsAtLeastTwoAndLimitIsKeptInRange) {
  const Mined m = pass({commit({"a", "b"}), commit({"c", "d"}), commit({"c", "d"}), commit({"a", "c"}),
                        commit({"a", "c"})});
  struct Case {
    uint64_t min_support, max_pairs, eff_support, eff_pairs, returned, below;
  };
  // The pass holds (c,d) and (a,c) with support 2 and (a,b) with support 1. A floor of 1 or 0 is
  // raised to 2, which leaves (a,b) below it; a floor of 3 leaves all three pairs below. The limit
  // is kept within 1 to 2000, so 0 still returns one pair and 5000 becomes 2000.
  for (const Case& c : {Case{1, 300, 2, 300, 2, 1}, Case{0, 0, 2, 1, 1, 1}, Case{3, 5000, 3, 2000, 0, 3}}) {
    const auto r = co_change(m, {}, c.min_support, c.max_pairs, kFiles, {});
    EXPECT_EQ(r.min_support, c.eff_support);
    EXPECT_EQ(r.max_pairs, c.eff_pairs);
    EXPECT_EQ(r.pairs.size(), c.returned);
    EXPECT_EQ(r.totals.pairs_below_floor, c.below);
    expect_identities(r);
  }
}

TEST(CoChange, OrderBySupportThenConfidenceThenPaths) {
  // (a,b) and (c,d) both support 2; c and d change only together, so (c,d)
  // has the higher confidence and comes first. (a,c) ties (a,b) on both
  // support and confidence and is ordered by b.
  const Mined m = pass({commit({"a", "b"}), commit({"a", "b"}), commit({"c", "d"}), commit({"c", "d"}),
                        commit({"a"}), commit({"a"}), commit({"b"}), commit({"b"})});
  // a and b each have four commits and share two, giving 0.5 both ways. c and d have two commits
  // each, both shared, giving 1.0.
  const auto r = co_change(m, {}, 2, 300, kFiles, {});
  ASSERT_EQ(r.pairs.size(), 2u);
  EXPECT_EQ(r.pairs[0].a, "c");
  EXPECT_EQ(r.pairs[1].a, "a");
  // With room for one pair, (c,d) survives, so the file list holds just c and d. The (a,b) pair
  // still met the floor and is counted as not returned.
  const auto limited = co_change(m, {}, 2, 1, kFiles, {});
  ASSERT_EQ(limited.files.size(), 2u);
  EXPECT_EQ(limited.files[0].path, "c");  // a file whose every pair was cut is absent
  EXPECT_EQ(limited.totals.pairs_not_returned, 1u);
}

TEST(CoChange, StructuralKindsIgnoreDirection) {
  // Four files changed together twice give six pairs, each with support 2. Three of them get links
  // below, so the census must split 3 structural and 3 hidden.
  const Mined m = pass({commit({"a", "b", "c", "d"}), commit({"a", "b", "c", "d"})});
  LinkMap links;
  // The first flag stands for an import and the second for a call, as the expected kinds below
  // show.
  links[{"a", "b"}] = {false, true};
  links[{"a", "c"}] = {true, false};
  links[{"a", "d"}] = {true, true};
  const auto r = co_change(m, {}, 2, 300, kFiles, links);
  std::map<std::string, Structural> by_pair;
  for (const auto& p : r.pairs) by_pair[p.a + p.b] = p.structural;
  EXPECT_EQ(by_pair["ab"], Structural::Calls);
  EXPECT_EQ(by_pair["ac"], Structural::Imports);
  EXPECT_EQ(by_pair["ad"], Structural::ImportsAndCalls);
  EXPECT_EQ(by_pair["bc"], Structural::None);
  EXPECT_EQ(r.totals.structural_at_floor, 3u);
  EXPECT_EQ(r.totals.hidden_at_floor, 3u);
  expect_identities(r);
}

TEST(CoChange, UnindexedBulkAndBotCommits) {
  CommitRecord bulk = commit({"a", "b", "zz"});
  bulk.bulk = true;
  CommitRecord bot = commit({"a", "b"});
  // A commit stores only the address of its rule, so the rule must outlive the copies that pass()
  // takes.
  static const BotRule rule{"test", "test"};
  bot.bot_rule = &rule;
  const Mined m = pass({commit({"a", "x", "y", "z"}), commit({"a", "x"}), bulk, bot});
  const auto r = co_change(m, {}, 2, 300, kFiles, {});
  // Pairing looks at indexed paths only: {a,x,y,z} and {a,x} both shrink to a alone and count as
  // single-file commits. The bulk and bot commits enter neither count.
  EXPECT_EQ(r.totals.commits_single_file, 2u);
  EXPECT_EQ(r.totals.commits_pairing, 0u);
  EXPECT_EQ(r.totals.paths_not_indexed, 3u);  // x, y, z once each; zz only in the bulk commit
  HistoryOptions with_bots;
  with_bots.include_bots = true;
  // Letting bots in adds the {a,b} commit, the one pairing commit; the bulk commit stays out.
  EXPECT_EQ(co_change(m, with_bots, 2, 300, kFiles, {}).totals.commits_pairing, 1u);
  // With nothing indexed, a joins x, y and z as a fourth unknown path. A commit left with no
  // indexed path is neither single-file nor pairing, so both counts are zero.
  const auto empty = co_change(m, {}, 2, 300, {}, {});
  EXPECT_EQ(empty.totals.paths_not_indexed, 4u);
  EXPECT_EQ(empty.totals.commits_single_file + empty.totals.commits_pairing, 0u);
}

TEST(CoChange, AnswerKeysAndFixedTexts) {
  const auto r = co_change(pass({commit({"a", "b"}), commit({"a", "b"})}), {}, 2, 300, kFiles, {});
  const Json j = to_json(r);
  EXPECT_EQ(j["pairs"][0]["structural"], "none");
  EXPECT_EQ(j["pairs"][0]["confidence_a_to_b"], 1.0);
  // Only the start and end of this text are pinned; the wording between them may change without
  // failing the test.
  EXPECT_TRUE(j["structural_basis"].get<std::string>().starts_with(
      "an import or a call between the two files in either direction, above the graph's confidence floor"));
  EXPECT_TRUE(j["structural_basis"].get<std::string>().ends_with(
      "A call the indexer declined is not an edge, so a pair can read hidden because its call was never placed"));
  EXPECT_EQ(j["claim"],
            "co-occurrence in counted commits, not causation: two files that change together are coupled in how the "
            "team works on them, whatever the source says");
  // Only the presence of each key is checked here, and a failure prints the name of the missing
  // one.
  for (const char* key : {"commits_pairing", "commits_single_file", "hidden_at_floor", "pairs_at_floor",
                          "pairs_below_floor", "pairs_not_returned", "pairs_returned", "paths_not_indexed",
                          "structural_at_floor"}) {
    EXPECT_TRUE(j["totals"].contains(key)) << key;
  }
  EXPECT_TRUE(j["history"].is_object());
}

}  // namespace
}  // namespace ostrel::history
