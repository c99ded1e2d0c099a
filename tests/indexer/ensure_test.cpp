/*
 * Exercises ensure_graph, which decides whether the stored graph of a checkout is reused, rebuilt
 * or refused. The EnsureTest fixture commits a small repository and derives the key and tree id
 * that name its graph file; ensure() then runs one mode with a builder that counts its calls, and
 * the tests compare the outcome, its caveat and builds_. Auto builds when the graph is missing,
 * stale or of an older format. Reuse returns a stale graph with a caveat and fails when there is
 * none or its format is older. The closing tests take the staleness check and the environment
 * settings on their own.
 */
#include "indexer/ensure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "repo/git_cmd.h"
#include "store/loader.h"
#include "store/root_memo.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "support/project_build.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::IsolatedHome;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A checkout with one commit, an isolated home and an empty graph store.
class EnsureTest : public ::testing::Test {
 protected:
  // The commit comes before detect_tree_id because a repository without one has no HEAD tree.
  // tree_ and key_ are taken once, here: a test that commits again must refresh tree_ before it
  // relies on tree_db().
  EnsureTest() : store_env_("TARVIK_OSTREL_DIR", store_.path().string()) {
    testing::init_repo(repo_.path());
    write_file(repo_ / "main.go", "package main\n\nfunc main() {}\n");
    testing::commit_all(repo_.path());
    tree_ = loader::detect_tree_id(repo_.path()).value();
    key_ = loader::project_id_for_path(repo_.path())->key;
  }

  // The real pipeline, counted, with its configuration kept and failures
  // injected on demand.
  indexer::GraphBuilder counting_builder() {
    // The call is counted before the injected failure, so a failed build counts too. The lambda
    // holds this, so the builder must not outlive the fixture.
    return [this](const fs::path& root, const std::string& key, const ProjectId& project, const OstrelConfig& config,
                  const BuildProgressFn& progress) -> Expected<BuildStats, OstrelError> {
      ++builds_;
      if (fail_builds_) return unexpected(OstrelError::io("disk full"));
      return indexer::pipeline_builder()(root, key, project, config, progress);
    };
  }

  // Replaces whatever file is at db by a graph whose index_state row names this checkout. A
  // missing tree is stored as NULL, not as an empty text. The index time is fixed, so that a test
  // can set a later one against it.
  void write_graph(const fs::path& db, const std::optional<std::string>& tree, int dirty = 0) {
    std::error_code ec;
    fs::remove(db, ec);
    testing::create_graph(db, "INSERT INTO index_state (id, root_path, git_tree, has_uncommitted_changes, "
                              "last_indexed_at) VALUES ('" + key_ + "', '" + repo_.path().string() + "', " +
                                  (tree ? "'" + *tree + "'" : "NULL") + ", " + std::to_string(dirty) +
                                  ", '2024-01-01 00:00:00')");
  }

  // Runs one mode on the fixture's checkout with the counting builder, so builds_ tells afterwards
  // whether a build really took place.
  Expected<EnsureOutcome, EnsureError> ensure(EnsureMode mode, std::optional<std::string> explicit_id = {}) {
    EnsureOptions options;
    options.mode = mode;
    options.explicit_id = std::move(explicit_id);
    return indexer::ensure_graph(repo_.path(), std::move(options), counting_builder());
  }

  // Computed at each call, so the path follows tree_ when a test changes it. bare_db() below
  // carries the key alone, without a tree.
  fs::path tree_db() const { return loader::get_ostrel_db_path_for_key(key_, tree_).value(); }
  fs::path bare_db() const { return loader::get_ostrel_db_path(key_).value(); }

