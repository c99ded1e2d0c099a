#include "support/git_repo.h"

#include <stdlib.h>

#include <stdexcept>

namespace ostrel::testing {

IsolatedHome::IsolatedHome() {
  if (const char* h = ::getenv("HOME")) {
    had_home_ = true;
    old_home_ = h;
  }
  if (const char* x = ::getenv("XDG_CONFIG_HOME")) {
    had_xdg_ = true;
    old_xdg_ = x;
  }
  fs::create_directories(home_.path() / ".config");
  ::setenv("HOME", home_.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
}

IsolatedHome::~IsolatedHome() {
  if (had_home_) ::setenv("HOME", old_home_.c_str(), 1); else ::unsetenv("HOME");
  if (had_xdg_) ::setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

ProcessResult git_result(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-c", "user.name=Ostrel Test", "-c",
                                   "user.email=test@example.com", "-c", "commit.gpgsign=false",
                                   "-c", "init.defaultBranch=main"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (auto& e : current_environment()) {
    if (e.rfind("GIT_", 0) != 0) env.push_back(e);
  }
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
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
  git(dir, {"commit", "-q", "--allow-empty", "-m", message});
  std::string id = git(dir, {"rev-parse", "HEAD"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

}  // namespace ostrel::testing
