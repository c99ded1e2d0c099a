// Ownership: per-file tallies, whom to ask and when a file is orphaned, over
// hand-made passes; the job over a repository built commit by commit.
#include "history/ownership.h"

#include <chrono>

#include <gtest/gtest.h>

#include <functional>

#include "codemap/jobs.h"
#include "history/jobs.h"
#include "repo/project_id.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace ostrel::history {
namespace {

namespace fs = std::filesystem;
namespace t = ostrel::testing;
constexpr int64_t kDay = 86400;
constexpr int64_t kMinedAt = 1'710'331'200;  // 2024-03-13T12:00:00Z

// Runs the ownership calculation on a pass built by hand, without git. A test adds commits,
// activity and acceptances, then calls report(), which computes afresh from whatever the fixture
// holds at that moment, so a test can change the data and ask again.
class Owners : public ::testing::Test {
 protected:
  void SetUp() override {
    mined_.mined_at = kMinedAt;
    mined_.root = "/repo";
  }
  void commit(int64_t age_days, std::vector<std::string> paths, const std::string& name, bool bulk = false) {
    CommitRecord c;
    c.sha = "s" + std::to_string(mined_.commits.size());
    // Ages count back from kMinedAt, not from the real clock, which keeps the dates and shares in
    // the expectations fixed. With the default half-life of 90 days, a commit aged 0 weighs 1 and
    // one aged 90 weighs 0.5.
    c.time = kMinedAt - age_days * kDay;
    c.author_name = name;
    c.author_email = name + "@x.org";
    c.paths = std::move(paths);
    c.bulk = bulk;
    // The rule is worked out from the name as given, so an author called "renovate[bot]" is marked
    // as a bot without further setup.
    c.bot_rule = bot_rule_for(c.author_name, c.author_email);
    mined_.commits.push_back(std::move(c));
  }
  // Activity anywhere in the repository is kept apart from the commits on the file: an author
  // without an entry here counts as absent, however fresh their commits are. The key uses the same
  // name and address as commit(), otherwise the two would not meet.
  void last_seen(const std::string& name, int64_t age_days) {
    activity_[author_key(name, name + "@x.org")] = kMinedAt - age_days * kDay;
  }
  Json report(const std::string& file = "f", bool bots = false) {
    HistoryOptions options;
    // The whole history is asked for, so commits aged 400 or 500 days are in range.
    options.window_days = 0;
    options.include_bots = bots;
    // The join points at index_, which these tests leave empty; that is why the security note
    // speaks of a graph without annotations.
    ModelJoin join{&index_, acceptances_, {"f"}};
    return to_json(ownership(mined_, file, activity_, join, options, RootSource::Launcher));
  }
  Mined mined_;
  ActivityMap activity_;
  security::SecurityIndex index_;
  std::map<std::string, std::vector<AcceptanceOnFile>> acceptances_;
};

TEST_F(Owners, AnActivePrimaryIsTheOneToAsk) {
  // Ann weighs 1 and Bob, one half-life back, 0.5, so Ann holds 1 / 1.5 = 66.667%, written as 67%
  // in the sentence. That is more than half, hence a bus factor of 1.
  commit(0, {"f", "g"}, "Ann");
  commit(90, {"f"}, "Bob");
  last_seen("Ann", 0);
  last_seen("Bob", 0);
  const Json r = report();
  EXPECT_EQ(r["commits"], 2);
  EXPECT_EQ(r["authors"], 2);
  EXPECT_EQ(r["bus_factor"], 1);
  EXPECT_EQ(r["orphaned"], false);
  EXPECT_FALSE(r.contains("orphan_note"));
  // Bob is active too, but an active primary author is enough and no secondary is added.
  ASSERT_EQ(r["who_to_ask"].size(), 1u);
  EXPECT_EQ(r["who_to_ask"][0]["reason"], "primary_author_active");
  EXPECT_EQ(r["who_to_ask"][0]["because"],
            "holds 67% of this file's recency-weighted history (1 of its 2 commits), last touched it on 2024-03-13, "
            "and last committed somewhere in this repository on 2024-03-13");
  EXPECT_EQ(r["author_list"][0]["share_pct"], 66.667);
  EXPECT_EQ(r["author_list"][1]["heat"], 0.5);
  EXPECT_EQ(r["first_touch"], "2023-12-14");
  EXPECT_EQ(r["security"]["note"],
            "this graph carries no Wardline annotations at all, so a blank security column is a property of the "
            "index and says nothing about this code");
}

TEST_F(Owners, AnInactivePrimaryPointsAtTheFirstActiveAuthorBelow) {
  // Ann weighs 1 + 0.926, Cat 0.857 and Bob 0.794, so Ann holds 1.926 of 3.577, or 54%. Ann stays
  // the primary author on weight even though the activity below makes someone else the one to ask.
  commit(0, {"f"}, "Ann");
  commit(10, {"f"}, "Ann");
  commit(20, {"f"}, "Cat");
  commit(30, {"f"}, "Bob");
  last_seen("Ann", 200);  // dormant
  last_seen("Bob", 5);
  last_seen("Cat", 1);  // Cat outranks Bob on heat
  // Three acceptances but two signers: the last has none and adds nobody to the list. "ann"
  // matches the author Ann despite the case, so just "Zed " is reported as never having touched
  // the file, with the name kept as written.
  acceptances_["f"] = {{"##T9", "Leak", std::string("ann"), std::nullopt, "unrecorded", 12},
                       {"T2", "X", std::string("Zed "), std::nullopt, "current", 14},
                       {"T3", "Y", std::nullopt, std::nullopt, "current", 15}};
  const Json r = report();
  ASSERT_EQ(r["who_to_ask"].size(), 4u);
  EXPECT_EQ(r["who_to_ask"][0]["reason"], "primary_author_inactive");
  EXPECT_EQ(r["who_to_ask"][0]["because"],
            "holds 54% of this file's recency-weighted history, but still committing to this repository, but not "
            "within the activity window — last commit anywhere in this repository on 2023-08-26. Treat this as "
            "where the knowledge went, not as someone you can ask.");
  EXPECT_EQ(r["who_to_ask"][1]["name"], "Cat");
  EXPECT_EQ(r["who_to_ask"][1]["reason"], "secondary_author_active");
  EXPECT_EQ(r["who_to_ask"][2]["because"],
            "signed the acceptance of #T9 recorded at line 12 of this file (unrecorded). That is a decision about "
            "the risk, not knowledge of the code.");
  EXPECT_EQ(r["who_to_ask"][3]["name"], "Zed ");
  EXPECT_EQ(r["security"]["signers_who_never_touched_the_file"], Json::array({"Zed "}));
  EXPECT_EQ(r["author_list"][0]["activity"], "dormant");
  // The primary author is dormant, but one active author is enough to keep the file from being an
  // orphan.
  EXPECT_EQ(r["orphaned"], false);
}

TEST_F(Owners, NobodyActiveMakesTheFileAnOrphan) {
  commit(400, {"f"}, "Ann");
  commit(410, {"f"}, "Ann");
  commit(500, {"f"}, "Bob");
  // Ann was last seen 100 days ago, outside the 90-day activity window, and Bob has no entry at
  // all. Ann is therefore dormant with a known last date, while Bob is absent and gets no
  // last_commit_anywhere field.
  last_seen("Ann", 100);
  const Json r = report();
  EXPECT_EQ(r["orphaned"], true);
  EXPECT_EQ(r["orphan_note"],
            "nobody who has touched this file has committed anywhere in this repository inside the activity window "
            "(90 days). The most recent contact with it was Ann on 2023-02-07. There is no name here worth handing "
            "over as an owner — find the team that owns the component instead.");
  EXPECT_EQ(r["who_to_ask"][0]["reason"], "primary_author_inactive");
  EXPECT_NE(r["who_to_ask"][0]["because"].get<std::string>().find("on 2023-12-04. Treat"), std::string::npos);
  // The inactive primary author is still named, as the place where the knowledge went, but with
  // nobody active there is no second entry.
  EXPECT_EQ(r["who_to_ask"].size(), 1u);
  EXPECT_EQ(r["author_list"][1]["activity"], "absent_from_recent_history");
  EXPECT_FALSE(r["author_list"][1].contains("last_commit_anywhere"));
  EXPECT_EQ(r["security"]["unowned_control"], false);  // no controls declared
}

TEST_F(Owners, AbsentPrimaryIsNotSeenAndBulkOrBotCommitsDoNotCount) {
  // Of these three commits the bulk one and the bot's are left out, so one remains.
  commit(1, {"f"}, "Ann", true);
  commit(2, {"f"}, "renovate[bot]");
  commit(3, {}, "Bob");  // an empty path list counts for the file
  const Json r = report();
  EXPECT_EQ(r["commits"], 1);
  EXPECT_NE(r["who_to_ask"][0]["because"].get<std::string>().find("repository not seen in the activity window."),
            std::string::npos);
  // Letting bots in adds one commit, not two, because the bulk commit stays out. The bot's commit
  // is a day newer than Bob's and so weighs more, which puts the bot first.
  const Json with_bots = report("f", true);
  EXPECT_EQ(with_bots["commits"], 2);
  EXPECT_EQ(with_bots["author_list"][0]["name"], "renovate[bot]");
  // With no commits left the file is not called an orphan, since there is no history to judge by.
  // The signer is then the one name on offer, and counts as never having touched the file.
  mined_.commits.clear();
  acceptances_["f"] = {{"T1", "A", std::string("Ann"), std::nullopt, "current", 3}};
  const Json none = report();
  EXPECT_EQ(none["no_history_in_window"], true);
  EXPECT_EQ(none["bus_factor"], 0);
  EXPECT_FALSE(none.contains("first_touch"));
  EXPECT_EQ(none["orphaned"], false);
  ASSERT_EQ(none["who_to_ask"].size(), 1u);
  EXPECT_EQ(none["who_to_ask"][0]["reason"], "acceptance_signer");
  EXPECT_EQ(none["security"]["signers_who_never_touched_the_file"], Json::array({"Ann"}));
}

TEST(OwnershipDetail, BusFactorAndWholePercent) {
  // The bus factor is the smallest number of leading shares that reaches half: 0.5 is enough
  // alone, while 0.4 needs 0.35 beside it. No shares, or none with weight, give 0.
  EXPECT_EQ(detail::bus_factor({0.5, 0.3, 0.2}), 1u);
  EXPECT_EQ(detail::bus_factor({0.4, 0.35, 0.25}), 2u);
  EXPECT_EQ(detail::bus_factor({}), 0u);
  EXPECT_EQ(detail::bus_factor({0.0}), 0u);
  // Ties go to the even number, so 62.5 becomes 62 and 63.5 becomes 64.
  EXPECT_EQ(detail::whole_percent(62.5), "62%");
  EXPECT_EQ(detail::whole_percent(63.5), "64%");
  EXPECT_EQ(detail::whole_percent(66.667), "67%");
}

TEST_F(Owners, TheIndexTalliesEveryCountedPath) {
  // The old commit tips the balance on "a": Ann weighs 1 + 0.046 against Bob's 1, about 51%, which
  // makes Ann the top owner and the bus factor 1.
  commit(0, {"a", "b", "c"}, "Ann");
  commit(0, {"a"}, "Bob");
  commit(400, {"a"}, "Ann");  // outside the twelve months
  commit(1, {"bulk"}, "Ann", true);
  const auto index = ownership_index(mined_, HistoryOptions{});
  // Three entries, for a, b and c: the path changed by the bulk commit gets none.
  ASSERT_EQ(index.size(), 3u);
  const FileOwnership& a = index.at("a");
  EXPECT_EQ(a.commits, 3u);
  ASSERT_EQ(a.author_heat.size(), 2u);
  EXPECT_EQ(a.author_heat[0].name, "Ann");
  EXPECT_EQ(a.author_heat[0].commits, 2u);
  EXPECT_EQ(a.top_owner, "Ann");
  EXPECT_EQ(a.bus_factor, 1u);
  // The last slot is the newest month. It holds both commits of age 0, and the one aged 400 days
  // falls in no slot although it counts in the total of 3.
  EXPECT_EQ(a.commit_months[11], 2u);
  EXPECT_EQ(a.commit_months[0] + a.commit_months[10], 0u);
  EXPECT_EQ(index.at("b").commits, 1u);
}

// ---- The job over a real repository ---------------------------------------------------

// A repository built commit by commit, its graph holding the given files.
class OwnershipJob : public ::testing::Test {
 protected:
  OwnershipJob() { t::init_repo(dir()); }

