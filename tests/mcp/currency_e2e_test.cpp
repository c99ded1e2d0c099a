// What a running ostrel_mcp says of its graph's currency when the files on
// disk stop being the indexed content in ways git's status alone does not
// show: HEAD moved by a commit, a checkout or a reset; an edit the graph
// was built from and that was then discarded; a write through a hard link
// in a directory nobody watches; a change of the user's excludes file. The
// real builder and server over real pipes, on git repositories in temp
// dirs; the server's watches are capped by a budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "support/mcp_child.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kFirst = "def f():\n    return 1\n";
constexpr const char* kSecond = "def g():\n    return 2\n";

// A committed checkout of two Python files, a private store and home.
struct Checkout {
  testing::IsolatedHome home;
  TempDir store;
  testing::ScopedEnv store_env{"TARVIK_OSTREL_DIR", store.path().string()};
  TempDir dir;
  TempDir outside;  // beside the checkout, where no watch looks

  Checkout() {
    testing::write_file(dir / "a.py", kFirst);
    testing::write_file(dir / "b.py", "def h():\n    return 3\n");
    testing::init_repo(dir.path());
    testing::commit_all(dir.path(), "first");
  }

  ProcessResult build(const std::string& mode = "build") const {
    return run_process({OSTREL_BUILD_BIN, "--project-path", dir.path().string(), "--mode", mode});
  }

  void git(const std::vector<std::string>& args) const { testing::git(dir.path(), args); }

  // The checkout, its git directory and the graphs modified an hour ago: an
  // assessment made now is trusted and kept until something changes, so a
  // change the server's watches miss would go unseen.
  void settle() const {
    testing::age_tree(dir.path());
    for (const auto& entry : fs::directory_iterator(store.path())) testing::age(entry.path());
  }
};

Json search(testing::McpChild& server, const std::string& query) {
  return server.answer("ostrel_search", {{"query", query}});
}

Json drifted(std::vector<std::pair<std::string, std::string>> files) {
  Json list = Json::array();
  for (auto& [path, drift] : files) list.push_back(Json{{"drift", drift}, {"path", path}});
  return list;
}

struct Case {
  const char* what;
  std::function<void(const Checkout&)> before_build;
  std::function<void(const Checkout&)> under_server;
  Json files;  // the drifted files the next answer lists
};

// Builds, starts a server, asks once (which arms its watches), makes the
// change and checks the next answer's currency.
void expect_drift(const Case& c) {
  SCOPED_TRACE(c.what);
  Checkout co;
  if (c.before_build) c.before_build(co);
  const ProcessResult built = co.build();
  ASSERT_TRUE(built.ok()) << built.out << built.err;
  co.settle();
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
  ASSERT_EQ(search(server, "f")["graph_currency"]["state"], "current");
  c.under_server(co);
  const Json answer = search(server, "f");
  EXPECT_EQ(answer["graph_currency"]["state"], "diverged") << answer;
  EXPECT_EQ(answer["graph_currency"]["files"], c.files) << answer;
  EXPECT_TRUE(answer["graph_currency"].contains("caveat")) << answer;
}

TEST(CurrencyE2e, HeadMovedUnderARunningServerIsNeverCurrent) {
  const std::vector<Case> cases = {
      {"an edit committed", nullptr,
       [](const Checkout& co) {
         testing::write_file(co.dir / "a.py", kSecond);
         testing::commit_all(co.dir.path(), "second");
       },
       drifted({{"a.py", "modified"}})},
      {"a new file committed", nullptr,
       [](const Checkout& co) {
         testing::write_file(co.dir / "c.py", kSecond);
         testing::commit_all(co.dir.path(), "second");
       },
       drifted({{"c.py", "added"}})},
      {"a file deleted and committed", nullptr,
       [](const Checkout& co) { co.git({"rm", "-q", "b.py"}), co.git({"commit", "-q", "-m", "rm"}); },
       drifted({{"b.py", "removed"}})},
      {"another branch checked out",
       [](const Checkout& co) {
         co.git({"checkout", "-q", "-b", "side"});
         testing::write_file(co.dir / "a.py", kSecond);
         testing::commit_all(co.dir.path(), "side");
         co.git({"checkout", "-q", "main"});
       },
       [](const Checkout& co) { co.git({"checkout", "-q", "side"}); }, drifted({{"a.py", "modified"}})},
      {"a hard reset to the commit before",
       [](const Checkout& co) {
         testing::write_file(co.dir / "a.py", kSecond);
         testing::commit_all(co.dir.path(), "second");
       },
       [](const Checkout& co) { co.git({"reset", "-q", "--hard", "HEAD~1"}); }, drifted({{"a.py", "modified"}})},
  };
  for (const auto& c : cases) expect_drift(c);
}

