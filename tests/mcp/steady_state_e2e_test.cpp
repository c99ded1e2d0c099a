// A running ostrel_mcp answering call after call: the working-tree check
// reuses its last assessment only while nothing it depends on changed (no
// git process then), and every change to the checkout or to HEAD shows in
// the very next answer, equal to a fresh assessment; a rebuild renamed into
// place is read by the next call.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "store/working_tree.h"
#include "support/git_repo.h"
#include "support/mcp_child.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// An indexed checkout of a few Python files, a server bound to it, and a
// git wrapper that counts the git processes started.
struct ServedRepo {
  testing::IsolatedHome home;
  TempDir store;
  testing::ScopedEnv store_env{"TARVIK_OSTREL_DIR", store.path().string()};
  TempDir scratch;
  testing::FakeGit counting{"echo run >> '" + (scratch / "git.log").string() + "'\nexec \"$REAL_GIT\" \"$@\""};
  TempDir checkout;

  ServedRepo() {
    testing::write_file(checkout / "app/main.py", "from app.util import helper\n\ndef main():\n    return helper()\n");
    testing::write_file(checkout / "app/util.py", "def helper():\n    return 1\n");
    testing::write_file(checkout / "app/other.py", "def other():\n    return 2\n");
    testing::write_file(checkout / "README.md", "readme\n");
    testing::init_repo(checkout.path());
    testing::commit_all(checkout.path());
    build();
  }

  void build() const {
    const ProcessResult built =
        run_process({OSTREL_BUILD_BIN, "--project-path", checkout.path().string(), "--mode", "build"});
    ASSERT_TRUE(built.ok()) << built.out << built.err;
  }

  fs::path graph() const {
    for (const auto& entry : fs::directory_iterator(store.path())) {
      if (entry.path().extension() == ".db") return entry.path();
    }
    return {};
  }

  size_t git_runs() const {
    const std::string log = fs::exists(scratch / "git.log") ? testing::read_file(scratch / "git.log") : "";
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // Every file and directory of the checkout (its git directory too) and
  // the graph modified an hour ago: an assessment made now can be trusted
  // until something changes.
  void settle() const {
    testing::age(graph());
    testing::age_tree(checkout.path());
  }

  // What a fresh assessment in this process says, as the answer shows it.
  Json fresh_currency() const {
    const Currency judged = working_tree::assess(graph(), checkout.path(), OstrelConfig::oss());
    Json shown = judged.to_json();
    if (const auto caveat = judged.describe()) shown["caveat"] = *caveat;
    return shown;
  }
};

Json currency_of(testing::McpChild& server) {
  return server.answer("ostrel_structure", {{"scope", "file"}, {"path", "app/"}})["graph_currency"];
}

TEST(SteadyState, EveryChangeShowsInTheNextAnswer) {
  ServedRepo repo;
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", repo.checkout.path().string()});
  const auto git = [&](std::vector<std::string> args) { testing::git(repo.checkout.path(), args); };
  const auto& co = repo.checkout;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"an edit keeping the size", [&] { testing::write_file(co / "app/util.py", "def helper():\n    return 7\n"); }},
      {"an edit undone", [&] { testing::write_file(co / "app/util.py", "def helper():\n    return 1\n"); }},
      {"a file added", [&] { testing::write_file(co / "app/extra.py", "def extra():\n    return 3\n"); }},
      {"a file ignored", [&] { testing::write_file(co / ".gitignore", "app/extra.py\n"); }},
      {"the ignore rule dropped", [&] { fs::remove(co / ".gitignore"); }},
      {"a file added in a new directory", [&] { testing::write_file(co / "lib/deep/new.py", "X = 1\n"); }},
      {"a file removed", [&] { fs::remove(co / "app/other.py"); }},
      {"a file renamed", [&] { fs::rename(co / "app/main.py", co / "app/entry.py"); }},
      {"HEAD moved by a commit", [&] { testing::commit_all(co.path(), "second"); }},
      {"HEAD moved back", [&] { git({"reset", "--hard", "HEAD~1"}); }},
      {"HEAD moved to a new branch", [&] {
         git({"checkout", "-q", "-b", "side"});
         testing::write_file(co / "app/util.py", "def helper():\n    return 9\n");
         testing::commit_all(co.path(), "side");
       }},
      {"HEAD back on main", [&] { git({"checkout", "-q", "main"}); }},
      {"an untracked output folder beside a package", [&] {
         testing::write_file(co / "dist/gen.py", "G = 1\n");
         testing::write_file(co / "package.json", R"({"main": "lib/x.js"})");
       }},
      {"the package's entry point moved into it (same size)",
       [&] { testing::write_file(co / "package.json", R"({"main": "dist/x.js"})"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    repo.settle();
    const Json before = currency_of(server);  // assessed afresh: the times changed
    const size_t runs = repo.git_runs();
    EXPECT_EQ(currency_of(server), before);
    EXPECT_EQ(repo.git_runs(), runs) << "a settled, unchanged checkout is answered without git";
    step.change();
    const Json after = currency_of(server);
    EXPECT_EQ(after, repo.fresh_currency());
  }
}

TEST(SteadyState, RebuildRenamedIntoPlaceIsReadByTheNextCall) {
  ServedRepo repo;
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", repo.checkout.path().string()});
  repo.settle();
  const Json first = server.answer("ostrel_structure", {{"scope", "file"}, {"path", "app/"}});
  ASSERT_EQ(first["stats"]["total_files"], 3) << first;
  EXPECT_EQ(server.answer("ostrel_search", {{"query", "fresh_symbol"}})["symbols"].size(), 0u);

  // Not committed: HEAD's tree, and so the graph's file name, stay.
  testing::write_file(repo.checkout / "app/fresh.py", "def fresh_symbol():\n    return 4\n");
  const fs::path before = repo.graph();
  repo.build();
  ASSERT_EQ(repo.graph(), before) << "the rebuild replaced the same file";

  const Json rebuilt = server.answer("ostrel_structure", {{"scope", "file"}, {"path", "app/"}});
  EXPECT_EQ(rebuilt["stats"]["total_files"], 4) << rebuilt;
  EXPECT_EQ(rebuilt["graph_currency"]["state"], "current") << rebuilt;
  EXPECT_EQ(server.answer("ostrel_search", {{"query", "fresh_symbol"}})["symbols"].size(), 1u);
  // A fragment in another case finds it too: the names kept for the old graph went with it.
  EXPECT_EQ(server.answer("ostrel_search", {{"query", "FRESH_Sym"}})["symbols"].size(), 1u);
}

}  // namespace
}  // namespace ostrel
