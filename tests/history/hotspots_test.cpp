// A repository built commit by commit with fixed dates, mined for real, and
// hotspot reports over hand-made passes.
#include "history/hotspots.h"

#include <gtest/gtest.h>

#include "history/jobs.h"
#include "repo/project_id.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"

namespace ostrel::history {
namespace {

namespace t = ostrel::testing;
namespace fs = std::filesystem;
constexpr int64_t kDay = 86400;

// Oldest first:
//   180 days ago  Ann   adds a/x.txt, keep.txt, gone.txt
//    90 days ago  Ann   edits a/x.txt
//    90 days ago  a bot edits keep.txt
//    30 days ago  Bob   touches keep.txt and adds three files (bulk at threshold 3)
//    10 days ago  Bob   renames a/x.txt to b/x.txt and deletes gone.txt
//   tomorrow      ANN@X.ORG edits b/x.txt
class FixtureRepo {
 public:
  FixtureRepo() {
    // Dates are set relative to the current clock because mining measures age against it; fixed
    // dates would make every expected heat drift from day to day.
    const int64_t now = detail::now_seconds();
    const auto& dir = repo_.path();
    t::init_repo(dir);
    write("a/x.txt", "x1\n");
    write("keep.txt", "k1\n");
    write("gone.txt", "g1\n");
    // This commit touches three files, exactly the bulk threshold the tests use, and must still
    // count: only more than the threshold is bulk.
    t::commit_all_at(dir, "add files", {now - 180 * kDay, "Ann", "ann@x.org"});
    write("a/x.txt", "x1\nx2\n");
    t::commit_all_at(dir, "edit x", {now - 90 * kDay, "Ann", "ann@x.org"});
    write("keep.txt", "k1\nk2\n");
    t::commit_all_at(dir, "bump", {now - 90 * kDay, "dependabot[bot]", "49699333+dependabot[bot]@users.noreply.github.com"});
    write("keep.txt", "k1\nk2\nk3\n");
    // Together with keep.txt these make four files, one over the threshold of 3.
    for (const char* f : {"b1", "b2", "b3"}) write(f, f);
    t::commit_all_at(dir, "reformat\tall", {now - 30 * kDay, "Bob", "bob@x.org"});
    // git mv does not create the target directory, so it has to exist first. The content stays the
    // same, which lets git recognize the rename.
    std::filesystem::create_directories(dir / "b");
    t::git(dir, {"mv", "a/x.txt", "b/x.txt"});
    std::filesystem::remove(dir / "gone.txt");
    t::commit_all_at(dir, "move x", {now - 10 * kDay, "Bob", "bob@x.org"});
    write("b/x.txt", "x1\nx2\nx3\n");
    t::commit_all_at(dir, "future edit", {now + kDay, "Ann", " ANN@X.org "});
  }
  const fs::path& path() const { return repo_.path(); }

 private:
  void write(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories((repo_.path() / rel).parent_path());
    t::write_file(repo_.path() / rel, content);
  }
  t::TempDir repo_;
};

// One repository is built for the whole suite and shared by its tests, so a test here must not
// change it.
class Hotspots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The home is created before the repository and deleted after it, so it is in place for every
    // git command that builds or reads the fixture.
    home_ = new t::IsolatedHome();
    repo_ = new FixtureRepo();
  }
  static void TearDownTestSuite() {
    delete repo_;
    delete home_;
  }
  static HistoryOptions options(bool bots = false) {
    return HistoryOptions{.half_life_days = 90, .bulk_commit_file_threshold = 3, .include_bots = bots};
  }
  // Mines the real repository, then ranks with an empty threat model, so the results depend on
  // history alone. Tests that need a model go through query_hotspots instead.
  static Json report(const HistoryOptions& opts, RankBy rank = RankBy::Heat) {
    auto mined = mine(repo_->path(), std::nullopt, opts);
    EXPECT_TRUE(mined) << mined.error().message;
    const security::SecurityIndex none;
    return to_json(hotspots(*mined, ModelJoin::empty(none), opts, rank, std::nullopt, 25, RootSource::Launcher));
  }
  static t::IsolatedHome* home_;
  static FixtureRepo* repo_;
};
t::IsolatedHome* Hotspots::home_ = nullptr;
FixtureRepo* Hotspots::repo_ = nullptr;