  const fs::path& dir() const { return repo_.path(); }
  // Stages everything and commits it `age_days` ago as `name`; its id.
  std::string commit(const std::string& message, int64_t age_days, const std::string& name) {
    return t::commit_all_at(dir(), message, {now_ - age_days * kDay, name, text::to_lower(name) + "@x.org"});
  }
  // The graph of the repository, with a file node for each of `files`.
  const t::StoredGraph& graph(const std::vector<std::string>& files) { return graph(files, dir()); }
  // The same for the checkout at `root` (another clone of it).
  const t::StoredGraph& graph(const std::vector<std::string>& files, const fs::path& root) {
    // There is one slot, so each call destroys the graph made before it; finish with an earlier
    // reference before asking for another. The key is derived from the checkout, which ties the
    // stored graph to that root.
    graph_.emplace(std::string_view{}, ProjectId::derive(root)->key);
    graph_->exec(t::file_nodes(files));
    return *graph_;
  }

  // "Now" pinned for the whole test, so a second boundary between the
  // commits and the answer moves nothing.
  const int64_t now_ = detail::now_seconds();
  // Must stay below now_, because members are initialized in the order of their declaration and
  // this one reads it.
  const t::ScopedEnv pinned_{"OSTREL_NOW", std::to_string(now_)};