  // The order of these members matters. They are initialised from top to bottom, so store_ exists
  // when store_env_ takes its path, and destroyed in reverse, so the variable is restored before
  // the directory goes.
  IsolatedHome home_;
  TempDir store_;
  ScopedEnv store_env_;
  // No value means unset, so pruning is on in these tests whatever the environment of the test run
  // says. A test that wants it off sets the variable in a scope of its own.
  ScopedEnv no_prune_{"TARVIK_OSTREL_NO_AUTOPRUNE", std::nullopt};
  TempDir repo_;
  std::string tree_;
  std::string key_;
  int builds_ = 0;
  bool fail_builds_ = false;
};

TEST_F(EnsureTest, NoGraphAutoBuildsAndTheNextRunReuses) {
  auto built = ensure(EnsureMode::Auto);
  ASSERT_TRUE(built) << message(built.error());
  EXPECT_TRUE(built->was_built);
  EXPECT_TRUE(built->stats.has_value());
  // After an automatic build the caveat holds the reason the old state would not do. The forced
  // build further down has no caveat.
  EXPECT_EQ(built->caveat, "Ostrel database does not exist");
  EXPECT_EQ(built->db_path, tree_db());
  EXPECT_EQ(built->project_hash, key_);
  EXPECT_EQ(built->identity_kind, ProjectIdKind::GitRoot);
  EXPECT_EQ(built->branch, "main");
  EXPECT_EQ(built->tree, tree_);

  EXPECT_EQ(built->currency, Currency::current());

  auto reused = ensure(EnsureMode::Auto);
  ASSERT_TRUE(reused);
  EXPECT_FALSE(reused->was_built);
  EXPECT_FALSE(reused->stats.has_value());
  EXPECT_EQ(reused->caveat, std::nullopt);
  EXPECT_EQ(reused->currency, Currency::current());
  EXPECT_EQ(reused->db_path, tree_db());
  EXPECT_EQ(builds_, 1);

  // Nothing has changed since the reuse, yet Build runs the builder again: builds_ goes from 1 to
  // 2.
  auto forced = ensure(EnsureMode::Build);
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->was_built);
  EXPECT_EQ(forced->caveat, std::nullopt);
  EXPECT_EQ(builds_, 2);
}

// Without a remote the identity is the root commits: a build walks the
// history for them at most once (and not at all when the store remembers
// HEAD's commit), a reuse not at all.
TEST_F(EnsureTest, RootCommitsAreWalkedAtMostOncePerBuildAndNeverOnAReuse) {
  // Starts without remembered root commits, so the first build has to walk. Removing a file that
  // does not exist is no error.
  fs::remove(store_ / std::string(root_memo::kFileName));
  // The counter covers the whole process and has already moved, so the lambda keeps its value at
  // this point and reports the difference.
  const auto walks = [before = project_id::detail::root_walks()] { return project_id::detail::root_walks() - before; };
  ASSERT_TRUE(ensure(EnsureMode::Build));
  EXPECT_EQ(walks(), 1u);
  ASSERT_TRUE(ensure(EnsureMode::Auto));
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(walks(), 1u);
  // HEAD is still the same commit, so this build finds its root commits in the memo and the count
  // stays at 1.
  ASSERT_TRUE(ensure(EnsureMode::Build));
  EXPECT_EQ(walks(), 1u);
  write_file(repo_ / "other.go", "package main\n");
  testing::commit_all(repo_.path());
  ASSERT_TRUE(ensure(EnsureMode::Auto));  // a new HEAD commit: built, walked once
  EXPECT_EQ(builds_, 3);
  EXPECT_EQ(walks(), 2u);
}

