// Subject classification, author labels and the calendar series of the
// commit mix, over hand-made passes with fixed dates.
#include "history/commit_mix.h"

#include <gtest/gtest.h>

namespace ostrel::history {
namespace {

constexpr int64_t kDay = 86400;
// 2024-03-13T12:00:00Z, a Wednesday.
constexpr int64_t kMinedAt = 1'710'331'200;

TEST(Classify, PrefixesThenKeywordsThenOther) {
  using C = Category;
  using M = ClassifyMethod;
  // A type before the colon is matched without regard to case or outer blanks, and a deps scope
  // overrides it, so "fix(deps): pin y" is a dependency change and not a fix. A malformed prefix
  // falls through to keywords: "feat 2: thing" has a blank in its type and "docs(readme: x" never
  // closes its scope, so both are classified by keyword.
  const struct {
    const char* subject;
    Category category;
    ClassifyMethod method;
  } cases[] = {
      {"feat(api)!: add login", C::Feature, M::Prefix},
      {"Fix: typo", C::Fix, M::Prefix},
      {"chore(deps): bump x", C::Dependency, M::Prefix},
      {"fix(deps): pin y", C::Dependency, M::Prefix},
      {"build(deps-dev): z", C::Dependency, M::Prefix},
      {"perf: faster", C::Refactor, M::Prefix},
      {"  CI: cache  ", C::Maintenance, M::Prefix},
      {"wip: add parser", C::Other, M::Unclassified},
      {"Bump lodash to 4.17.21", C::Dependency, M::Keyword},
      {"Revert \"feat: x\"", C::Maintenance, M::Keyword},
      {"Merge branch main", C::Other, M::Unclassified},
      {"feat 2: thing", C::Feature, M::Keyword},
      {"(scope): thing", C::Other, M::Unclassified},
      {"docs(readme: x", C::Docs, M::Keyword},
      {"verylongtypename: x", C::Other, M::Unclassified},
      {"update deps", C::Dependency, M::Keyword},
      {"Handle the bug in parsing", C::Fix, M::Keyword},
      {"rename module", C::Refactor, M::Keyword},
      {"README tweaks", C::Docs, M::Keyword},
      {"tests for x", C::Test, M::Keyword},
      {"Implement search", C::Feature, M::Keyword},
      {"", C::Other, M::Unclassified},
  };
  for (const auto& c : cases) {
    // Category and method are compared together, so the right category reached by the wrong route
    // also fails.
    EXPECT_EQ(classify(c.subject), (Classified{c.category, c.method})) << c.subject;
  }
}

// Categories missing from the list stay at zero. The enum value is the array index, and naming a
// category twice keeps the last number instead of adding.
CategoryCounts counts(std::initializer_list<std::pair<Category, uint64_t>> list) {
  CategoryCounts out{};
  for (const auto& [c, n] : list) out[static_cast<size_t>(c)] = n;
  return out;
}

TEST(AuthorLabel, EarnedFromTheMixOnly) {
  using C = Category;
  // Two gates come before any label: at least 8 commits, then enough classified ones. 4 of 10 is
  // too few while 5 of 10 passes. Shares are then taken over classified commits only, so 8 fixes
  // among 20 commits with 4 unclassified are 8 of 16, or 50%. That row is a tie between fix and
  // feature, and feature wins it. 8 of 20 is 40%, under the 45% bar, which gives generalist. A
  // refused label still comes with its reason.
  const struct {
    CategoryCounts counts;
    std::optional<std::string> label;
    std::string reason;
  } cases[] = {
      {counts({{C::Fix, 7}}), std::nullopt, "7 counted commits — fewer than 8, too few to earn a label"},
      {counts({{C::Fix, 4}, {C::Other, 6}}), std::nullopt, "only 4 of 10 subjects say what kind of work they are"},
      {counts({{C::Fix, 8}, {C::Feature, 8}, {C::Other, 4}}), "feature_builder",
       "8 of 16 classified commits are feature"},
      {counts({{C::Fix, 8}, {C::Feature, 4}, {C::Docs, 4}, {C::Test, 4}}), "generalist",
       "no category holds 45% of 20 classified commits"},
      {counts({{C::Dependency, 9}, {C::Other, 1}}), "dependency_keeper", "9 of 9 classified commits are dependency"},
      {counts({{C::Fix, 5}, {C::Other, 5}}), "fixer", "5 of 5 classified commits are fix"},
  };
  for (const auto& c : cases) {
    const auto [label, reason] = detail::author_label(c.counts);
    EXPECT_EQ(label, c.label) << c.reason;
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(WeekStart, IsTheMondayOnOrBefore) {
  const int64_t sunday = 1'710'072'000;  // 2024-03-10T12:00:00Z
  // Sunday closes the week, so it goes back six days to March 4; the Monday after it starts its
  // own week.
  EXPECT_EQ(week_start(sunday), std::chrono::year_month_day(std::chrono::year{2024} / 3 / 4));
  EXPECT_EQ(week_start(sunday + kDay), std::chrono::year_month_day(std::chrono::year{2024} / 3 / 11));
  // A time too large for a calendar date yields no week instead of a wrapped one.
  EXPECT_EQ(week_start(INT64_MAX), std::nullopt);
}

// Each test gets a fresh pass, appends commits in the order it calls commit(), and reads the
// result as JSON, so both the counting and the output shape are under test.
class Mix : public ::testing::Test {
 protected:
  void SetUp() override { mined_.mined_at = kMinedAt; }
  void commit(int64_t time, std::string subject, std::string name = "Ann", std::string email = "ann@x.org") {
    CommitRecord c;
    c.sha = "c" + std::to_string(mined_.commits.size());
    c.time = time;
    c.author_name = std::move(name);
    c.author_email = std::move(email);
    c.subject = std::move(subject);
    c.paths = {"f"};
    // The bot mark comes from the real matcher applied to name and email, so a test makes a bot
    // commit just by choosing its author.
    c.bot_rule = bot_rule_for(c.author_name, c.author_email);
    mined_.commits.push_back(std::move(c));
  }
  Json run(bool bots = false) {
    HistoryOptions options;
    options.include_bots = bots;
    return to_json(commit_mix(mined_, options));
  }
  Mined mined_;
};

TEST_F(Mix, SeriesRunFromTheOldestCommitToTheTimeOfMining) {
  // Newest first, as git lists them.
  commit(kMinedAt + 40 * kDay, "feat: from the future");
  commit(kMinedAt - 3 * kDay, "fix: sunday");  // Sunday 2024-03-10
  commit(kMinedAt - 2 * kDay, "docs: monday");  // Monday 2024-03-11, listed out of order on purpose
  commit(1'705'320'000, "feat: january");       // 2024-01-15T12:00:00Z
  commit(1'705'320'000 + 3600, "Merge stuff");
  const Json m = run();
  EXPECT_EQ(m["commits_counted"], 5);
  EXPECT_EQ(m["future_dated_commits"], 1);
  // The two feat subjects, the fix and the docs commit carry a prefix; "Merge stuff" is the one
  // left unclassified.
  EXPECT_EQ(m["classification"]["by_prefix"], 4);
  EXPECT_EQ(m["classification"]["unclassified"], 1);
  EXPECT_EQ(m["totals"][0], (Json{{"category", "feature"}, {"commits", 2}}));
  ASSERT_EQ(m["months"].size(), 3u);  // February is there with zeros; the future commit adds no April
  EXPECT_EQ(m["months"][0]["start"], "2024-01");
  EXPECT_EQ(m["months"][0]["total"], 2);
  EXPECT_EQ(m["months"][1], (Json{{"start", "2024-02"}, {"total", 0}, {"by_category", Json(std::vector<int>(8, 0))}}));
  // Slots follow the category order, so the ones at index 1 and 3 are March's fix and docs
  // commits.
  EXPECT_EQ(m["months"][2]["by_category"], (Json{0, 1, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(m["weeks"].front()["start"], "2024-01-15");
  EXPECT_EQ(m["weeks"].back()["start"], "2024-03-11");  // the week of mining
  const Json& weeks = m["weeks"];
  EXPECT_EQ(weeks[weeks.size() - 2]["total"], 1);  // Sunday's week
  EXPECT_EQ(weeks.back()["total"], 1);              // Monday's week
  // Unlike months and weeks, days are sparse: a date without commits gets no entry.
  EXPECT_EQ(m["days"], (Json{{{"date", "2024-01-15"}, {"commits", 2}},
                             {{"date", "2024-03-10"}, {"commits", 1}},
                             {{"date", "2024-03-11"}, {"commits", 1}}}));
  EXPECT_EQ(m["history"]["commits_read"], 5);
}

TEST_F(Mix, AuthorsMergeByNameAndTheListIsCut) {
  // These two differ in email and in the case of the name, yet must become one author with two
  // commits.
  commit(kMinedAt - kDay, "fix: a", "ann lee", "new@x.org");
  commit(kMinedAt - 2 * kDay, "fix: b", "Ann Lee", "old@x.org");
  commit(kMinedAt - 2 * kDay, "chore: bump", "dependabot[bot]", "bot@x.org");
  // All sixteen names, A to P, share the default email and still stay separate, so the mix groups
  // people by name and not by address. With Ann Lee that makes 17 authors, of which 15 are listed
  // and 2 are only counted.
  for (int i = 0; i < 16; ++i) commit(kMinedAt - 3 * kDay, "other", "Dev " + std::string(1, char('A' + i)));
  const Json m = run();
  EXPECT_EQ(m["authors_total"], 17);
  EXPECT_EQ(m["authors_not_listed"], 2);
  ASSERT_EQ(m["authors"].size(), 15u);
  EXPECT_EQ(m["authors"][0]["name"], "ann lee");  // as in the newest commit
  EXPECT_EQ(m["authors"][0]["commits"], 2);
  // Two commits are fewer than the eight a label needs, so the label is null.
  EXPECT_EQ(m["authors"][0]["label"], nullptr);
  EXPECT_EQ(m["authors"][1]["name"], "Dev A");
  EXPECT_EQ(m["history"]["bot_commits_excluded"], 1);
  // Counting bots adds the one bot author to the 17.
  EXPECT_EQ(run(true)["authors_total"], 18);
}

TEST_F(Mix, NothingCountedIsAnEmptyMix) {
  const Json m = run();
  EXPECT_EQ(m["commits_counted"], 0);
  EXPECT_TRUE(m["months"].empty());
  EXPECT_TRUE(m["weeks"].empty());
  EXPECT_TRUE(m["authors"].empty());
  // The category list is always the full eight, even with no commits, while the series stay empty
  // because there is no oldest commit to start from.
  EXPECT_EQ(m["categories"].size(), 8u);
  EXPECT_EQ(m["history"]["first_commit_read"], nullptr);
}

}  // namespace
}  // namespace ostrel::history
