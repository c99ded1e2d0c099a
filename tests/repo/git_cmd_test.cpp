#include "repo/git_cmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/git_repo.h"
#include "support/processes.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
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

// A git that never ends is stopped at the command's time limit, and the
// process's list of time-outs names what the command was for.
TEST(GitCmd, GitPastItsTimeLimitIsStoppedAndNamedByItsPurpose) {
  TempDir work, scratch;
  const auto started = scratch / "started";
  testing::make_fifo(started);
  ScopedEnv fifo("OSTREL_TEST_FIFO", started.string());
  FakeGit stuck("echo $$ > \"$OSTREL_TEST_FIFO\"; exec sleep 1000");
  detail::set_git_time_limit(std::chrono::milliseconds(200));
  take_git_time_outs();
  // Started, then finished once git has told its pid: the limit can only
  // stop it while it is waited for.
  RunningProcess running = GitCmd::in_dir(work.path()).purpose("reading HEAD's tree").arg("rev-parse").start();
  const pid_t git = std::stoi(testing::read_fifo_line(started));
  const ProcessResult result = running.finish();
  detail::set_git_time_limit(std::nullopt);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(output_text(result), std::nullopt);
  EXPECT_TRUE(testing::ends_within(git, std::chrono::seconds(60)));
  EXPECT_EQ(take_git_time_outs(),
            std::vector<std::string>{"git stopped after 200 ms while reading HEAD's tree in '" + work.path().string() +
                                     "': it ran past its time limit"});
  EXPECT_TRUE(take_git_time_outs().empty());
  // Without a purpose of its own, a command is named by its git command.
  EXPECT_EQ(GitCmd::in_dir(work.path()).args({"-c", "x=y", "status", "-z"}).purpose_text(), "running git status");
}

// A file of the git directory that git reads and that would never answer
// (a FIFO in place of HEAD, the configuration, the index or the branch HEAD
// names) holds git past any limit of its caller: the command is refused
// before git starts, and said so once however often it is asked.
TEST(GitCmd, GitIsNotRunOnARepositoryWhoseOwnFilesWouldBlockIt) {
  for (const std::string name : {"config", "HEAD", "index", "refs/heads/main"}) {
    SCOPED_TRACE(name);
    TempDir repo;
    testing::init_repo(repo.path());
    testing::commit_all(repo.path());
    const fs::path file = repo.path() / ".git" / name;
    fs::remove(file);
    testing::make_fifo(file);
    // Bounded, should the command start after all.
    detail::set_git_time_limit(std::chrono::milliseconds(2000));
    take_git_time_outs();
    const uint64_t runs = detail::git_runs();
    const uint64_t refused = detail::git_refusals();
    const ProcessResult first = GitCmd::in_dir(repo.path()).args({"status", "-z"}).raw();
    const std::optional<std::string> second = GitCmd::in_dir(repo.path() / ".git").args({"rev-parse", "HEAD"}).text();
    detail::set_git_time_limit(std::nullopt);
    EXPECT_FALSE(first.started);
    EXPECT_FALSE(first.timed_out);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_EQ(detail::git_runs(), runs);
    EXPECT_EQ(detail::git_refusals(), refused + 2);
    EXPECT_EQ(take_git_time_outs(), std::vector<std::string>{git_blocked_message(repo.path() / ".git", name)});
  }
  // A repository whose files are all regular runs git as ever.
  TempDir repo;
  testing::init_repo(repo.path());
  testing::commit_all(repo.path());
  EXPECT_TRUE(GitCmd::in_dir(repo.path()).args({"rev-parse", "HEAD"}).text());
}

// The commands of one build or tool call share one wait for git: a git
// that never answers is stopped once the wait is spent, however long each
// command's own limit, and no later command of that work (on this thread
// or another it handed the wait to) is started; other work waits afresh.
TEST(GitCmd, CommandsOfOneWorkShareOneWaitForGit) {
  TempDir work;
  FakeGit stuck("exec sleep 1000");
  detail::set_git_wait_limit(std::chrono::milliseconds(300));
  take_git_time_outs();
  const std::shared_ptr<GitWait> wait = GitWait::start("this tool call");
  detail::set_git_wait_limit(std::nullopt);
  const uint64_t runs = detail::git_runs();
  std::vector<ProcessResult> results;
  std::optional<std::string> refusal;
  {
    const GitWaitScope waiting(wait);
    results.push_back(GitCmd::in_dir(work.path()).purpose("reading HEAD's tree").arg("rev-parse").raw());
    results.push_back(GitCmd::in_dir(work.path()).time_limit(kGitHistoryTimeLimit).arg("log").raw());
    refusal = last_git_refusal();
    std::thread handed([&results, carried = GitWaitScope::current(), &work] {
      const GitWaitScope carrying(carried);
      results.push_back(GitCmd::in_dir(work.path()).args({"status", "-z"}).raw());
    });
    handed.join();
  }
  EXPECT_EQ(GitWaitScope::current(), nullptr);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].timed_out);
  EXPECT_FALSE(results[1].started);
  EXPECT_FALSE(results[2].started);
  EXPECT_EQ(detail::git_runs(), runs + 1);
  EXPECT_EQ(wait->left(), std::chrono::milliseconds(0));
  const std::string spent = "git is not run again in '" + work.path().string() +
                            "': the git commands of this tool call have waited 300 ms in all, as long as one build "
                            "or tool call may wait for git";
  EXPECT_EQ(refusal, spent);
  EXPECT_EQ(take_git_time_outs(),
            (std::vector<std::string>{"git stopped after 300 ms while reading HEAD's tree in '" +
                                          work.path().string() + "': it ran past its time limit",
                                      spent}));
  // Outside the work, a command is bounded by its own limit again.
  detail::set_git_time_limit(std::chrono::milliseconds(200));
  const ProcessResult alone = GitCmd::in_dir(work.path()).arg("rev-parse").raw();
  detail::set_git_time_limit(std::nullopt);
  EXPECT_TRUE(alone.timed_out);
  EXPECT_EQ(last_git_refusal(), std::nullopt);
}

TEST(GitCmd, EnvironmentScrubKeepsNonUtf8Names) {
  const auto env = git_environment({"GIT_DIR=x", "GIT=short", "GIT_\xFF=odd", "PATH=/bin",
                                    "GIT_EXEC_PATH=/e", "GIT_TERMINAL_PROMPT=1"});
  EXPECT_EQ(env, (std::vector<std::string>{"GIT=short", "GIT_\xFF=odd", "PATH=/bin",
                                           "GIT_EXEC_PATH=/e", "GIT_TERMINAL_PROMPT=0"}));
}

}  // namespace
}  // namespace ostrel