// A shallow clone's ancestry is not what its commits record, so the memo
// never serves it: each run walks, but a build only once (the pipeline
// records the identity the ensure step derived), and the graph still holds
// that identity.
TEST_F(EnsureTest, AShallowCloneIsWalkedOncePerBuild) {
  // A second commit gives the clone something to cut off: at depth 1, a history of one commit
  // would be complete.
  write_file(repo_ / "more.go", "package main\n\nfunc more() {}\n");
  testing::commit_all(repo_.path());
  TempDir clones;
  const fs::path shallow = clones / "shallow";
  testing::git(clones.path(), {"clone", "-q", "--depth", "1", "file://" + repo_.path().string(), shallow.string()});
  // The clone's origin would otherwise supply the identity, and the root commits would not be
  // needed.
  testing::git(shallow, {"remote", "remove", "origin"});
  const auto walks = [before = project_id::detail::root_walks()] { return project_id::detail::root_walks() - before; };
  EnsureOptions options;
  options.mode = EnsureMode::Build;
  auto built = indexer::ensure_graph(shallow, options, counting_builder());
  ASSERT_TRUE(built) << message(built.error());
  EXPECT_TRUE(built->was_built);
  EXPECT_EQ(built->identity_kind, ProjectIdKind::GitRoot);
  EXPECT_EQ(walks(), 1u);
  EXPECT_EQ(testing::query_rows(built->db_path, "SELECT id_scheme, project_identity FROM index_state"),
            "git-root|" + built->identity);
}

// The cases build on one another. The rebuild at the end of the first takes extra.go into the
// graph, so after main.go is edited the total is again 1 and not 2. Reuse has to run before Auto,
// as the rebuild removes the difference that Reuse is to report.
TEST_F(EnsureTest, AutoRebuildsAMovedCheckoutAndReuseKeepsItWithTheCurrencyCaveat) {
  ASSERT_TRUE(ensure(EnsureMode::Auto));
  struct Case {
    std::string what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"untracked source file", [&] { write_file(repo_ / "extra.go", "package main\n\nfunc extra() {}\n"); }},
      {"tracked file edited", [&] { write_file(repo_ / "main.go", "package main\n\nfunc main() { run() }\n"); }},
  };
  for (const auto& c : cases) {
    c.change();
    auto reused = ensure(EnsureMode::Reuse);
    ASSERT_TRUE(reused) << c.what;
    EXPECT_FALSE(reused->was_built) << c.what;
    ASSERT_TRUE(reused->currency.has_value()) << c.what;
    EXPECT_EQ(reused->currency->state, Currency::State::Diverged) << c.what;
    EXPECT_EQ(reused->currency->total, 1u) << c.what;
    EXPECT_EQ(reused->caveat, reused->currency->describe()) << c.what;

    const int builds = builds_;
    auto rebuilt = ensure(EnsureMode::Auto);
    ASSERT_TRUE(rebuilt) << c.what;
    EXPECT_TRUE(rebuilt->was_built) << c.what;
    EXPECT_EQ(builds_, builds + 1) << c.what;
    EXPECT_EQ(rebuilt->caveat, "working tree has moved away from the indexed content in 1 file(s); rebuilding")
        << c.what;
    EXPECT_EQ(rebuilt->currency, Currency::current()) << c.what;
  }

  // A graph recorded at another checkout of the project is reused all the same.
  testing::run_sql(tree_db(), "UPDATE index_state SET root_path = '/elsewhere'");
  auto elsewhere = ensure(EnsureMode::Reuse);
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->was_built);
}

TEST_F(EnsureTest, AReuseReportsTheStoredRows) {
  write_file(repo_ / "more.go", "package main\n\nfunc a() {}\n\nfunc b() { a() }\n");
  testing::commit_all(repo_.path());
  tree_ = loader::detect_tree_id(repo_.path()).value();
  auto built = ensure(EnsureMode::Build);
  ASSERT_TRUE(built);
  // A build reports its stats, and the stored counts are filled for a reuse alone.
  EXPECT_FALSE(built->stored.has_value());
  // Counted straight from the tables, so the reported numbers are held against the file itself and
  // not against what the build claimed.
  const std::string rows = testing::query_rows(
      built->db_path, "SELECT (SELECT COUNT(*) FROM graph_nodes), (SELECT COUNT(*) FROM graph_edges)");
  for (const EnsureMode mode : {EnsureMode::Auto, EnsureMode::Reuse}) {
    auto reused = ensure(mode);
    ASSERT_TRUE(reused);
    EXPECT_FALSE(reused->was_built);
    ASSERT_TRUE(reused->stored.has_value());
    EXPECT_EQ(std::to_string(reused->stored->nodes) + "|" + std::to_string(reused->stored->edges), rows);
    // Keeps the comparison above from passing on two zeros.
    EXPECT_GT(reused->stored->edges, 0u);
    // The two files are main.go from the fixture and more.go.
    EXPECT_EQ(reused->stored->files, 2u);
    EXPECT_EQ(reused->stored->annotations, 0u);
  }
}

