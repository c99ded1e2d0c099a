#include "history/log_cache.h"

#include <gtest/gtest.h>

#include "history/ownership.h"
#include "repo/git_cmd.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace ostrel::history {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 1'700'000'000;  // a pinned "now", on a minute boundary

// A checkout with three commits a day apart, an hour past the day
// boundaries before kNow (4, 3 and 2 days back),
// an isolated home, and the process cache switched on for the test only.
class LogCacheTest : public ::testing::Test {
 protected:
  LogCacheTest() {
    testing::init_repo(repo_.path());
    for (int i = 0; i < 3; ++i) commit_at("f" + std::to_string(i), kNow - (4 - i) * kDay + 3600);
    process_log_cache().set_capacity(size_t{64} << 20);
  }
  ~LogCacheTest() override { process_log_cache().set_capacity(0); }

  std::string commit_at(const std::string& file, int64_t time, const std::string& author = "Ann") {
    write_file(repo_ / file, file + std::to_string(time) + "\n");
    testing::CommitStamp stamp;
    stamp.time = time;
    stamp.author_name = author;
    stamp.author_email = "ann@example.com";
    return testing::commit_all_at(repo_.path(), "change " + file, stamp);
  }

  // The pass of the whole history as of `now`, and how many git log runs it took.
  std::pair<Mined, uint64_t> mined(int64_t now = kNow, const HistoryOptions& options = whole()) {
    const uint64_t before = detail::log_runs();
    auto result = mine(repo_.path(), std::nullopt, options, now);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return {result ? std::move(*result) : Mined{}, detail::log_runs() - before};
  }

  static HistoryOptions whole() {
    HistoryOptions options;
    options.window_days = 0;
    return options;
  }

  static HistoryOptions window(uint32_t days) {
    HistoryOptions options;
    options.window_days = days;
    return options;
  }

  testing::IsolatedHome home_;
  testing::TempDir repo_;
};

std::vector<std::string> shas(const Mined& m) {
  std::vector<std::string> out;
  for (const auto& c : m.commits) out.push_back(c.sha);
  return out;
}

TEST_F(LogCacheTest, ASecondPassIsAnsweredFromMemoryAndEqualsTheFirst) {
  const auto [first, first_runs] = mined();
  EXPECT_EQ(first_runs, 1u);
  const auto [second, second_runs] = mined(kNow + 3600);
  EXPECT_EQ(second_runs, 0u);
  EXPECT_EQ(shas(second), shas(first));
  EXPECT_EQ(second.renames, first.renames);
  EXPECT_EQ(second.mined_at, kNow + 3600);  // the instant is the call's own
  EXPECT_GT(process_log_cache().bytes(), 0u);
  // Both copies name the one kept pass, so what was computed from it holds.
  ASSERT_NE(first.identity, nullptr);
  EXPECT_EQ(second.identity, first.identity);
}

TEST_F(LogCacheTest, OffItMinesEveryTime) {
  process_log_cache().set_capacity(0);
  EXPECT_EQ(mined().second, 1u);
  EXPECT_EQ(mined().second, 1u);
  EXPECT_EQ(mined().first.identity, nullptr);  // nothing may be kept beside a pass not kept
  EXPECT_EQ(process_log_cache().bytes(), 0u);
}

TEST_F(LogCacheTest, ANewCommitOrAMovedBranchIsSeen) {
  const auto [first, runs] = mined();
  ASSERT_EQ(first.commits.size(), 3u);
  const std::string added = commit_at("g", kNow - kDay);
  const auto [after_commit, commit_runs] = mined();
  EXPECT_EQ(commit_runs, 1u);
  ASSERT_EQ(after_commit.commits.size(), 4u);
  EXPECT_EQ(after_commit.commits.front().sha, added);
  EXPECT_NE(after_commit.identity, first.identity);

  testing::git(repo_.path(), {"reset", "--hard", "HEAD~2"});
  const auto [after_reset, reset_runs] = mined();
  EXPECT_EQ(reset_runs, 1u);
  EXPECT_EQ(after_reset.commits.size(), 2u);
  EXPECT_EQ(mined().second, 0u);
}