 private:
  // Both members exist before the constructor body calls init_repo, so git already runs with the
  // isolated home.
  t::IsolatedHome home_;
  t::TempDir repo_;
  std::optional<t::StoredGraph> graph_;
};

TEST_F(OwnershipJob, MinesTheFilesWholeHistoryThroughItsRename) {
  t::write_file(dir() / "old.txt", "1\n");
  // The ages of the first two commits lie beyond the 3650-day ceiling on windows, so counting them
  // shows that a single file's history is read whole.
  commit("feat: start", 3800, "Ann");
  t::git(dir(), {"mv", "old.txt", "new.txt"});
  commit("move", 3700, "Ann");
  t::write_file(dir() / "new.txt", "2\n");
  commit("fix: edit", 20, "Bob");
  t::write_file(dir() / "other.txt", "x\n");
  commit("other", 1, "Cat");

  const t::StoredGraph& stored = graph({"new.txt"});
  // Capped at 3650 days, the activity window does not reach Ann's last
  // commit, 3700 days ago.
  HistoryOptions options{.active_within_days = 5000};
  auto answer = query_ownership(stored.open(), stored.address(), dir().string(), options, "new.txt");
  ASSERT_TRUE(answer) << display(answer.error());
  const Json& r = *answer;
  // The commit before the rename, the rename itself and the later edit; the commit on other.txt is
  // not counted.
  EXPECT_EQ(r["commits"], 3);
  EXPECT_EQ(r["renamed_from"], Json::array({"old.txt"}));
  EXPECT_EQ(r["in_graph"], "indexed");
  EXPECT_EQ(r["history"]["window_days"], 0);
  EXPECT_EQ(r["author_list"][0]["name"], "Bob");
  EXPECT_EQ(r["author_list"][0]["activity"], "active");
  EXPECT_EQ(r["author_list"][1]["activity"], "absent_from_recent_history");
  EXPECT_EQ(r["checkout"]["source"], "launcher");
  EXPECT_EQ(r["bus_factor"], 1);

  // Without the ceiling, 3750 days would take in Ann's commit of 3700 days ago, so the unchanged
  // answer shows that the value is cut to 3650.
  options.active_within_days = 3750;
  auto wide = query_ownership(stored.open(), stored.address(), dir().string(), options, "new.txt");
  ASSERT_TRUE(wide);
  EXPECT_EQ((*wide)["author_list"][1]["activity"], "absent_from_recent_history");
  EXPECT_FALSE(wide->contains("orphan_note"));

  // A path that git could read as an option is refused as an invalid parameter.
  auto refused = query_ownership(stored.open(), stored.address(), dir().string(), options, "-p");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<QueryError::InvalidParameters>(refused.error().v));

