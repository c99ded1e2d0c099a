// Real git repositories made in temp dirs, isolated from the user's own git
// configuration (HOME and XDG_CONFIG_HOME point into the scratch directory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "util/process.h"

namespace ostrel::testing {

// Sets (or, with nullopt, unsets) one environment variable for the life of
// the object and restores the old state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME and XDG_CONFIG_HOME at private directories for the life of the
// object (and of the process's git children) and restores them afterwards.
class IsolatedHome {
 public:
  IsolatedHome();
  ~IsolatedHome();
  IsolatedHome(const IsolatedHome&) = delete;
  IsolatedHome& operator=(const IsolatedHome&) = delete;
  const fs::path& home() const { return home_.path(); }

 private:
  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv xdg_env_;
};

// A script named "git" first on PATH for the life of the object. The script
// body runs under /bin/sh; REAL_GIT in its environment names the real git,
// so a wrapper can log and then `exec "$REAL_GIT" "$@"`.
class FakeGit {
 public:
  explicit FakeGit(std::string_view script_body);
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string real_git_;
  std::optional<ScopedEnv> path_env_;
  std::optional<ScopedEnv> real_git_env_;
};

// Runs git in `dir` with a fixed identity; throws when git fails.
std::string git(const fs::path& dir, const std::vector<std::string>& args);
// Runs git and returns the whole result, failing or not. `extra_env`
// ("NAME=value") is added after the inherited GIT_ variables are dropped.
ProcessResult git_result(const fs::path& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env = {});

// `git init` with main as the initial branch.
void init_repo(const fs::path& dir);
// Stages everything and commits with the given message; returns the commit id.
std::string commit_all(const fs::path& dir, const std::string& message = "commit");

// Who wrote a commit and when (seconds since the epoch, UTC).
struct CommitStamp {
  int64_t time = 0;
  std::string author_name = "Ostrel Test";
  std::string author_email = "test@example.com";
};

// Like commit_all, with the author and both dates fixed.
std::string commit_all_at(const fs::path& dir, const std::string& message, const CommitStamp& stamp);

}  // namespace ostrel::testing