// A filter driver named in a submodule's own configuration: neither the
// build nor the currency check may run it.
TEST_F(EnsureTest, SubmoduleFilterDriversNeverRun) {
  // The upstream repository ties *.py to the filter "mark" through its attributes, but attributes
  // name a driver without defining it. The command is set further down, in the configuration git
  // keeps for the submodule under .git/modules/sub.
  TempDir upstream;
  testing::init_repo(upstream.path());
  write_file(upstream / "lib.py", "def f():\n    pass\n");
  write_file(upstream / ".gitattributes", "*.py filter=mark\n");
  testing::commit_all(upstream.path());
  // Git refuses the file transport for submodules by default, so this one command allows it.
  testing::git(repo_.path(),
               {"-c", "protocol.file.allow=always", "submodule", "add", upstream.path().string(), "sub"});
  testing::commit_all(repo_.path());
  // The driver leaves this file behind when it runs. Its cat passes the content through unchanged,
  // so a run would show in the marker and not as an edit.
  const fs::path marker = home_.home() / "filter-ran";
  testing::git(repo_.path(), {"config", "-f", ".git/modules/sub/config", "filter.mark.clean",
                              "touch '" + marker.string() + "'; cat"});
  // New modification time, same bytes: git must look at the content again.
  const fs::path lib = repo_ / "sub/lib.py";
  // Repeated before each step, because git may store the new time in its index once it has looked
  // and would then skip the content the next time.
  const auto touch_lib = [&] { fs::last_write_time(lib, fs::last_write_time(lib) + std::chrono::hours(1)); };
  touch_lib();

  ASSERT_TRUE(ensure(EnsureMode::Build));
  touch_lib();
  auto checked = ensure(EnsureMode::Auto);
  ASSERT_TRUE(checked);
  // A changed modification time alone does not count as a moved checkout.
  EXPECT_FALSE(checked->was_built);
  EXPECT_FALSE(fs::exists(marker));

  // The fixture is sound: a plain status does run the driver.
  touch_lib();
  testing::git(repo_.path(), {"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(EnsureTest, NoGraphReuseFailsAndWritesNothing) {
  auto refused = ensure(EnsureMode::Reuse);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<ReuseMissing>(refused.error()));
  EXPECT_EQ(message(refused.error()),
            "No Ostrel for project hash '" + key_ +
                "' and mode=Reuse forbids building. Build one first, restore the graph cache, or use mode=Auto.");
  EXPECT_EQ(builds_, 0);
  // No graph, and no memo of the checkout's root commits either: a refused
  // reuse records nothing.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(store_.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{});
}

TEST_F(EnsureTest, OlderFormatsRebuildUnderAutoAndAreRefusedUnderReuse) {
  // The row names the current tree, which leaves the format version set on the next line as the
  // one thing wrong with this graph.
  write_graph(tree_db(), tree_);
  testing::run_sql(tree_db(), "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (9)");
  auto refused = ensure(EnsureMode::Reuse);
  ASSERT_FALSE(refused);
  const auto* old = std::get_if<ReuseOldFormat>(&refused.error());
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->found, 9u);
  EXPECT_EQ(old->expected, 10u);
  EXPECT_THAT(message(refused.error()), HasSubstr("(graph format v9, this build expects v10)"));

  auto rebuilt = ensure(EnsureMode::Auto);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(rebuilt->was_built);
  EXPECT_EQ(rebuilt->caveat,
            "graph format v9 predates v10 (node ids changed from absolute to repo-relative); rebuilding");

  // A file that is no SQLite database reads as version 0.
  write_file(tree_db(), "not a database at all, just text");
  // The rebuilt graph has just been overwritten with text. Reuse refuses it like an old format and
  // not as a missing graph.
  auto garbage = ensure(EnsureMode::Reuse);
  ASSERT_FALSE(garbage);
  ASSERT_TRUE(std::holds_alternative<ReuseOldFormat>(garbage.error()));
  EXPECT_EQ(std::get<ReuseOldFormat>(garbage.error()).found, 0u);
}