  auto mix = query_commit_mix(stored.open(), stored.address(), dir().string(), HistoryOptions{});
  ASSERT_TRUE(mix) << display(mix.error());
  EXPECT_EQ((*mix)["commits_counted"], 2);  // the default window holds the last two commits
  EXPECT_EQ((*mix)["checkout"]["project_hash"], stored.address().project);
}

// Every history answer says whether the history it read is whole or stops
// at a shallow clone's boundary, which it names.
TEST_F(OwnershipJob, EveryHistoryAnswerSaysWhenItsHistoryIsShallow) {
  t::write_file(dir() / "a.txt", "1\n");
  commit("feat: a", 30, "Ann");
  t::write_file(dir() / "a.txt", "2\n");
  commit("fix: a", 20, "Bob");
  t::write_file(dir() / "a.txt", "3\n");
  const std::string head = commit("fix: a again", 10, "Cat");
  t::TempDir clones;
  const fs::path shallow = clones / "shallow";
  t::git(clones.path(), {"clone", "-q", "--depth", "1", "file://" + dir().string(), shallow.string()});

  struct Case {
    const char* tool;
    // Wraps tools that take different extra arguments in one signature, so the same checks run on
    // each of them.
    std::function<Expected<Json, QueryError>(const Ostrel&, const GraphAddress&, const std::string&)> run;
  };
  const std::vector<Case> cases = {
      {"hotspots",
       [](const Ostrel& g, const GraphAddress& a, const std::string& root) {
         return query_hotspots(g, a, root, HotspotsQuery{});
       }},
      {"ownership",
       [](const Ostrel& g, const GraphAddress& a, const std::string& root) {
         return query_ownership(g, a, root, HistoryOptions{}, "a.txt");
       }},
      {"commit mix",
       [](const Ostrel& g, const GraphAddress& a, const std::string& root) {
         return query_commit_mix(g, a, root, HistoryOptions{});
       }},
      {"co-change",
       [](const Ostrel& g, const GraphAddress& a, const std::string& root) {
         return codemap::query_co_change(g, a, root, HistoryOptions{}, 1, 10);
       }},
  };
  for (const auto& c : cases) {
    // Built again in each round, because the graph of the shallow clone replaces it further down.
    const t::StoredGraph& whole = graph({"a.txt"});
    auto full = c.run(whole.open(), whole.address(), dir().string());
    ASSERT_TRUE(full) << c.tool << display(full.error());
    // The whole object is compared, so a full history must not carry a boundary or a note.
    EXPECT_EQ((*full)["history_depth"], Json({{"shallow", false}})) << c.tool << *full;

    const t::StoredGraph& cut = graph({"a.txt"}, shallow);
    auto answer = c.run(cut.open(), cut.address(), shallow.string());
    ASSERT_TRUE(answer) << c.tool << display(answer.error());
    const Json& depth = (*answer)["history_depth"];
    EXPECT_EQ(depth["shallow"], true) << c.tool << *answer;
    // With a depth of 1 the clone holds one commit, the newest, and that commit is the boundary.
    EXPECT_EQ(depth["boundary"], Json::array({head})) << c.tool;
    EXPECT_EQ(depth["boundary_commits"], 1) << c.tool;
    EXPECT_NE(depth["note"].get<std::string>().find("stops there"), std::string::npos) << c.tool;
  }
}

