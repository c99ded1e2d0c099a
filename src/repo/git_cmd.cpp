#include "repo/git_cmd.h"

#include "util/text.h"

namespace ostrel {

const std::vector<std::string>& git_fixed_prefix() {
  static const std::vector<std::string> prefix = {
      "git",
      "-c", "core.fsmonitor=",
      "-c", "core.hooksPath=/dev/null",
      "-c", "core.pager=cat",
      "-c", "core.sshCommand=",
      "-c", "core.gitProxy=",
      "-c", "core.alternateRefsCommand=",
      "-c", "core.askPass=",
      "-c", "credential.helper=",
      "-c", "diff.external=",
      // Only the tree's own .mailmap maps author names: a configured file
      // or blob could point anywhere, outside the repository included.
      "-c", "mailmap.file=",
      "-c", "mailmap.blob=",
      "-c", "protocol.ext.allow=never",
      "--no-optional-locks",
  };
  return prefix;
}

namespace {

// GIT_DIR, GIT_CONFIG_PARAMETERS and the like would redirect or reconfigure
// the child; GIT_EXEC_PATH only says where git's own helpers live.
bool is_stripped_name(std::string_view name) {
  return name.size() >= 4 && name.substr(0, 4) == "GIT_" && name != "GIT_EXEC_PATH" &&
         text::is_valid_utf8(name);
}

}  // namespace

std::vector<std::string> git_environment(const std::vector<std::string>& parent) {
  std::vector<std::string> env;
  env.reserve(parent.size() + 1);
  for (const auto& entry : parent) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (!is_stripped_name(name)) env.push_back(entry);
  }
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  return env;
}

GitCmd GitCmd::in_dir(const std::filesystem::path& dir) {
  GitCmd cmd;
  cmd.dir_ = dir;
  cmd.argv_ = git_fixed_prefix();
  cmd.env_ = git_environment(current_environment());
  return cmd;
}

GitCmd& GitCmd::arg(std::string_view a) & {
  argv_.emplace_back(a);
  return *this;
}
GitCmd&& GitCmd::arg(std::string_view a) && { return std::move(arg(a)); }

GitCmd& GitCmd::args(std::initializer_list<std::string_view> more) & {
  for (auto a : more) argv_.emplace_back(a);
  return *this;
}
GitCmd&& GitCmd::args(std::initializer_list<std::string_view> more) && {
  return std::move(args(more));
}

GitCmd& GitCmd::args(const std::vector<std::string>& more) & {
  argv_.insert(argv_.end(), more.begin(), more.end());
  return *this;
}
GitCmd&& GitCmd::args(const std::vector<std::string>& more) && { return std::move(args(more)); }

RunningProcess GitCmd::start() && {
  ProcessOptions options;
  options.cwd = dir_;
  options.env = std::move(env_);
  return start_process(argv_, options);
}

ProcessResult GitCmd::raw() && { return std::move(*this).start().finish(); }

std::optional<std::string> GitCmd::text() && { return output_text(std::move(*this).raw()); }

std::optional<std::string> output_text(const ProcessResult& result) {
  if (!result.ok()) return std::nullopt;
  const std::string repaired = text::repair_utf8(result.out);
  const std::string_view trimmed = text::trim(repaired);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace ostrel