TEST_F(EnsureTest, TreeMismatchRebuildsUnderAutoAndIsReusedWithItsCaveatUnderReuse) {
  // The file name carries the current tree but its row records another, so the mismatch is found
  // from the row and not from the name.
  write_graph(tree_db(), std::string(40, 'a'));
  // Both ids are cut to eight characters: the forty a's appear as "aaaaaaaa".
  const std::string caveat = "Tree mismatch: Ostrel built from tree aaaaaaaa, working tree at " + tree_.substr(0, 8);
  auto reused = ensure(EnsureMode::Reuse);
  ASSERT_TRUE(reused);
  EXPECT_FALSE(reused->was_built);
  EXPECT_EQ(reused->caveat, caveat);

  auto rebuilt = ensure(EnsureMode::Auto);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(rebuilt->was_built);
  EXPECT_EQ(rebuilt->caveat, caveat);
}

TEST_F(EnsureTest, OnlyTheBareFileOfAKnownTree) {
  // With the tree known, the graph is looked for under the tree's own name first. Reuse falls back
  // to the bare file but keeps the caveat that the expected one is missing, whereas Auto does not
  // settle for it and builds the tree's file.
  write_graph(bare_db(), tree_);
  auto reused = ensure(EnsureMode::Reuse);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->db_path, bare_db());
  EXPECT_EQ(reused->caveat, "Ostrel database does not exist");

  auto built = ensure(EnsureMode::Auto);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->was_built);
  EXPECT_EQ(built->db_path, tree_db());
}

TEST_F(EnsureTest, ExplicitKeyReplacesTheDerivedOne) {
  // The given key takes the place of the derived one in the hash, the identity and the file name.
  // The kind stays GitRoot and the tree is still detected from the checkout.
  auto built = ensure(EnsureMode::Auto, "fedcba9876543210");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->project_hash, "fedcba9876543210");
  EXPECT_EQ(built->identity, "explicit:fedcba9876543210");
  EXPECT_EQ(built->identity_kind, ProjectIdKind::GitRoot);
  EXPECT_EQ(built->db_path.filename(), "fedcba9876543210_t" + tree_ + ".db");
}

TEST_F(EnsureTest, FailedBuildIsBuildFailed) {
  // The builder's own error text has to survive: the message is "Ostrel build failed: " followed
  // by "IO error: disk full".
  fail_builds_ = true;
  auto failed = ensure(EnsureMode::Auto);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(std::holds_alternative<BuildFailed>(failed.error()));
  EXPECT_EQ(message(failed.error()), "Ostrel build failed: IO error: disk full");
}

TEST_F(EnsureTest, PrunesOtherGraphsUnlessSwitchedOff) {
  const fs::path stale = store_ / "1111111111111111.db";
  testing::create_graph(stale);
  testing::run_sql(stale, "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (9)");
  // Sets access and modification time back by 3 * 86400 = 259200 seconds. That is well below the
  // default limit of 30 days, so age is not what removes the file.
  const struct timespec old[2] = {{::time(nullptr) - 3 * 86400, 0}, {::time(nullptr) - 3 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);
  {
    // The empty value already switches pruning off. Leaving the scope restores the unset variable,
    // so the second run prunes.
    ScopedEnv off("TARVIK_OSTREL_NO_AUTOPRUNE", "");
    ASSERT_TRUE(ensure(EnsureMode::Auto));
    EXPECT_TRUE(fs::exists(stale));
  }
  // Both limits off: the rule on other formats still applies; the graph
  // just reused is never removed.
  ScopedEnv age("TARVIK_OSTREL_MAX_AGE_DAYS", "0");
  ScopedEnv size("TARVIK_OSTREL_MAX_SIZE_MB", "0");
  // This run reuses the graph built above, so pruning is not tied to a build.
  ASSERT_TRUE(ensure(EnsureMode::Auto));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(tree_db()));
}