// An indexed file an ignore rule leaves out after the build: neither git's
// changed tracked files nor its untracked ones list it, and the server
// still finds it gone from what a build would index.
TEST(CurrencyE2e, AFileIgnoredUnderARunningServerIsRemoved) {
  const auto untracked_c = [](const Checkout& co) { testing::write_file(co.dir / "c.py", kSecond); };
  const std::vector<Case> cases = {
      {"a .gitignore written", untracked_c,
       [](const Checkout& co) { testing::write_file(co.dir / ".gitignore", "c.py\n"); },
       drifted({{"c.py", "removed"}})},
      {"a .ignore written", untracked_c,
       [](const Checkout& co) { testing::write_file(co.dir / ".ignore", "c.py\n"); }, drifted({{"c.py", "removed"}})},
      {"info/exclude written", untracked_c,
       [](const Checkout& co) { testing::write_file(co.dir / ".git/info/exclude", "c.py\n"); },
       drifted({{"c.py", "removed"}})},
      {"a tracked file taken out of the index and its folder ignored",
       [](const Checkout& co) {
         testing::write_file(co.dir / "gen/v.py", kSecond);
         testing::commit_all(co.dir.path(), "gen");
       },
       [](const Checkout& co) {
         co.git({"rm", "-q", "--cached", "gen/v.py"});
         testing::write_file(co.dir / ".gitignore", "gen/\n");
       },
       drifted({{"gen/v.py", "removed"}})},
  };
  for (const auto& c : cases) expect_drift(c);
}

