// The server keeps the history it mined for its whole life: a repeated
// history call reads no log again, the code map and the other history
// tools share what one of them mined, and a new commit is seen at once.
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

TEST(KeptHistory, RepeatedCallsReadNoLogAndANewCommitIsSeen) {
  testing::IsolatedHome home;
  TempDir store;
  testing::ScopedEnv store_env("TARVIK_OSTREL_DIR", store.path().string());
  testing::ScopedEnv now("OSTREL_NOW", std::to_string(kNow));
  TempDir checkout;
  testing::init_repo(checkout.path());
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

}  // namespace
}  // namespace ostrel
