/*
 * Runs git as a child process for tests and controls the environment it sees. ScopedEnv changes a
 * variable of the whole process, and IsolatedHome and FakeGit are built on it, so their effect
 * reaches all code that runs while they live. The git helpers all end in git_result, which sets
 * identity and options on the command line and filters the inherited environment. init_repo makes
 * the repository that the commit helpers then work in.
 */
#include "support/git_repo.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace ostrel::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // The old value is copied before setenv, which may invalidate the pointer from getenv. A
  // variable that was unset leaves old_ empty, so the destructor unsets it again; one set to an
  // empty string is restored as such.
  if (const char* v = ::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Members are built in declaration order, so home_ exists before its path is read, and it is
// destroyed only after both variables are restored.
IsolatedHome::IsolatedHome()
    : home_env_("HOME", home_.path().string()),
      xdg_env_("XDG_CONFIG_HOME", (home_.path() / ".config").string()) {
  fs::create_directories(home_.path() / ".config");
}

IsolatedHome::~IsolatedHome() = default;

namespace {

// The git that PATH finds before any fake is put in front of it.
std::string find_real_git() {
  const char* path = ::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    // On the last entry colon is npos, so substr takes all that is left: "/a:/b" tries "/a/git",
    // then "/b/git".
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  throw std::runtime_error("git not found on PATH");
}

}  // namespace

// The real git is looked up before PATH changes; afterwards the search would find this script, and
// a wrapper would exec itself.
FakeGit::FakeGit(std::string_view script_body) : real_git_(find_real_git()) {
  const fs::path script = dir_.path() / "git";
  write_file(script, "#!/bin/sh\n" + std::string(script_body) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  const char* path = ::getenv("PATH");
  path_env_.emplace("PATH", dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  real_git_env_.emplace("REAL_GIT", real_git_);
}

ProcessResult git_result(const fs::path& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env) {
  // Fixtures are made by the real git even while a FakeGit is on PATH.
  const char* real = ::getenv("REAL_GIT");
  std::vector<std::string> argv = {real ? real : "git", "-c", "user.name=Ostrel Test", "-c",
                                   "user.email=test@example.com", "-c", "commit.gpgsign=false",
                                   "-c", "init.defaultBranch=main"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (auto& e : current_environment()) {
    // An inherited GIT_DIR, for example, would send the command to a repository other than dir.
    // Only the start of the entry is tested, so REAL_GIT passes through.
    if (e.rfind("GIT_", 0) != 0) env.push_back(e);
  }
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  ProcessOptions opts;
  opts.cwd = dir;
  opts.env = env;
  return run_process(argv, opts);
}

std::string git(const fs::path& dir, const std::vector<std::string>& args) {
  ProcessResult r = git_result(dir, args);
  if (!r.ok()) {
    std::string cmd;
    for (const auto& a : args) cmd += " " + a;
    throw std::runtime_error("git" + cmd + " failed: " + r.err);
  }
  return r.out;
}

void init_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
}

std::string commit_all(const fs::path& dir, const std::string& message) {
  git(dir, {"add", "-A"});
  // Without --allow-empty, git refuses to commit when nothing has changed.
  git(dir, {"commit", "-q", "--allow-empty", "-m", message});
  std::string id = git(dir, {"rev-parse", "HEAD"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

std::string commit_all_at(const fs::path& dir, const std::string& message, const CommitStamp& stamp) {
  git(dir, {"add", "-A"});
  // The "@" makes git read the number as epoch seconds even when it is small: time 0 gives "@0
  // +0000".
  const std::string date = "@" + std::to_string(stamp.time) + " +0000";
  const ProcessResult r =
      git_result(dir, {"commit", "-q", "--allow-empty", "-m", message, "--author",
                       stamp.author_name + " <" + stamp.author_email + ">"},
                 {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
  if (!r.ok()) throw std::runtime_error("git commit failed: " + r.err);
  std::string id = git(dir, {"rev-parse", "HEAD"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

}  // namespace ostrel::testing