TEST_F(Hotspots, HeatsRenamesBotsAndBulkCommitsOfARealHistory) {
  const Json r = report(options());
  // b1, b2 and b3 are absent because only the bulk commit touched them. gone.txt is counted as
  // changed but no longer exists, which leaves two files to return.
  EXPECT_EQ(r["files_changed"], 3);  // b/x.txt, keep.txt, gone.txt
  EXPECT_EQ(r["files_no_longer_present"], 1);
  ASSERT_EQ(r["returned"], 2);
  const Json& x = r["hotspots"][0];
  EXPECT_EQ(x["file"], "b/x.txt");
  EXPECT_EQ(x["heat"], 2.676);  // 0.25 + 0.5 + 0.5^(10/90) + 1.0
  EXPECT_EQ(x["heat_rank"], 1);
  EXPECT_EQ(x["commits"], 4);
  EXPECT_EQ(x["authors"], 2);  // Ann's two spellings of one email are one author
  // Ann made three of the four counted commits and Bob only the rename.
  EXPECT_EQ(x["top_author"], "Ann");
  EXPECT_EQ(x["renamed_from"], Json::array({"a/x.txt"}));
  // Four commits add to the heat but only the three heaviest are shown; the 0.25 from the oldest
  // is left out of the list and still in the sum.
  ASSERT_EQ(x["top_contributions"].size(), 3u);
  EXPECT_EQ(x["top_contributions"][0]["weight"], 1.0);
  EXPECT_EQ(x["top_contributions"][0]["subject"], "future edit");
  EXPECT_EQ(x["top_contributions"][1]["weight"], 0.926);
  EXPECT_EQ(x["top_contributions"][2]["weight"], 0.5);
  // Tomorrow's commit reads as 0 days ago, not -1.
  EXPECT_EQ(x["days_since_last_change"], 0);
  EXPECT_EQ(x["verdict"], "model_silent_here");
  EXPECT_EQ(x["in_graph"], "graph_has_no_files");
  const Json& keep = r["hotspots"][1];
  EXPECT_EQ(keep["file"], "keep.txt");
  EXPECT_EQ(keep["heat"], 0.25);  // the bot's and the bulk commit's edits do not count
  EXPECT_EQ(keep["commits"], 1);
  // The bot's edit 90 days ago and the bulk one 30 days ago do not move this date either; the last
  // counted change is the first commit.
  EXPECT_EQ(keep["days_since_last_change"], 180);
  EXPECT_EQ(r["by_verdict"], (Json{{"model_silent_here", 2}}));
  EXPECT_TRUE(r.contains("model_note"));
  EXPECT_FALSE(r.contains("path_note"));

  const Json& h = r["history"];
  EXPECT_EQ(h["commits_read"], 6);
  // The six commits read split into four counted, one by a bot and one bulk.
  EXPECT_EQ(h["commits_counted"], 4);
  EXPECT_EQ(h["bot_commits_excluded"], 1);
  EXPECT_EQ(h["bulk_commits_excluded"], 1);
  EXPECT_EQ(h["renames_followed"], 1);
  EXPECT_EQ(h["truncated_by_window"], false);
  ASSERT_EQ(h["excluded_authors"].size(), 1u);
  EXPECT_EQ(h["excluded_authors"][0]["rule"], "github_app_suffix");
  ASSERT_EQ(h["bulk_commits"].size(), 1u);
  EXPECT_EQ(h["bulk_commits"][0]["files"], 4);
  // The commit was made with a tab in its subject, and the report drops that character.
  EXPECT_EQ(h["bulk_commits"][0]["subject"], "reformatall");
  EXPECT_EQ(r["scoring"]["excludes"].size(), 4u);
}

TEST_F(Hotspots, BotsCountWhenIncludedButBulkCommitsNever) {
  const Json r = report(options(true));
  const Json& keep = r["hotspots"][1];
  EXPECT_EQ(keep["file"], "keep.txt");
  // The first commit gives 0.25 and the bot's edit, one half-life old, gives 0.5. If the bulk
  // commit counted it would add about 0.79 more.
  EXPECT_EQ(keep["heat"], 0.75);
  EXPECT_EQ(keep["commits"], 2);
  EXPECT_EQ(r["history"]["bot_commits_excluded"], 0);
  EXPECT_FALSE(r["history"].contains("excluded_authors"));
}

