// The one way either program runs git: fixed settings that keep the repository
// from running anything it configures, a scrubbed environment, no input.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace ostrel {

// A prepared git command in one directory; the caller appends its arguments
// and runs it once (`text` or `raw`).
class GitCmd {
 public:
  static GitCmd in_dir(const std::filesystem::path& dir);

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

 private:
  std::filesystem::path dir_;
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
};

// What `GitCmd::text` makes of a finished command's result.
std::optional<std::string> output_text(const ProcessResult& result);

// The words every git command line starts with, before the caller's arguments.
const std::vector<std::string>& git_fixed_prefix();

// `parent` without the GIT_ variables (GIT_EXEC_PATH kept) and with
// GIT_TERMINAL_PROMPT=0, as "NAME=value" entries.
std::vector<std::string> git_environment(const std::vector<std::string>& parent);

}  // namespace ostrel