// A build killed mid-way leaves its temporary file; the next run removes
// it once its process is gone, and never one whose process still runs.
TEST_F(EnsureTest, TemporaryFilesOfDeadBuildsAreRemoved) {
  // Yields the id of a process that has ended. Without waitpid the child would remain as a zombie
  // and its id would still be in use. _exit leaves out the exit handlers and the buffered output
  // copied from the test process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string graph_name = tree_db().filename().string();
  const auto temporary = [&](pid_t pid, const char* rest) {
    return store_ / (graph_name + ".tmp-" + std::to_string(pid) + rest);
  };
  // Four names that differ in one respect at a time: a process that is gone, this running process,
  // this process with a file two days old, and a dead process whose file does not belong to a
  // graph. The first and the third are to be removed.
  const fs::path dead = temporary(child, "-0-0badcafe");
  const fs::path live = temporary(::getpid(), "-0-0badcafe");
  const fs::path abandoned = temporary(::getpid(), "-1-0badcafe");
  // The name before ".tmp-" is not that of a graph, so the file stays although its process is
  // gone.
  const fs::path foreign = store_ / ("notes.db.tmp-" + std::to_string(child) + "-0-0badcafe");
  for (const auto& file : {dead, live, abandoned, foreign}) write_file(file, "half a graph");
  // SQLite keeps its rollback journal beside the database under this suffix, and it has to go
  // together with its file.
  write_file(dead.native() + "-journal", "its journal");
  const struct timespec two_days_ago[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
  // Backdated after writing, since the write sets the current time. Two days are enough for a
  // running process id to protect the file no longer.
  ASSERT_EQ(::utimensat(AT_FDCWD, abandoned.c_str(), two_days_ago, 0), 0);

  // Pruning switched off does not keep them.
  ScopedEnv off("TARVIK_OSTREL_NO_AUTOPRUNE", "");
  ASSERT_TRUE(ensure(EnsureMode::Auto));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(dead.native() + "-journal"));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(tree_db()));
}

// Adds nothing to ProjectBuildTest; a type of its own gives the tests their suite name.
class EnsureBuild : public testing::ProjectBuildTest {};

// The real builder: a build that died (its process gone) left a half
// written temporary graph beside the graph; the next build removes it
// before it writes its own and keeps the file of a build still running
// (this process). Neither is taken for the graph.
TEST_F(EnsureBuild, NextBuildRemovesTheTemporaryFileOfADeadBuild) {
  write_file(project() / "main.py", "def main():\n    return 1\n");
  // This first build serves to learn the path of the graph, from which the temporary names are
  // made.
  const fs::path db = build_project();
  ASSERT_FALSE(db.empty());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const auto temporary = [&](pid_t pid) {
    return fs::path(db.native() + ".tmp-" + std::to_string(pid) + "-0-0badcafe");
  };
  const fs::path dead = temporary(child);
  const fs::path live = temporary(::getpid());
  for (const auto& file : {dead, live}) write_file(file, "half a graph");
  write_file(dead.native() + "-journal", "its journal");
  // With the graph gone, the second build has to write a new one, and the query at the end cannot
  // be answered from the old file.
  fs::remove(db);

  EXPECT_EQ(build_project(), db);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(dead.native() + "-journal"));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(testing::query_rows(db, "SELECT name FROM graph_nodes WHERE name = 'main'"), "main");
}