TEST_F(Hotspots, AWindowLeavesOlderCommitsOutAndSaysSo) {
  HistoryOptions opts = options();
  opts.window_days = 100;
  const Json r = report(opts);
  EXPECT_EQ(r["history"]["commits_read"], 5);
  EXPECT_EQ(r["history"]["truncated_by_window"], true);
  // The 180-day-old commit falls outside the 100 days, which takes its 0.25 off the full 2.676.
  EXPECT_EQ(r["hotspots"][0]["heat"], 2.426);
  EXPECT_EQ(r["returned"], 1);  // keep.txt's only counted edit is outside the window
}

TEST_F(Hotspots, OneFilesHistoryFollowsItsRename) {
  HistoryOptions opts = options();
  // With 0 the 180-day-old commit is still found, so this sets no age limit.
  opts.window_days = 0;
  auto mined = mine(repo_->path(), std::string("./b/x.txt"), opts);
  ASSERT_TRUE(mined) << mined.error().message;
  EXPECT_EQ(mined->commits.size(), 4u);
  // The leading "./" is dropped, and commits made while the file was a/x.txt are reported under
  // its present name. Other files in the same commits are not listed.
  for (const auto& c : mined->commits) EXPECT_EQ(c.paths, std::vector<std::string>{"b/x.txt"});
  // A path that begins with a dash looks like a git option and is refused with its own error kind.
  auto refused = mine(repo_->path(), std::string("-p"), opts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HistoryError::Kind::Pathspec);
}

TEST_F(Hotspots, TheToolJobJoinsTheThreatModelAndNamesTheCheckout) {
  // The graph is stored under the key derived from the checkout, so the two belong to the same
  // project.
  const std::string key = ProjectId::derive(repo_->path())->key;
  t::StoredGraph graph(std::string_view{}, key);
  // other.txt is in the graph but has no history, so only two paths match. keep.txt carries both a
  // confirmed exploit and an acceptance of the same threat.
  graph.exec(t::file_nodes({"b/x.txt", "keep.txt", "other.txt"}) +
             "INSERT INTO annotations (id, file_path, line, verb, annotation_json) VALUES "
             "('1', 'b/x.txt', 3, 'exposes', '{\"threat\":\"#T1\"}'),"
             "('2', 'keep.txt', 1, 'confirmed', '{\"threat\":\"T2\"}'),"
             "('3', 'keep.txt', 2, 'accepts', '{\"threat\":\"T2\",\"threat_name\":\"Leak\"}');");
  HotspotsQuery query{options(), RankBy::Security, std::nullopt, 25};
  auto answer = query_hotspots(graph.open(), graph.address(), repo_->path().string(), query);
  ASSERT_TRUE(answer) << display(answer.error());
  const Json& r = *answer;
  ASSERT_EQ(r["returned"], 2);
  EXPECT_EQ(r["hotspots"][0]["file"], "keep.txt");  // a confirmed exploit outranks heat
  EXPECT_EQ(r["hotspots"][0]["verdict"], "changes_confirmed_exploit");
  // Sorting by security does not renumber heat: keep.txt comes first with 0.25 and still shows
  // rank 2 behind b/x.txt.
  EXPECT_EQ(r["hotspots"][0]["heat_rank"], 2);
  // No threat T2 is declared, so the register names it by its reference;
  // the graph records expiry and this acceptance sets none: perpetual.
  EXPECT_EQ(r["hotspots"][0]["acceptances"][0]["threat_name"], "T2");
  EXPECT_EQ(r["hotspots"][0]["acceptances"][0]["status"], "perpetual");
  EXPECT_EQ(r["hotspots"][1]["verdict"], "changes_open_exposure");
  EXPECT_EQ(r["hotspots"][1]["security"]["open_exposures"], 1);
  EXPECT_EQ(r["hotspots"][1]["in_graph"], "indexed");
  EXPECT_EQ(r["annotations_indexed"], 3);
  EXPECT_EQ(r["paths_matched_in_graph"], 2);
  EXPECT_FALSE(r.contains("model_note"));
  EXPECT_EQ(r["checkout"]["source"], "launcher");
  EXPECT_EQ(r["checkout"]["project_hash"], key);
  EXPECT_EQ(r["checkout"]["checkout_matches_graph_tree"], nullptr);

  // The filter word is read without regard to case or outer blanks.
  query.filter = parse_verdict_filter(" Exposure ");
  auto filtered = query_hotspots(graph.open(), graph.address(), repo_->path().string(), query);
  ASSERT_TRUE(filtered);
  ASSERT_EQ((*filtered)["returned"], 1);
  EXPECT_EQ((*filtered)["hotspots"][0]["heat_rank"], 1);
  // Verdicts are tallied before the filter applies, so both still appear although one file is
  // returned.
  EXPECT_EQ((*filtered)["by_verdict"].size(), 2u);

  auto elsewhere = queries::open_ostrel(GraphAddress{"0123456789abcdef", std::nullopt});
  ASSERT_FALSE(elsewhere);  // no graph under that key
}

