// Real git repositories made in temp dirs, isolated from the user's own git
// configuration (HOME and XDG_CONFIG_HOME point into the scratch directory).
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/process.h"

namespace ostrel::testing {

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
  std::string old_home_, old_xdg_;
  bool had_home_ = false, had_xdg_ = false;
};

// Runs git in `dir` with a fixed identity; throws when git fails.
std::string git(const fs::path& dir, const std::vector<std::string>& args);
// Runs git and returns the whole result, failing or not.
ProcessResult git_result(const fs::path& dir, const std::vector<std::string>& args);

// `git init` with main as the initial branch.
void init_repo(const fs::path& dir);
// Stages everything and commits with the given message; returns the commit id.
std::string commit_all(const fs::path& dir, const std::string& message = "commit");

}  // namespace ostrel::testing