// A git that never answers holds a build no longer than one wait for git
// in all, across the threads the build starts: the commands running when
// it is spent are stopped, none after them starts, and the build says so.
TEST_F(EnsureTest, ABuildWaitsForGitNoLongerThanOneWaitInAll) {
  // Declared in the test body, so the fixture's constructor has already made its commit with a git
  // that answers.
  const testing::FakeGit stuck("exec sleep 1000");
  ostrel::detail::set_git_wait_limit(std::chrono::milliseconds(300));
  // Both counters run for the whole process, so the checks below compare with their values before
  // the build.
  const uint64_t runs = ostrel::detail::git_runs();
  const uint64_t refused = ostrel::detail::git_refusals();
  auto built = ensure(EnsureMode::Build);
  // The limit is global and is lifted before the first assertion: a failing ASSERT returns at once
  // and would leave it set for later tests.
  ostrel::detail::set_git_wait_limit(std::nullopt);
  ASSERT_TRUE(built) << message(built.error());
  // Running out of time for git does not fail the build. It shows as a warning and in the count of
  // refused commands.
  EXPECT_EQ(builds_, 1);
  EXPECT_GT(ostrel::detail::git_refusals(), refused);
  // Only the commands started before the first one was stopped ran.
  EXPECT_LE(ostrel::detail::git_runs(), runs + 3);
  EXPECT_THAT(built->warnings, ::testing::Contains(HasSubstr("the git commands of this build or reuse have waited "
                                                             "300 ms in all")));
}

TEST_F(EnsureTest, OutsideGitTheBareFileIsUsed) {
  // A directory of its own, outside the checkout. ensure() is bound to repo_, so ensure_graph is
  // called directly, with default options.
  TempDir plain;
  write_file(plain / "a.py", "def f():\n    pass\n");
  EnsureOptions options;
  auto built = indexer::ensure_graph(plain.path(), std::move(options), counting_builder());
  ASSERT_TRUE(built);
  EXPECT_EQ(built->tree, std::nullopt);
  EXPECT_EQ(built->branch, std::nullopt);
  EXPECT_EQ(built->identity_kind, ProjectIdKind::Path);
  // Without a tree there is nothing to add to the name, so the key alone names the graph file.
  EXPECT_EQ(built->db_path, loader::get_ostrel_db_path(built->project_hash).value());
}

// Puts the store into one state after another and compares the reason given, where no value means
// the graph is current. The setups are lambdas because each has to run after the store has been
// emptied.
TEST_F(EnsureTest, StalenessReasons) {
  const std::string other_tree(40, 'b');
  struct Case {
    std::string what;
    std::function<void()> setup;
    std::optional<std::string> tree;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"missing file", [] {}, tree_, "Ostrel database does not exist"},
      {"no row", [&] { testing::create_graph(tree_db()); }, tree_, "Ostrel has no index_state record"},
      {"current", [&] { write_graph(tree_db(), tree_); }, tree_, std::nullopt},
      {"tree not recorded", [&] { write_graph(tree_db(), std::nullopt); }, tree_,
       "Ostrel was built without recording the indexed tree"},
      {"dirty build of this checkout", [&] { write_graph(tree_db(), tree_, 1); }, tree_, std::nullopt},
      {"dirty build of another checkout",
       [&] {
         // The second argument marks uncommitted changes, as in the case before, where the graph
         // still counts as current. What makes this one stale is the other root path. The NULL
         // branch is reported as "unknown".
         write_graph(tree_db(), tree_, 1);
         testing::run_sql(tree_db(), "UPDATE index_state SET root_path = '/elsewhere', git_branch = NULL");
       },
       tree_, "Ostrel was built from an uncommitted working tree at /elsewhere (branch unknown), which is not "
              "this checkout"},
      {"no tree, no legacy graph", [&] { write_graph(bare_db(), std::nullopt); }, std::nullopt, std::nullopt},
      {"no tree, a later legacy re-index",
       [&] {
         // The row written here says 2024-01-01, and the older store says 2025-06-01, so the
         // project was indexed again after the graph was built.
         write_graph(bare_db(), std::nullopt);
         const fs::path legacy = loader::legacy_home_graph_dir(key_).value();
         fs::create_directories(legacy.parent_path());
         testing::run_sql(legacy, "CREATE TABLE index_metadata (key TEXT, value TEXT); INSERT INTO index_metadata "
                                  "VALUES ('last_indexed_at', '2025-06-01 00:00:00')");
       },
       std::nullopt, "Project re-indexed at 2025-06-01 00:00:00 but Ostrel built at 2024-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    // Clears the graph store but not the home directory, where the last case puts its file. A case
    // added after that one would still find it there.
    for (const auto& entry : fs::directory_iterator(store_.path())) fs::remove(entry.path());
    c.setup();
    EXPECT_EQ(loader::check_ostrel_staleness(key_, c.tree, c.tree, repo_.path()), c.expected) << c.what;
  }
  EXPECT_EQ(loader::legacy_home_graph_dir(key_).value(), home_.home() / ".tarvik/codebase" / (key_ + ".db"));
}