TEST_F(Hotspots, WithoutACheckoutTheGraphsRecordedRootIsMinedOrRefused) {
  const std::string key = ProjectId::derive(repo_->path())->key;
  t::StoredGraph graph(std::string_view{}, key);
  HotspotsQuery query{options(), RankBy::Heat, std::nullopt, 25};
  // With no checkout given, the root has to come from the graph, and no index_state row exists
  // yet. The query must be refused as a parameter error rather than return an empty report.
  auto none = query_hotspots(graph.open(), graph.address(), std::nullopt, query);
  ASSERT_FALSE(none);
  ASSERT_TRUE(std::holds_alternative<QueryError::InvalidParameters>(none.error().v));
  EXPECT_EQ(std::get<QueryError::InvalidParameters>(none.error().v).text.rfind("this graph records no checkout", 0), 0u);
  // Once a root is recorded, the same query mines that directory and names the graph as its
  // source.
  graph.exec("INSERT INTO index_state (id, root_path) VALUES ('s', " + t::sql_text(repo_->path().string()) + ");");
  auto recorded = query_hotspots(graph.open(), graph.address(), std::nullopt, query);
  ASSERT_TRUE(recorded) << display(recorded.error());
  EXPECT_EQ((*recorded)["checkout"]["source"], "graph_index_state");
  EXPECT_EQ((*recorded)["root_source"], "graph_index_state");
}

// ---- Reports over hand-made passes ------------------------------------------------

class HandMade : public ::testing::Test {
 protected:
  void commit(int64_t age_days, std::vector<std::string> paths, std::string author = "Ann") {
    CommitRecord c;
    c.sha = "0123456789abcdef" + std::to_string(mined_.commits.size());
    c.time = mined_.mined_at - age_days * kDay;
    c.author_name = author;
    c.author_email = author + "@x.org";
    // The files must exist on disk, since a report leaves out files no longer in the checkout.
    // This runs before paths is moved into the commit below.
    for (const auto& p : paths) t::write_file(dir_.path() / p, "");
    c.paths = std::move(paths);
    mined_.commits.push_back(std::move(c));
  }
  HotspotReport run(RankBy rank, std::optional<std::vector<HotspotVerdict>> filter, uint64_t limit) {
    return hotspots(mined_, ModelJoin::empty(index_), HistoryOptions{}, rank, filter, limit, RootSource::Launcher);
  }
  void SetUp() override {
    mined_.root = dir_.path();
    // A fixed mining time makes each commit's age exact, so heats can be compared without
    // rounding.
    mined_.mined_at = 1'700'000'000;
  }
  t::TempDir dir_;
  Mined mined_;
  security::SecurityIndex index_;
};

