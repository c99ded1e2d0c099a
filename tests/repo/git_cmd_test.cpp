#include "repo/git_cmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/git_repo.h"

namespace ostrel {
namespace {

using testing::FakeGit;
using testing::ScopedEnv;
using testing::TempDir;
using ::testing::Contains;
using ::testing::Not;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = s.find(sep, start)) != std::string::npos; start = end + 1) {
    out.push_back(s.substr(start, end - start));
  }
  return out;
}

TEST(GitCmd, PassesTheFixedPrefixScrubbedEnvironmentAndNullInput) {
  TempDir work;
  TempDir log;
  // Records its arguments (NUL-separated), environment, stdin and directory.
  FakeGit fake("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + (log / "args").string() +
               "'\nenv > '" + (log / "env").string() + "'\nreadlink /proc/self/fd/0 > '" +
               (log / "stdin").string() + "'\npwd > '" + (log / "cwd").string() + "'\necho ok");
  ScopedEnv git_dir("GIT_DIR", "/elsewhere");
  ScopedEnv params("GIT_CONFIG_PARAMETERS", "'core.pager'='evil'");
  ScopedEnv prompt("GIT_TERMINAL_PROMPT", "1");
  ScopedEnv exec_path("GIT_EXEC_PATH", "/opt/git-core");
  ScopedEnv other("NOT_GIT_VAR", "kept");

  EXPECT_EQ(GitCmd::in_dir(work.path()).args({"rev-parse", "HEAD"}).text(), "ok");

  const std::vector<std::string> expected = {
      "-c", "core.fsmonitor=",         "-c", "core.hooksPath=/dev/null",
      "-c", "core.pager=cat",          "-c", "core.sshCommand=",
      "-c", "core.gitProxy=",          "-c", "core.alternateRefsCommand=",
      "-c", "core.askPass=",           "-c", "credential.helper=",
      "-c", "diff.external=",          "-c", "mailmap.file=",
      "-c", "mailmap.blob=",           "-c", "protocol.ext.allow=never",
      "--no-optional-locks",           "rev-parse", "HEAD"};
  EXPECT_EQ(split(testing::read_file(log / "args"), '\0'), expected);

  const auto env = split(testing::read_file(log / "env"), '\n');
  EXPECT_THAT(env, Contains("GIT_TERMINAL_PROMPT=0"));
  EXPECT_THAT(env, Not(Contains("GIT_TERMINAL_PROMPT=1")));
  EXPECT_THAT(env, Contains("GIT_EXEC_PATH=/opt/git-core"));
  EXPECT_THAT(env, Contains("NOT_GIT_VAR=kept"));
  for (const auto& e : env) {
    if (e.rfind("GIT_", 0) == 0) {
      EXPECT_TRUE(e.rfind("GIT_TERMINAL_PROMPT=", 0) == 0 || e.rfind("GIT_EXEC_PATH=", 0) == 0) << e;
    }
  }
  EXPECT_EQ(testing::read_file(log / "stdin"), "/dev/null\n");
  EXPECT_EQ(testing::read_file(log / "cwd"), work.path().string() + "\n");
}

TEST(GitCmd, TextIsTrimmedOutputOfASuccessfulRunOnly) {
  TempDir work;
  struct Case {
    const char* script;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"printf '  abc\\n\\n'", "abc"},
      {"printf ' \\n\\t '", std::nullopt},               // white space only
      {"echo printed; exit 1", std::nullopt},             // failure despite output
      {"kill -9 $$", std::nullopt},                       // ended by a signal
      {"echo noise >&2; printf 'x\\377y'", "x\xEF\xBF\xBDy"},  // stderr dropped, bytes repaired
  };
  for (const auto& c : cases) {
    FakeGit fake(c.script);
    EXPECT_EQ(GitCmd::in_dir(work.path()).arg("x").text(), c.text) << c.script;
  }
}

TEST(GitCmd, RawKeepsExactBytesAndEmptySuccess) {
  TempDir work;
  {
    FakeGit fake("printf ' M a\\0?? b c\\0'");
    const auto r = GitCmd::in_dir(work.path()).args({"status", "-z"}).raw();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, std::string(" M a\0?? b c\0", 12));
  }
  {
    FakeGit fake("exit 0");
    const auto r = GitCmd::in_dir(work.path()).arg("status").raw();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "");
  }
  {
    FakeGit fake("exit 128");
    const auto r = GitCmd::in_dir(work.path()).arg("status").raw();
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 128);
  }
}

TEST(GitCmd, GitThatCannotStartGivesNothing) {
  TempDir work;
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(GitCmd::in_dir(work.path()).arg("version").text(), std::nullopt);
  EXPECT_FALSE(GitCmd::in_dir(work.path()).arg("version").raw().started);
}

TEST(GitCmd, EnvironmentScrubKeepsNonUtf8Names) {
  const auto env = git_environment({"GIT_DIR=x", "GIT=short", "GIT_\xFF=odd", "PATH=/bin",
                                    "GIT_EXEC_PATH=/e", "GIT_TERMINAL_PROMPT=1"});
  EXPECT_EQ(env, (std::vector<std::string>{"GIT=short", "GIT_\xFF=odd", "PATH=/bin",
                                           "GIT_EXEC_PATH=/e", "GIT_TERMINAL_PROMPT=0"}));
}

}  // namespace
}  // namespace ostrel