TEST_F(LogCacheTest, TheMailmapAndConfigurationAreKeys) {
  mined();
  write_file(repo_ / ".mailmap", "Bea <bea@example.com> Ann <ann@example.com>\n");
  const auto [mapped, mapped_runs] = mined();
  EXPECT_EQ(mapped_runs, 1u);
  ASSERT_FALSE(mapped.commits.empty());
  EXPECT_EQ(mapped.commits.front().author_name, "Bea");

  testing::git(repo_.path(), {"config", "log.date", "iso"});
  EXPECT_EQ(mined().second, 1u);
  write_file(home_.home() / ".gitconfig", "[core]\n\tabbrev = 12\n");
  EXPECT_EQ(mined().second, 1u);
  EXPECT_EQ(mined().second, 0u);
}

// Whatever cannot be keyed exactly is never kept: a configuration that
// includes another file, a mailmap named by configuration, a replace ref.
TEST_F(LogCacheTest, InputsItCannotKeyAreMinedEveryTime) {
  struct Case {
    const char* name;
    std::vector<std::string> git_args;
  };
  const std::vector<Case> cases = {
      {"include", {"config", "include.path", "elsewhere"}},
      {"mailmap file", {"config", "mailmap.file", "elsewhere"}},
      {"replace ref", {"replace", "HEAD~1", "HEAD~2"}},
  };
  for (const auto& c : cases) {
    testing::TempDir other;
    testing::init_repo(other.path());
    write_file(other / "a", "a\n");
    testing::commit_all(other.path());
    write_file(other / "b", "b\n");
    testing::commit_all(other.path());
    write_file(other / "c", "c\n");
    testing::commit_all(other.path());
    testing::git(other.path(), c.git_args);
    EXPECT_FALSE(log_inputs(other.path())) << c.name;
    for (int i = 0; i < 2; ++i) {
      const uint64_t before = detail::log_runs();
      ASSERT_TRUE(mine(other.path(), std::nullopt, whole(), kNow)) << c.name;
      EXPECT_EQ(detail::log_runs() - before, 1u) << c.name;
    }
  }
}

// The window's start moves with "now": a kept log answers a later start
// when no commit of the walk lies between the two starts, and is read
// again when one does.
TEST_F(LogCacheTest, AMovingWindowReusesTheLogOnlyWhileNoCommitLeavesIt) {
  const auto [first, runs] = mined(kNow, window(3));  // from kNow - 3 days: the last two commits
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(first.commits.size(), 2u);
  EXPECT_TRUE(first.truncated_by_window);
  const auto [minute_later, later_runs] = mined(kNow + 60, window(3));
  EXPECT_EQ(later_runs, 0u);
  EXPECT_EQ(shas(minute_later), shas(first));
  EXPECT_TRUE(minute_later.truncated_by_window);
  EXPECT_EQ(minute_later.identity, first.identity);
  const auto [day_later, day_runs] = mined(kNow + kDay + 60, window(3));  // the older of the two left
  EXPECT_EQ(day_runs, 1u);
  EXPECT_EQ(day_later.commits.size(), 1u);
  EXPECT_NE(day_later.identity, first.identity);
  EXPECT_EQ(mined(kNow, window(3)).second, 1u);  // an earlier start is never answered from a later one
}

// All the git processes `ask` starts, and its answer.
template <class Ask>
auto with_git_runs(Ask&& ask) {
  const uint64_t before = ostrel::detail::git_runs();
  auto answer = ask();
  return std::make_pair(std::move(answer), ostrel::detail::git_runs() - before);
}