// A file's pass lists only that file in each commit: the bulk rule still
// judges a commit by everything it changed, so the author of a 53-file
// reformat is not the file's owner.
TEST_F(OwnershipJob, ABulkCommitIsJudgedByItsWholeSize) {
  t::write_file(dir() / "a.txt", "1\n");
  commit("feat: a", 30, "Ann");
  // Together with the changed a.txt these 52 files make the 53 that the answer has to report.
  for (int i = 0; i < 52; ++i) t::write_file(dir() / ("f" + std::to_string(i) + ".txt"), "x\n");
  t::write_file(dir() / "a.txt", "1 \n");
  commit("style: reformat", 2, "Bob");

  const t::StoredGraph& stored = graph({"a.txt"});
  auto answer = query_ownership(stored.open(), stored.address(), dir().string(), HistoryOptions{}, "a.txt");
  ASSERT_TRUE(answer) << display(answer.error());
  const Json& r = *answer;
  // Bob's commit is newer and would outweigh Ann's if it counted; left out, it gives Ann the full
  // 100%, yet it is still listed among the excluded ones with its size.
  EXPECT_EQ(r["commits"], 1);
  ASSERT_EQ(r["author_list"].size(), 1u) << r;
  EXPECT_EQ(r["author_list"][0]["name"], "Ann");
  EXPECT_EQ(r["author_list"][0]["share_pct"], 100.0);
  EXPECT_EQ(r["history"]["bulk_commits_excluded"], 1);
  EXPECT_EQ(r["history"]["bulk_commits"][0]["files"], 53);
  EXPECT_EQ(r["history"]["bulk_commits"][0]["author"], "Bob");
}

