// Runs a child process to completion with its output captured. Standard
// output and standard error are drained together, so a chatty child never
// blocks on a full pipe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct ProcessOptions {
  // Working directory of the child; the parent's when empty.
  std::filesystem::path cwd;
  // The child's whole environment as "NAME=value"; the parent's when absent.
  std::optional<std::vector<std::string>> env;
  // Bytes written to the child's standard input; the null device when absent.
  std::optional<std::string> input;
};

struct ProcessResult {
  bool started = false;   // false: the program could not be spawned
  int spawn_error = 0;    // the errno of a failed spawn; 0 when unknown or started
  int exit_code = -1;     // -1 when the child was ended by a signal
  std::string out;
  std::string err;

  bool ok() const { return started && exit_code == 0; }
};

// argv[0] is looked up on PATH when it holds no "/".
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The current process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace ostrel
