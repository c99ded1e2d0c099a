// The server keeps the history it mined for its whole life: a repeated
// history call reads no log again, the code map and the other history
// tools share what one of them mined, and a new commit is seen at once.
// The co-change pairs and the code map worked out from a kept pass are kept
// too, and follow a new commit, a rebuilt graph and the graph's currency.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/git_repo.h"
#include "support/mcp_child.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr int64_t kNow = 1'700'000'000;

// The number of lines of `file` (0 when it does not exist).
size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// An empty git checkout, a store and a home of its own, "now" pinned at kNow.
struct PinnedCheckout {
  PinnedCheckout() { testing::init_repo(checkout.path()); }

  testing::IsolatedHome home;
  TempDir store;
  testing::ScopedEnv store_env{"TARVIK_OSTREL_DIR", store.path().string()};
  testing::ScopedEnv now{"OSTREL_NOW", std::to_string(kNow)};
  TempDir checkout;
};

TEST(KeptHistory, RepeatedCallsReadNoLogAndANewCommitIsSeen) {
  PinnedCheckout pinned;
  const TempDir& checkout = pinned.checkout;
  for (int i = 0; i < 3; ++i) {
    write_file(checkout / "main.go", "package main\n\nfunc main() { _ = " + std::to_string(i) + " }\n");
    testing::commit_all_at(checkout.path(), "change", {kNow - (3 - i) * 86400});
  }
  const ProcessResult built =
      run_process({OSTREL_BUILD_BIN, "--project-path", checkout.path().string(), "--mode", "build"});
  ASSERT_TRUE(built.ok()) << built.out << built.err;

  TempDir logs;
  const fs::path mining_runs = logs / "mining";
  const testing::FakeGit counting("case \"$*\" in *--name-status*) echo run >> '" + mining_runs.string() +
                                  "';; esac\nexec \"$REAL_GIT\" \"$@\"");
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", checkout.path().string()});
  const Json first = server.answer("ostrel_hotspots", Json::object());
  ASSERT_TRUE(first.contains("hotspots")) << first;
  const size_t after_first = lines_of(mining_runs);
  EXPECT_EQ(after_first, 1u);
  EXPECT_EQ(server.answer("ostrel_hotspots", Json::object()), first);
  EXPECT_TRUE(server.answer("ostrel_commit_mix", Json::object()).is_object());
  EXPECT_TRUE(server.answer("ostrel_codemap", Json::object()).is_object());
  EXPECT_EQ(lines_of(mining_runs), after_first);

  write_file(checkout / "main.go", "package main\n\nfunc main() { _ = 9 }\n");
  testing::commit_all_at(checkout.path(), "change", {kNow - 3600});
  const Json after_commit = server.answer("ostrel_hotspots", Json::object());
  EXPECT_NE(after_commit, first);
  EXPECT_EQ(lines_of(mining_runs), after_first + 1);
}

// Two Python files committed together `times` times, a day apart, up to two
// days before kNow; `linked` makes b.py import a.py.
void commit_pair(const fs::path& checkout, int times, int from, bool linked) {
  for (int i = 0; i < times; ++i) {
    const std::string n = std::to_string(from + i);
    write_file(checkout / "app/a.py", "def f():\n    return " + n + "\n");
    write_file(checkout / "app/b.py", std::string(linked ? "from app.a import f\n\n" : "") +
                                          "def g():\n    return " + n + "\n");
    testing::commit_all_at(checkout, "change " + n, {kNow - (times + 1 - i) * 86400});
  }
}

// Builds the graph and ages it, so that the server keeps its connection
// (and what it keeps with it) across calls, as it does with any graph not
// written in the current second.
void build(const fs::path& checkout, const fs::path& store) {
  const ProcessResult built = run_process({OSTREL_BUILD_BIN, "--project-path", checkout.string(), "--mode", "build"});
  ASSERT_TRUE(built.ok()) << built.out << built.err;
  for (const auto& entry : fs::directory_iterator(store)) {
    if (entry.path().extension() == ".db") testing::age(entry.path());
  }
}

TEST(KeptHistory, KeptPairsAndMapsFollowCommitsRebuildsAndCurrency) {
  PinnedCheckout pinned;
  const TempDir& checkout = pinned.checkout;
  const TempDir& store = pinned.store;
  write_file(checkout / "app/__init__.py", "");
  commit_pair(checkout.path(), 3, 0, false);
  build(checkout.path(), store.path());
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", checkout.path().string()});

  const Json pairs = server.answer("ostrel_co_change", Json::object());
  ASSERT_EQ(pairs["pairs"].size(), 1u) << pairs;
  EXPECT_EQ(pairs["pairs"][0]["support"], 3);
  EXPECT_EQ(pairs["pairs"][0]["structural"], "none");
  EXPECT_EQ(server.answer("ostrel_co_change", Json::object()), pairs);
  const Json map = server.answer("ostrel_codemap", Json::object());
  ASSERT_TRUE(map.contains("codemap")) << map;
  EXPECT_EQ(server.answer("ostrel_codemap", Json::object()), map);
  // Other bounds are another map, not the kept one.
  EXPECT_NE(server.answer("ostrel_codemap", {{"max_nodes", 2}}), map);

  // An edit the graph has not seen: the kept map carries today's currency.
  write_file(checkout / "app/b.py", "from app.a import f\n\ndef g():\n    return f()\n");
  const Json edited = server.answer("ostrel_codemap", Json::object());
  EXPECT_EQ(map["codemap"]["completeness"]["currency"]["state"], "current");
  EXPECT_EQ(edited["codemap"]["completeness"]["currency"]["state"], "diverged");

  // The same history over a rebuilt graph: the pair is now explained.
  build(checkout.path(), store.path());
  const Json rebuilt = server.answer("ostrel_co_change", Json::object());
  ASSERT_EQ(rebuilt["pairs"].size(), 1u) << rebuilt;
  EXPECT_EQ(rebuilt["pairs"][0]["support"], 3);
  EXPECT_NE(rebuilt["pairs"][0]["structural"], "none");

  // A new commit is a new pass.
  commit_pair(checkout.path(), 1, 10, true);
  const Json committed = server.answer("ostrel_co_change", Json::object());
  ASSERT_EQ(committed["pairs"].size(), 1u) << committed;
  EXPECT_EQ(committed["pairs"][0]["support"], 4);
}

// A repeated ownership call starts no git process: the checkout's
// remembered root commits are checked once while its graph is open, and
// the activity log and the file's history are kept.
TEST(KeptHistory, ARepeatedOwnershipCallStartsNoGit) {
  PinnedCheckout pinned;
  const TempDir& checkout = pinned.checkout;
  commit_pair(checkout.path(), 3, 0, false);
  build(checkout.path(), pinned.store.path());
  TempDir logs;
  const fs::path runs = logs / "runs";
  const testing::FakeGit counting("echo \"$*\" >> '" + runs.string() + "'\nexec \"$REAL_GIT\" \"$@\"");
  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", checkout.path().string()});
  const Json first = server.answer("ostrel_ownership", {{"file", "app/a.py"}});
  ASSERT_TRUE(first.contains("author_list")) << first;
  const size_t after_first = lines_of(runs);
  EXPECT_GT(after_first, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.answer("ostrel_ownership", {{"file", "app/a.py"}}), first);
  EXPECT_EQ(lines_of(runs), after_first) << testing::read_file(runs);
}

}  // namespace
}  // namespace ostrel
