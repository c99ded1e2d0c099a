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
#include <string>
#include <vector>

#include "support/git_repo.h"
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

}  // namespace
}  // namespace ostrel