// After a commit, a server started on the graph of the commit before goes
// on answering from it: the caveat asks for a build until one is made, and
// then for a restart, which is what lets the server read the new graph.
TEST(CurrencyE2e, ACommitAndARebuildUnderARunningServerAskForARestart) {
  Checkout co;
  ASSERT_TRUE(co.build().ok());
  co.settle();
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
  ASSERT_EQ(search(server, "f")["graph_currency"]["state"], "current");
  testing::write_file(co.dir / "a.py", kSecond);
  testing::commit_all(co.dir.path(), "second");
  const Json before = search(server, "f");
  const std::string asks_build = before["graph_currency"].value("caveat", "");
  EXPECT_NE(asks_build.find("rebuild it"), std::string::npos) << before;
  ASSERT_TRUE(co.build().ok());
  const Json after = search(server, "f");
  EXPECT_EQ(after["graph_currency"]["state"], "diverged") << after;
  const std::string asks_restart = after["graph_currency"].value("caveat", "");
  EXPECT_NE(asks_restart.find("restart ostrel-mcp"), std::string::npos) << after;
  EXPECT_EQ(asks_restart.find("rebuild it"), std::string::npos) << after;
  // A server started now answers from the new graph.
  testing::McpChild restarted({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
  EXPECT_EQ(search(restarted, "g")["graph_currency"]["state"], "current");
}

// Two checkouts of one commit share one graph. Built in one from an
// uncommitted edit, it differs from HEAD where the other checkout does not:
// the answer there says so instead of calling that file modified.
TEST(CurrencyE2e, AGraphBuiltFromEditsOfAnotherCheckoutSaysSo) {
  Checkout co;
  const fs::path other = co.outside / "other";
  co.git({"worktree", "add", "-q", other.string()});
  testing::write_file(co.dir / "a.py", kSecond);
  ASSERT_TRUE(co.build().ok());
  co.settle();
  testing::age_tree(other);
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", other.string()});
  const Json currency = search(server, "g")["graph_currency"];
  EXPECT_EQ(currency["files"], drifted({{"a.py", "modified"}})) << currency;
  EXPECT_EQ(currency["edits_not_here"], Json::array({"a.py"})) << currency;
  EXPECT_EQ(currency["caveat"],
            "this graph was built from uncommitted edits that are not in this checkout, in 1 file(s): a.py (edited "
            "in the graph, not in this checkout). The graph still answers for the content it indexed — rebuild it "
            "(`ostrel-build --project-path <path> --mode build`) to ask about what is on disk.")
      << currency;
}

TEST(CurrencyE2e, CommittingTheIndexedEditsKeepsItCurrent) {
  Checkout co;
  testing::write_file(co.dir / "a.py", kSecond);
  ASSERT_TRUE(co.build().ok());
  co.settle();
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
  ASSERT_EQ(search(server, "g")["graph_currency"]["state"], "current");
  testing::commit_all(co.dir.path(), "the indexed edit");
  const Json answer = search(server, "g");
  EXPECT_EQ(answer["graph_currency"], Json({{"state", "current"}})) << answer;
}

TEST(CurrencyE2e, DiscardedEditsOfABuildAreCompared) {
  const std::vector<Case> cases = {
      {"an edit discarded", [](const Checkout& co) { testing::write_file(co.dir / "a.py", kSecond); },
       [](const Checkout& co) { co.git({"checkout", "--", "a.py"}); }, drifted({{"a.py", "modified"}})},
      {"a deletion restored", [](const Checkout& co) { fs::remove(co.dir / "b.py"); },
       [](const Checkout& co) { co.git({"checkout", "--", "b.py"}); }, drifted({{"b.py", "added"}})},
      {"an untracked file removed", [](const Checkout& co) { testing::write_file(co.dir / "c.py", kSecond); },
       [](const Checkout& co) { fs::remove(co.dir / "c.py"); }, drifted({{"c.py", "removed"}})},
      {"a staged edit reset", [](const Checkout& co) {
         testing::write_file(co.dir / "a.py", kSecond);
         co.git({"add", "a.py"});
       },
       [](const Checkout& co) { co.git({"reset", "-q", "--hard"}); }, drifted({{"a.py", "modified"}})},
  };
  for (const auto& c : cases) expect_drift(c);
}

TEST(CurrencyE2e, AutoModeRebuildsAfterADiscardedEdit) {
  Checkout co;
  testing::write_file(co.dir / "a.py", kSecond);
  ASSERT_TRUE(co.build().ok());
  const ProcessResult reused = co.build("auto");
  ASSERT_TRUE(reused.ok()) << reused.err;
  EXPECT_NE(reused.out.find("Reused"), std::string::npos) << reused.out;

  co.git({"checkout", "--", "a.py"});
  const ProcessResult rebuilt = co.build("auto");
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.err;
  EXPECT_EQ(rebuilt.out.find("Reused"), std::string::npos) << rebuilt.out;
  const ProcessResult again = co.build("auto");
  EXPECT_NE(again.out.find("Reused"), std::string::npos) << "rebuilt once, then current: " << again.out;

  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
  const Json answer = search(server, "f");
  EXPECT_EQ(answer["graph_currency"], Json({{"state", "current"}})) << answer;
  EXPECT_EQ(answer["symbols"].size(), 1u) << answer;
  EXPECT_EQ(search(server, "g")["symbols"].size(), 0u);
}

TEST(CurrencyE2e, WritesThroughAHardLinkAreSeen) {
  // The link lies outside the checkout, where no watch looks.
  const auto alias = [](const Checkout& co) { return co.outside / "alias.py"; };
  const auto link = [alias](const Checkout& co) { fs::create_hard_link(co.dir / "a.py", alias(co)); };
  const auto write_alias = [alias](const Checkout& co) {
    std::ofstream out(alias(co), std::ios::binary | std::ios::trunc);  // in place: the inode is shared
    out << kSecond;
  };
  const std::vector<Case> cases = {
      {"a link made before the server started", link, write_alias, drifted({{"a.py", "modified"}})},
      {"a link made while the server runs", nullptr,
       [&](const Checkout& co) {
         link(co);
         write_alias(co);
       },
       drifted({{"a.py", "modified"}})},
  };
  for (const auto& c : cases) expect_drift(c);
}

// The inotify watches a process holds, from /proc/<pid>/fdinfo.
size_t inotify_watches(pid_t pid) {
  size_t count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo")) {
    std::ifstream info(fd.path());
    for (std::string line; std::getline(info, line);) count += line.starts_with("inotify wd:") ? 1 : 0;
  }
  return count;
}

TEST(CurrencyE2e, WatchesStayWithinTheBudgetAndChangesStillShow) {
  Checkout co;
  for (int i = 0; i < 12; ++i) testing::write_file(co.dir / ("d" + std::to_string(i)) / "m.py", kSecond);
  testing::commit_all(co.dir.path(), "dirs");
  ASSERT_TRUE(co.build().ok());
  co.settle();
  {
    testing::McpChild unbounded({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
    ASSERT_EQ(search(unbounded, "f")["graph_currency"]["state"], "current");
    ASSERT_GT(inotify_watches(unbounded.pid()), 12u) << "the checkout needs more watches than the budget below";
  }
  testing::ScopedEnv budget("TARVIK_OSTREL_MAX_WATCHES", "8");
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
  ASSERT_EQ(search(server, "f")["graph_currency"]["state"], "current");
  EXPECT_LE(inotify_watches(server.pid()), 8u);
  testing::write_file(co.dir / "d3/m.py", kFirst);
  const Json answer = search(server, "f");
  EXPECT_EQ(answer["graph_currency"]["files"], drifted({{"d3/m.py", "modified"}})) << answer;
}

TEST(CurrencyE2e, TheUsersExcludesFileIsWatched) {
  Checkout co;
  const fs::path excludes = co.home.home() / "elsewhere" / "ignored-here";
  testing::write_file(excludes, "c.py\n");
  testing::write_file(co.home.home() / ".gitconfig", "[core]\n\texcludesFile = " + excludes.string() + "\n");
  testing::write_file(co.dir / "c.py", kSecond);
  ASSERT_TRUE(co.build().ok());
  co.settle();
  testing::age(excludes);
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
  ASSERT_EQ(search(server, "f")["graph_currency"]["state"], "current");
  testing::write_file(excludes, "# nothing ignored now\n");
  const Json answer = search(server, "f");
  EXPECT_EQ(answer["graph_currency"]["files"], drifted({{"c.py", "added"}})) << answer;
}

// The graph's symbols, one id a line.
std::string node_ids(const fs::path& graph) {
  return testing::query_rows(graph, "SELECT id FROM graph_nodes ORDER BY id");
}

// `ostrel-build --json` in the checkout, into the store named.
Json build_json(const Checkout& co, const std::string& mode, const fs::path& store) {
  testing::ScopedEnv into("TARVIK_OSTREL_DIR", store.string());
  const ProcessResult run =
      run_process({OSTREL_BUILD_BIN, "--project-path", co.dir.path().string(), "--mode", mode, "--json"});
  if (!run.ok()) throw std::runtime_error("ostrel-build failed: " + run.err);
  return json::parse_or_discarded(run.out);
}

// A repository beside the checkout with one committed Python file (two
// commits: `def s` then `def t`), to be added as a submodule.
fs::path submodule_source(const Checkout& co) {
  const fs::path source = co.outside / "sub-source";
  testing::init_repo(source);
  testing::write_file(source / "s.py", "def s():\n    pass\n");
  testing::commit_all(source, "s");
  testing::write_file(source / "s.py", "def t():\n    pass\n");
  testing::commit_all(source, "t");
  return source;
}

void add_submodule(const Checkout& co) {
  co.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", submodule_source(co).string(), "sub"});
  testing::commit_all(co.dir.path(), "submodule");
}

// Changes git's status does not show, as the checkout is configured. Each
// time `--mode auto` must leave the graph a fresh build makes, and the
// running server must call the first graph current exactly when it still
// is that graph.
TEST(CurrencyE2e, WhatGitDoesNotShowStillDecidesReuseAndCurrency) {
  const struct {
    const char* what;
    std::function<void(const Checkout&)> before_build;
    std::function<void(const Checkout&)> under_server;
    bool stale;  // the change reaches a file the graph holds
  } cases[] = {
      {"a file marked assume-unchanged, then edited", nullptr,
       [](const Checkout& co) {
         co.git({"update-index", "--assume-unchanged", "a.py"});
         testing::write_file(co.dir / "a.py", kSecond);
       },
       true},
      {"a file marked skip-worktree, then edited", nullptr,
       [](const Checkout& co) {
         co.git({"update-index", "--skip-worktree", "a.py"});
         testing::write_file(co.dir / "a.py", kSecond);
       },
       true},
      {"an edit keeping size and time under core.checkStat=minimal and core.trustctime=false",
       [](const Checkout& co) {
         co.git({"config", "core.checkStat", "minimal"});
         co.git({"config", "core.trustctime", "false"});
       },
       [](const Checkout& co) {
         // The index holds the files' stat data as they are now, as the
         // user's own status leaves it: git then trusts what it compares.
         co.git({"update-index", "--refresh"});
         testing::rewrite_keeping_size_and_time(co.dir / "a.py", kSecond);
       },
       true},
      {"an edit inside a submodule", add_submodule,
       [](const Checkout& co) { testing::write_file(co.dir / "sub/s.py", kSecond); }, false},
      {"another commit checked out inside a submodule", add_submodule,
       [](const Checkout& co) { testing::git(co.dir / "sub", {"checkout", "-q", "HEAD~1"}); }, false},
      {"an edit inside a checkout nested in the work tree",
       [](const Checkout& co) {
         testing::write_file(co.dir / "nested/n.py", kFirst);
         testing::init_repo(co.dir / "nested");
       },
       [](const Checkout& co) { testing::write_file(co.dir / "nested/n.py", kSecond); }, false},
      {"an indexed directory made a repository of its own",
       [](const Checkout& co) {
         testing::write_file(co.dir / "lib/n.py", kSecond);
         testing::commit_all(co.dir.path(), "lib");
       },
       [](const Checkout& co) { testing::init_repo(co.dir / "lib"); }, true},
      {"an edit of a file the repository's own core.excludesFile ignores",
       [](const Checkout& co) {
         testing::write_file(co.outside / "excluded", "c.py\n");
         co.git({"config", "core.excludesFile", (co.outside / "excluded").string()});
         testing::write_file(co.dir / "c.py", kFirst);
       },
       [](const Checkout& co) { testing::write_file(co.dir / "c.py", kSecond); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Checkout co;
    if (c.before_build) c.before_build(co);
    const Json built = build_json(co, "build", co.store.path());
    co.settle();
    testing::McpChild server({OSTREL_MCP_BIN, "--project-path", co.dir.path().string()});
    ASSERT_EQ(search(server, "f")["graph_currency"]["state"], "current");
    c.under_server(co);
    const Json answer = search(server, "f");

    const Json reused = build_json(co, "auto", co.store.path());
    TempDir fresh_store;
    const Json fresh = build_json(co, "build", fresh_store.path());
    EXPECT_EQ(node_ids(reused["db_path"].get<std::string>()), node_ids(fresh["db_path"].get<std::string>()));
    EXPECT_EQ(reused["was_built"], c.stale) << reused;
    EXPECT_EQ(answer["graph_currency"]["state"], std::string(c.stale ? "diverged" : "current")) << answer;
  }
}

// The files of a submodule are left out of the graph, each repository with
// a warning of the build.
TEST(CurrencyE2e, ASubmodulesFilesAreLeftOutWithAWarning) {
  Checkout co;
  add_submodule(co);
  const Json built = build_json(co, "build", co.store.path());
  EXPECT_EQ(built["files"], 2) << built;
  EXPECT_EQ(node_ids(built["db_path"].get<std::string>()), "a.py::f\nb.py::h\nfile:a.py\nfile:b.py");
  const Json& phases = built["phases"];
  const auto parse =
      std::find_if(phases.begin(), phases.end(), [](const Json& p) { return p["name"] == "parse_and_store"; });
  ASSERT_NE(parse, phases.end()) << built;
  EXPECT_EQ((*parse)["warnings"],
            Json::array({"Skipped the separate git repository at sub (a submodule or a checkout inside this one): git "
                         "reports no change inside it, so its files are left out of the graph"}));
}

}  // namespace
}  // namespace ostrel
