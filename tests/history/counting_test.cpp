/*
 * Checks the counting rules that history reports rest on: which commits belong to one author,
 * which month slot a commit falls in, and which commits are left out and how that is reported. The
 * first two are plain functions tested on literal values. The third feeds hand-built passes,
 * newest commit first, to history_facts and reads its JSON. Commits arrive already marked as bulk
 * or bot, and the options then decide whether those marks exclude them.
 */
#include "history/counting.h"

#include <gtest/gtest.h>

namespace ostrel::history {
namespace {

constexpr int64_t kMar15_2024 = 1710460800;  // 2024-03-15T00:00:00Z

TEST(AuthorKey, EmailFirstCaseAndBlanksIgnored) {
  EXPECT_EQ(author_key("Ann", " Ann@X.org "), "email:ann@x.org");
  EXPECT_EQ(author_key("Other name", "ann@x.org"), author_key("Ann", "ANN@x.org"));
  // A blank email falls back to the name, trimmed and lowercased the same way. With both blank the
  // key is a bare "name:", so all such commits share one author.
  EXPECT_EQ(author_key(" Ann ", "  "), "name:ann");
  EXPECT_EQ(author_key("", ""), "name:");
}

TEST(ChurnBucket, CalendarMonthsNotDays) {
  // Slot 11 is the month of the first argument and each calendar month back lowers it by one.
  // April 2023 is eleven months before March 2024 and lands in slot 0; March 2023 would need slot
  // -1 and gets none.
  EXPECT_EQ(churn_bucket(kMar15_2024, kMar15_2024), 11u);
  EXPECT_EQ(churn_bucket(kMar15_2024, 1709251200), 11u);   // 2024-03-01
  EXPECT_EQ(churn_bucket(kMar15_2024, 1706745600), 10u);   // 2024-02-01: 43 days back
  EXPECT_EQ(churn_bucket(1709251200, 1709251199), 10u);    // one second into last month
  EXPECT_EQ(churn_bucket(kMar15_2024, 1680307200), 0u);    // 2023-04-01
  EXPECT_EQ(churn_bucket(kMar15_2024, 1677628800), std::nullopt);  // 2023-03-01: twelve months back
  EXPECT_EQ(churn_bucket(kMar15_2024, 1714521600), std::nullopt);  // next month
  EXPECT_EQ(churn_bucket(kMar15_2024, INT64_MIN), std::nullopt);
}

CommitRecord commit(int64_t time, size_t files, const BotRule* bot = nullptr, std::string email = "a@x") {
  CommitRecord c;
  c.sha = "abcdefabcdef" + std::to_string(files);
  c.time = time;
  c.author_name = "A";
  c.author_email = std::move(email);
  for (size_t i = 0; i < files; ++i) c.paths.push_back("f" + std::to_string(i));
  // The mark is set above 50 files, so a commit of 51 is bulk and one of exactly 50 would not be.
  c.bulk = files > 50;
  c.bot_rule = bot;
  return c;
}

TEST(HistoryFacts, BulkCommitsListedByFilesThenGitOrder) {
  Mined mined;
  // Each commit is dated n seconds before midnight, so all of them fall on 2024-03-14.
  for (size_t n : {120, 90, 90, 300, 51, 60, 70}) mined.commits.push_back(commit(kMar15_2024 - n, n));
  mined.commits.push_back(commit(kMar15_2024 - 1000, 3));
  const Json facts = history_facts(mined, HistoryOptions{});
  ASSERT_EQ(facts["bulk_commits"].size(), 5u);
  std::vector<int> files;
  for (const auto& b : facts["bulk_commits"]) files.push_back(b["files"]);
  // Seven commits are bulk but only the five largest are listed; 60 and 51 drop off the list and
  // still count in bulk_commits_excluded.
  EXPECT_EQ(files, (std::vector<int>{300, 120, 90, 90, 70}));
  EXPECT_EQ(facts["bulk_commits"][2]["date"], "2024-03-14");  // the newer 90
  EXPECT_EQ(facts["bulk_commits_excluded"], 7);
  EXPECT_EQ(facts["commits_counted"], 1);
  EXPECT_EQ(facts["last_commit_read"], "2024-03-14");
  HistoryOptions no_bulk;
  // A threshold of 0 turns the bulk rule off even for commits already marked bulk, and the scoring
  // text then names one exclusion fewer.
  no_bulk.bulk_commit_file_threshold = 0;
  EXPECT_EQ(history_facts(mined, no_bulk)["bulk_commits_excluded"], 0);
  EXPECT_EQ(Scoring::of(no_bulk).excludes.size(), 3u);
}

TEST(HistoryFacts, ABotIsListedOnceUnderItsNewestRule) {
  const auto& rules = bot_rules();
  Mined mined;
  // The three spellings of the email differ in case and a trailing blank, so they are one bot.
  // Rule and email are reported from the newest commit, the one at time 3.
  mined.commits = {commit(3, 1, &rules[2], "Bot@x"), commit(2, 1, &rules[1], "bot@x "), commit(1, 1, &rules[1], "bot@x"),
                   commit(0, 1)};
  const Json facts = history_facts(mined, HistoryOptions{});
  ASSERT_EQ(facts["excluded_authors"].size(), 1u);
  EXPECT_EQ(facts["excluded_authors"][0]["commits"], 3);
  EXPECT_EQ(facts["excluded_authors"][0]["rule"], "known_automation");
  EXPECT_EQ(facts["excluded_authors"][0]["email"], "Bot@x");
  EXPECT_EQ(facts["bot_commits_excluded"], 3);
  EXPECT_EQ(facts["commits_counted"], 1);
  // With nothing bulk the key is left out altogether instead of holding an empty list.
  EXPECT_FALSE(facts.contains("bulk_commits"));
  EXPECT_EQ(facts["bot_rules"].size(), 4u);

  HistoryOptions bots;
  bots.include_bots = true;
  const Json counted = history_facts(mined, bots);
  EXPECT_EQ(counted["bot_commits_excluded"], 0);
  EXPECT_EQ(counted["commits_counted"], 4);
  EXPECT_FALSE(counted.contains("excluded_authors"));
}

TEST(HistoryFacts, AnEmptyPassHasNoDates) {
  const Json facts = history_facts(Mined{}, HistoryOptions{});
  EXPECT_EQ(facts["commits_read"], 0);
  EXPECT_EQ(facts["first_commit_read"], nullptr);
  EXPECT_EQ(facts["last_commit_read"], nullptr);
  // A default pass has a mining time of 0, which prints as the epoch, while the commit dates are
  // null because there is no commit to take them from.
  EXPECT_EQ(facts["mined_at"], "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace ostrel::history