// Once a kept log is asked for a later window start, one listing of its
// walk's commit times decides that start and every later one up to the
// oldest of them: repeated calls start no git process, and each answer
// (history before the window included) is the one a fresh read gives.
TEST_F(LogCacheTest, AMovingWindowIsDecidedFromTheKeptCommitTimes) {
  const auto kept = [&](int64_t now, uint32_t days) {
    return with_git_runs([&] { return mine(repo_.path(), std::nullopt, window(days), now); });
  };
  struct Step {
    int64_t now;
    uint64_t git_runs;
  };
  // Three days back: the two later commits, the first one before the window
  // until the window's start passes the second (kNow + 3600).
  // Five days back: the whole history until the start reaches the first
  // commit, where history before the window begins.
  const std::vector<std::pair<uint32_t, std::vector<Step>>> cases = {
      {3, {{kNow, 2}, {kNow + 1, 1}, {kNow + 2, 0}, {kNow + 60, 0}, {kNow + 3600, 0}, {kNow + 3601, 2}, {kNow + 3602, 1}}},
      {5, {{kNow, 2}, {kNow + 1, 1}, {kNow + kDay + 3599, 0}, {kNow + kDay + 3600, 0}, {kNow + kDay + 3601, 2}}},
  };
  for (const auto& [days, steps] : cases) {
    // What a fresh read answers at each step, read with the cache off.
    process_log_cache().set_capacity(0);
    std::vector<Mined> expected;
    for (const auto& step : steps) {
      auto m = mine(repo_.path(), std::nullopt, window(days), step.now);
      ASSERT_TRUE(m);
      expected.push_back(std::move(*m));
    }
    process_log_cache().set_capacity(size_t{64} << 20);
    for (size_t i = 0; i < steps.size(); ++i) {
      const auto [answer, runs] = kept(steps[i].now, days);
      ASSERT_TRUE(answer) << answer.error().message;
      const std::string at = std::to_string(days) + " days at +" + std::to_string(steps[i].now - kNow);
      EXPECT_EQ(runs, steps[i].git_runs) << at;
      EXPECT_EQ(shas(*answer), shas(expected[i])) << at;
      EXPECT_EQ(answer->truncated_by_window, expected[i].truncated_by_window) << at;
      EXPECT_EQ(answer->mined_at, steps[i].now) << at;
    }
  }
  // The activity log behind ownership follows the same rule.
  const auto activity = [&](int64_t now) {
    return with_git_runs([&] { return recent_activity(repo_.path(), HistoryOptions{}, now); }).second;
  };
  EXPECT_EQ(activity(kNow), 1u);
  EXPECT_EQ(activity(kNow + 1), 1u);
  EXPECT_EQ(activity(kNow + 2), 0u);
  EXPECT_EQ(activity(kNow + kDay), 0u);
}

// A pass answers with its window: one kept for a longer window whose
// extra days hold no commit never answers a shorter one, whatever came first.
TEST_F(LogCacheTest, APassKeptForAnotherWindowAnswersWithItsOwnWindow) {
  const auto [wide, wide_runs] = mined(kNow, window(3650));
  EXPECT_EQ(wide_runs, 1u);
  EXPECT_EQ(wide.window_days, 3650u);
  const auto [narrow, narrow_runs] = mined(kNow, window(365));
  EXPECT_EQ(narrow_runs, 1u);
  EXPECT_EQ(narrow.window_days, 365u);
  EXPECT_EQ(shas(narrow), shas(wide));
  EXPECT_EQ(mined(kNow + 60, window(365)).first.window_days, 365u);
  EXPECT_EQ(mined(kNow + 60, window(3650)).first.window_days, 3650u);
}

TEST_F(LogCacheTest, AFilePassAndTheActivityLogAreKeptToo) {
  const auto file_pass = [&] {
    const uint64_t before = detail::log_runs();
    auto m = mine(repo_.path(), std::string("f1"), whole(), kNow);
    EXPECT_TRUE(m);
    return detail::log_runs() - before;
  };
  EXPECT_GE(file_pass(), 1u);
  EXPECT_EQ(file_pass(), 0u);
  const auto activity = [&] {
    const uint64_t before = detail::log_runs();
    auto a = recent_activity(repo_.path(), HistoryOptions{}, kNow);
    EXPECT_TRUE(a);
    EXPECT_EQ(a->size(), 1u);
    return detail::log_runs() - before;
  };
  EXPECT_EQ(activity(), 1u);
  EXPECT_EQ(activity(), 0u);
}

TEST(LogCache, DropsTheLeastRecentlyUsedBeyondItsBound) {
  LogCache cache(100);
  const auto entry = [](size_t bytes) {
    return LogCache::Entry{std::nullopt, std::make_shared<const LogValue>(std::vector<RawCommit>{}), bytes};
  };
  cache.put("a", entry(40));
  cache.put("b", entry(40));
  EXPECT_TRUE(cache.find("a"));  // "a" is now the most recent
  cache.put("c", entry(40));     // "b" goes
  EXPECT_TRUE(cache.find("a"));
  EXPECT_FALSE(cache.find("b"));
  EXPECT_TRUE(cache.find("c"));
  EXPECT_EQ(cache.bytes(), 80u);
  cache.put("huge", entry(101));  // larger than the bound: not kept, nothing dropped
  EXPECT_FALSE(cache.find("huge"));
  EXPECT_EQ(cache.bytes(), 80u);
  cache.put("a", entry(10));  // replaced, not added
  EXPECT_EQ(cache.bytes(), 50u);
  cache.set_capacity(0);
  EXPECT_FALSE(cache.enabled());
  EXPECT_FALSE(cache.find("a"));
  EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
}  // namespace ostrel::history