TEST(WholeCommitSizes, ReadInChunksAndOnlyForCommitIds) {
  t::IsolatedHome home;
  t::TempDir repo;
  const auto& dir = repo.path();
  t::init_repo(dir);
  t::write_file(dir / "a", "1\n");
  const std::string first = t::commit_all(dir, "one");
  t::write_file(dir / "b", "1\n");
  t::write_file(dir / "c", "1\n");
  t::git(dir, {"mv", "a", "d"});
  const std::string second = t::commit_all(dir, "two");
  // A chunk size of 1 puts the two ids in separate reads whose results must be merged. "--all" and
  // "HEAD" are not commit ids and are passed over without an error, even though git itself would
  // accept both.
  auto sizes = detail::whole_commit_sizes(dir, {second, "--all", first, "HEAD"}, 1);
  ASSERT_TRUE(sizes) << sizes.error().message;
  EXPECT_EQ(*sizes, (std::map<std::string, uint64_t>{{first, 1}, {second, 3}}));  // a -> d is one path
}

// The whole seconds elapsed since the epoch, as the system clock reads
// them between two readings taken around the call.
void expect_whole_seconds_of_the_clock(const char* label) {
  using namespace std::chrono;
  // Two readings around the call bound the result, so the check holds even if a second passes in
  // between, provided the clock is not set back.
  const int64_t before = floor<seconds>(system_clock::now()).time_since_epoch().count();
  const int64_t now = detail::now_seconds();
  const int64_t after = floor<seconds>(system_clock::now()).time_since_epoch().count();
  EXPECT_LE(before, now) << label;  // not rounded down to a coarser unit
  EXPECT_LE(now, after) << label;
}

// "Now" is read once per answer: the whole seconds elapsed since the Unix
// epoch, or the instant OSTREL_NOW pins, so a pinned call answers
// identically, byte for byte, with `mined_at` to the second.
TEST(HistoryNow, IsPinnedOrTheWholeSecondsOfTheClock) {
  {
    // Clears any value from the surrounding environment, so that this part really reads the clock.
    const t::ScopedEnv unset("OSTREL_NOW", std::nullopt);
    expect_whole_seconds_of_the_clock("unset");
  }
  // Empty, trailing letters, negative, and twenty digits, too many for an int64: each is ignored
  // as a pin and the clock is used instead.
  for (const char* ignored : {"", "12x", "-5", "99999999999999999999"}) {
    const t::ScopedEnv bad("OSTREL_NOW", std::string(ignored));
    expect_whole_seconds_of_the_clock(ignored);
  }
  // One second past the minute, so rounding to whole minutes would show in mined_at. The pin has
  // to outlive both calls of ask below.
  const t::ScopedEnv pinned("OSTREL_NOW", "1709294401");
  EXPECT_EQ(detail::now_seconds(), 1709294401);

  t::IsolatedHome home;
  t::TempDir repo;
  const auto& dir = repo.path();
  t::init_repo(dir);
  t::write_file(dir / "a.txt", "1\n");
  t::commit_all_at(dir, "feat: start", {1709294401 - 40 * kDay, "Ann", "ann@x.org"});
  t::write_file(dir / "a.txt", "2\n");
  t::commit_all_at(dir, "fix: edit", {1709294401 - 3 * kDay - 17, "Bob", "bob@x.org"});
  const std::string key = ProjectId::derive(dir)->key;
  t::StoredGraph graph(std::string_view{}, key);
  graph.exec(t::file_nodes({"a.txt"}));
  // Returns the complete answer as text, so the comparison covers each field and its order. The
  // two calls run at different real moments and agree because they share the pinned instant.
  const auto ask = [&] {
    auto answer = query_ownership(graph.open(), graph.address(), dir.string(), HistoryOptions{}, "a.txt");
    EXPECT_TRUE(answer) << display(answer.error());
    return answer ? json::write(*answer) : std::string();
  };
  const std::string first = ask();
  EXPECT_NE(first.find("\"mined_at\":\"2024-03-01T12:00:01Z\""), std::string::npos) << first;
  EXPECT_EQ(ask(), first);
}

}  // namespace
}  // namespace ostrel::history
