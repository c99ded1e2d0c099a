// The one way either program runs git: fixed settings that keep the repository
// from running anything it configures, a scrubbed environment, no input, and
// a time limit: a repository can make git slow (a huge shallow file, a
// history without end), and neither program may wait on it for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace ostrel {

// How long a git command may run: a question about the repository (its
// top, HEAD, tree, configuration, root commits, status, files) takes git
// well under a second on ordinary repositories and some seconds on the
// largest; reading the history behind the history tools takes longer.
inline constexpr std::chrono::seconds kGitTimeLimit{120};
inline constexpr std::chrono::seconds kGitHistoryTimeLimit{300};
// How long one build or one tool call waits for git in all, across its
// commands and threads: as long as its longest command may run. Each
// command waits no longer than its own limit and what is left of this.
inline constexpr std::chrono::milliseconds kGitWaitLimit = kGitHistoryTimeLimit;

// The wait for git that one build or tool call shares among its commands.
// A command's time from start to finish is spent from it (two commands
// run side by side spend twice); once it is spent, no more git is started
// for that work and its list of time-outs says so once.
class GitWait {
 public:
  // A wait of kGitWaitLimit (the test seam's, when set), nothing spent;
  // `whose` names the work in what is said of it ("this tool call").
  static std::shared_ptr<GitWait> start(std::string_view whose);

  std::chrono::milliseconds limit() const { return limit_; }
  // What is left now: zero once spent, never negative.
  std::chrono::milliseconds left() const;
  void spend(std::chrono::milliseconds waited);
  // "git is not run again in '<dir>': the git commands of <whose> have
  // waited <limit> in all, ...": the sentence a command refused for it is
  // told with.
  std::string spent_message(const std::filesystem::path& dir) const;

  GitWait(std::chrono::milliseconds limit, std::string_view whose) : limit_(limit), whose_(whose) {}

 private:
  std::chrono::milliseconds limit_;
  std::string whose_;
  std::atomic<int64_t> spent_ms_{0};
};

// Makes `wait` the one the git commands of this thread spend from until
// the scope ends, when the one before it is back. A job handed to another
// thread takes `current()` along and opens its own scope with it. Outside
// any scope a command is bounded by its own limit alone.
class GitWaitScope {
 public:
  explicit GitWaitScope(std::shared_ptr<GitWait> wait);
  ~GitWaitScope();
  GitWaitScope(const GitWaitScope&) = delete;
  GitWaitScope& operator=(const GitWaitScope&) = delete;

  // The wait this thread's commands spend from now; none outside a scope.
  static std::shared_ptr<GitWait> current();

 private:
  std::shared_ptr<GitWait> outer_;
};

// A prepared git command in one directory; the caller appends its arguments
// and runs it once (`text` or `raw`). Past its time limit git is stopped:
// the result says `timed_out`, and the process's list of time-outs
// (take_git_time_outs) names what the command was for.
class GitCmd {
 public:
  static GitCmd in_dir(const std::filesystem::path& dir);

  // What the command is for ("reading HEAD's tree"), named when it runs
  // past its time limit; "running git <its first argument>" when not set.
  GitCmd& purpose(std::string_view what) &;
  GitCmd&& purpose(std::string_view what) &&;
  // A limit other than kGitTimeLimit.
  GitCmd& time_limit(std::chrono::milliseconds limit) &;
  GitCmd&& time_limit(std::chrono::milliseconds limit) &&;

  GitCmd& arg(std::string_view a) &;
  GitCmd&& arg(std::string_view a) &&;
  GitCmd& args(std::initializer_list<std::string_view> more) &;
  GitCmd&& args(std::initializer_list<std::string_view> more) &&;
  GitCmd& args(const std::vector<std::string>& more) &;
  GitCmd&& args(const std::vector<std::string>& more) &&;

  // Standard output as UTF-8 (ill-formed bytes repaired), trimmed; none when
  // git cannot start, fails, or prints only white space.
  std::optional<std::string> text() &&;
  // Exit status and the exact bytes of standard output, for NUL-separated
  // answers such as `status -z`, where empty output is a real answer.
  ProcessResult raw() &&;
  // The same command started now; `finish` on the result gives what `raw`
  // would have, so other work can go on while git runs.
  RunningProcess start() &&;

  const std::vector<std::string>& argv() const { return argv_; }
  const std::vector<std::string>& env() const { return env_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The limit the command runs under (the test seam's, when set), cut to
  // what is left of this thread's wait for git.
  std::chrono::milliseconds limit() const;
  // What the command is for, as a time-out names it.
  std::string purpose_text() const;

 private:
  std::filesystem::path dir_;
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  std::string purpose_;
  std::chrono::milliseconds limit_ = kGitTimeLimit;
};

// The limit a command given `own` runs under: `own`, or the test seam's.
std::chrono::milliseconds effective_git_time_limit(std::chrono::milliseconds own);

// "git stopped after <n> s while <purpose> in '<dir>': it ran past its time
// limit": the sentence a time-out of that command is told with.
std::string git_time_out_message(std::string_view purpose, std::chrono::milliseconds limit,
                                 const std::filesystem::path& dir);

// "git is not run on the repository of '<git_dir>': its file '<name>' is no
// regular file ...": the sentence a command refused for that file is told
// with. A command is refused, not started (its result not `started`), when
// one of the files of its repository's git directory that git reads (HEAD,
// config, the index, the references HEAD names, ...) is a FIFO, a socket
// or a device: git would wait on it past any time limit of the caller.
std::string git_blocked_message(const std::filesystem::path& git_dir, std::string_view name);

// The time-outs and refusals of this process's git commands since the last
// call, oldest first, each told once (git_time_out_message,
// git_blocked_message; at most the latest 16, the count of the others in a
// last line), and forgets them.
std::vector<std::string> take_git_time_outs();

// Why the latest git command this thread asked for was not started (a file
// of the repository git would block on, the work's wait for git spent), as
// the list of time-outs tells it; none when it was started.
std::optional<std::string> last_git_refusal();

// What `GitCmd::text` makes of a finished command's result.
std::optional<std::string> output_text(const ProcessResult& result);

// The words every git command line starts with, before the caller's arguments.
const std::vector<std::string>& git_fixed_prefix();

// `parent` without the GIT_ variables (GIT_EXEC_PATH kept) and with
// GIT_TERMINAL_PROMPT=0, as "NAME=value" entries.
std::vector<std::string> git_environment(const std::vector<std::string>& parent);

namespace detail {
// Every git command runs under `limit` instead of its own (test seam); none
// restores the commands' own limits.
void set_git_time_limit(std::optional<std::chrono::milliseconds> limit);
// Every wait for git started from now on has `limit` instead of
// kGitWaitLimit (test seam); none restores it.
void set_git_wait_limit(std::optional<std::chrono::milliseconds> limit);
// The git processes this process has started (test seam).
uint64_t git_runs();
// The git commands this process refused to start for a file git would
// block on (test seam).
uint64_t git_refusals();
}  // namespace detail

}  // namespace ostrel