TEST(EnsureEnvironment, UnsignedNumbers) {
  // White space around the number is dropped, including the no-break space and the em space, and a
  // single leading plus is accepted. The largest 64-bit value parses, while one more gives no
  // value instead of wrapping to 0.
  const std::vector<std::pair<std::optional<std::string>, std::optional<uint64_t>>> cases = {
      {std::nullopt, std::nullopt}, {"7", 7},       {" 7 ", 7},          {"+7", 7},
      {"\u00a07\u2003", 7},         {"", std::nullopt}, {"7d", std::nullopt}, {"-1", std::nullopt},
      {"++7", std::nullopt},        {"+", std::nullopt}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    // An unset variable and an empty one are different states here, though both give no number.
    ScopedEnv env("OSTREL_TEST_NUMBER", value);
    EXPECT_EQ(indexer::env_u64("OSTREL_TEST_NUMBER"), expected) << value.value_or("<unset>");
  }
}

TEST(EnsureEnvironment, PrunePolicy) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::string> age, size;
    std::optional<seconds> max_age;
    std::optional<uint64_t> max_bytes;
  };
  // Unset or unreadable values give the defaults of 30 days and 2048 MiB, and "0" lifts a limit.
  // Otherwise days become seconds, 7 * 86400 = 604800, and megabytes become bytes, 2 << 20 =
  // 2097152. A product too large for its type stops at the maximum, so a huge limit cannot wrap
  // round to a small one.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, seconds(30 * 86400), 2048ull << 20},
      {" 7 ", "2", seconds(7 * 86400), 2ull << 20},
      {"0", "0", std::nullopt, std::nullopt},
      {"7d", "", seconds(30 * 86400), 2048ull << 20},
      {"18446744073709551615", "18446744073709551615", seconds::max(), UINT64_MAX},
  };
  for (const auto& c : cases) {
    ScopedEnv age("TARVIK_OSTREL_MAX_AGE_DAYS", c.age);
    ScopedEnv size("TARVIK_OSTREL_MAX_SIZE_MB", c.size);
    const PrunePolicy policy = indexer::prune_policy_from_env();
    EXPECT_EQ(policy.max_age, c.max_age) << c.age.value_or("<unset>");
    EXPECT_EQ(policy.max_bytes, c.max_bytes) << c.size.value_or("<unset>");
  }
  // Pruning is off for a variable that is set to the empty text or "0". Unset leaves it on, and so
  // does a byte that is not valid UTF-8.
  for (const auto& [value, enabled] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"", false}, {"0", false}, {"\xff", true}}) {
    ScopedEnv off("TARVIK_OSTREL_NO_AUTOPRUNE", value);
    EXPECT_EQ(indexer::autoprune_enabled(), enabled) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace ostrel::indexer