TEST_F(HandMade, EqualHeatsGoByPathAndTheLimitStaysWithinBounds) {
  commit(0, {"b", "a", "c"});
  commit(90, {"c"});
  // c scores 1.0 today plus 0.5 from 90 days ago. a and b tie at 1.0 and go by path, although the
  // commit names b first.
  const auto heat = run(RankBy::Heat, std::nullopt, 1000);
  ASSERT_EQ(heat.hotspots.size(), 3u);
  EXPECT_EQ(heat.hotspots[0].file, "c");
  EXPECT_EQ(heat.hotspots[0].heat, 1.5);
  ASSERT_EQ(heat.hotspots[0].top_contributions.size(), 2u);
  EXPECT_EQ(heat.hotspots[0].top_contributions[0].weight, 1.0);
  EXPECT_EQ(heat.hotspots[1].file, "a");
  EXPECT_EQ(heat.hotspots[2].file, "b");
  EXPECT_EQ(heat.hotspots[2].heat_rank, 3u);
  // A limit of 0 is raised to 1.
  EXPECT_EQ(run(RankBy::Heat, std::nullopt, 0).hotspots.size(), 1u);
  // No file has this verdict without a threat model, so the filter leaves an empty list, not an
  // error.
  EXPECT_EQ(run(RankBy::Heat, std::vector<HotspotVerdict>{HotspotVerdict::ChangesOpenExposure}, 5).hotspots.size(),
            0u);
}

TEST(RecencyWeight, HalvesEveryHalfLifeAndNeverExceedsOne) {
  // The commit is dated after the first argument, the current time; without the cap its weight
  // would rise above 1.
  EXPECT_EQ(recency_weight(1000, 5000, 90), 1.0);
  EXPECT_EQ(recency_weight(90 * kDay, 0, 90), 0.5);
  EXPECT_EQ(recency_weight(180 * kDay, 0, 90), 0.25);
  EXPECT_EQ(round3(0.0005), 0.001);
}

}  // namespace
}  // namespace ostrel::history

namespace ostrel::history {
namespace {

TEST(RunLog, GitFailuresAreGitErrorsWithTheirMessage) {
  t::IsolatedHome home;
  t::TempDir not_a_repo;
  auto mined = mine(not_a_repo.path(), std::nullopt, HistoryOptions{});
  ASSERT_FALSE(mined);
  EXPECT_EQ(mined.error().kind, HistoryError::Kind::Git);
  // Searching from position 0 only makes this a starts-with test. What git itself says follows the
  // prefix and is not pinned, as its wording may vary.
  EXPECT_EQ(mined.error().message.rfind("git log failed in '" + not_a_repo.path().string() + "': ", 0), 0u);
  // Only the variant alternative is compared, so the error text plays no part.
  EXPECT_EQ(to_query_error(mined.error()).v.index(), QueryError{QueryError::QueryFailed{}}.v.index());

  t::FakeGit silent("exit 3");
  auto quiet = run_log(not_a_repo.path(), {"log"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().message, "git log failed in '" + not_a_repo.path().string() + "': no message");
}

TEST(RunLog, APathReachesGitLiterallyAfterTheOptions) {
  t::IsolatedHome home;
  t::TempDir repo;
  t::init_repo(repo.path());
  t::commit_all(repo.path(), "one");
  // The log sits beside the repository, not inside it, so it does not show up as a file of the
  // work tree. The temporary directory does not cover it, which is why the test removes it at the
  // end.
  const fs::path log = repo.path() / ".." / (repo.path().filename().string() + ".args");
  // The script writes each argument on its own line and then hands over to the real git. It is
  // installed after the commit is made, so setup commands are not logged.
  t::FakeGit logging("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done; exec \"$REAL_GIT\" \"$@\"");
  auto mined = mine(repo.path(), std::string("*.txt"), HistoryOptions{});
  ASSERT_TRUE(mined) << mined.error().message;
  const std::string args = t::read_file(log);
  // The double dash ends the options, and the literal marker makes git take the star as a
  // character of the file name; otherwise "*.txt" would match every text file.
  EXPECT_NE(args.find("--follow\n--\n:(literal)*.txt\n"), std::string::npos) << args;
  // These two flags keep git from running text conversion filters and external diff programs that
  // a user's setup may name.
  EXPECT_NE(args.find("--no-textconv\n"), std::string::npos);
  EXPECT_NE(args.find("--no-ext-diff\n"), std::string::npos);
  fs::remove(log);
}

}  // namespace
}  // namespace ostrel::history
