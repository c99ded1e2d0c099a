#include "mcp/command_line.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "mcp/service.h"
#include "repo/git_cmd.h"
#include "store/loader.h"
#include "util/text.h"

namespace ostrel::mcp {

namespace {

struct Values {
  std::optional<std::string> project_path;
  std::optional<std::string> project_hash;
  std::optional<std::string> branch;
  std::optional<std::string> tree;
};

bool is_hex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The refusal of an argument that is not UTF-8, shown repaired.
std::string not_utf8(const std::string& arg) {
  return "argument is not valid UTF-8: " + text::repair_utf8(arg) + "\n" + std::string(kUsage);
}

// Scans the options; a refusal ends the scan.
Expected<Values, std::string> scan(const std::vector<std::string>& args) {
  Values v;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!text::is_valid_utf8(a)) return unexpected(not_utf8(a));
    std::optional<std::string>* slot = nullptr;
    if (a == "--project-path") slot = &v.project_path;
    else if (a == "--project-hash") slot = &v.project_hash;
    else if (a == "--branch") slot = &v.branch;
    else if (a == "--tree") slot = &v.tree;
    else if (a == "-h" || a == "--help") return unexpected(std::string(kUsage));
    else return unexpected("unknown argument: " + a + "\n" + std::string(kUsage));
    // The next argument is the value, whatever it looks like; none at the end.
    if (i + 1 < args.size()) {
      if (!text::is_valid_utf8(args[i + 1])) return unexpected(not_utf8(args[i + 1]));
      *slot = args[++i];
    } else {
      *slot = std::nullopt;
    }
  }
  return v;
}

Expected<Launch, std::string> from_hash(const Values& v) {
  if (v.branch) {
    return unexpected(std::string(
        "--branch needs a repository to resolve against: give --project-path <dir>, or name the content "
        "directly with --tree <git-tree-id>. A branch name selects no graph on its own — graphs are keyed by "
        "tree."));
  }
  // A key names graph files: only the 16 lower-case hexadecimal digits of a
  // project key are taken.
  if (!loader::is_valid_project_key(*v.project_hash)) {
    return unexpected("--project-hash '" + *v.project_hash +
                      "' is not a project key: a key is 16 lower-case hexadecimal digits (as ostrel-build "
                      "reports it)");
  }
  return Launch{queries::GraphAddress{*v.project_hash, v.tree}, std::nullopt};
}

// A path that names something other than a directory is refused before it
// is addressed; one that names nothing is left to the addressing.
std::optional<std::string> not_a_directory(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return std::nullopt;
  return "--project-path '" + text::repair_utf8(path) + "' is not a directory";
}

Expected<Launch, std::string> from_path(const Values& v) {
  const std::string& path = *v.project_path;
  if (auto refusal = not_a_directory(path)) return unexpected(std::move(*refusal));
  auto address = queries::GraphAddress::for_path(path);
  if (!address) return unexpected(display(address.error()));
  if (v.tree) {
    address->tree = v.tree;
  } else if (v.branch) {
    auto tree = resolve_branch_tree(path, *v.branch);
    if (!tree) return unexpected(std::move(tree).error());
    address->tree = std::move(*tree);
  }
  return Launch{std::move(*address), path};
}

}  // namespace

Expected<Launch, std::string> parse_address(const std::vector<std::string>& args) {
  auto values = scan(args);
  if (!values) return unexpected(std::move(values).error());
  const Values& v = *values;
  if (v.project_path && v.project_hash) {
    return unexpected(std::string(
        "give --project-path or --project-hash, not both: they are two ways to name the same thing and "
        "disagreeing about it is how the wrong graph gets opened."));
  }
  if (v.project_path) return from_path(v);
  if (v.project_hash && !v.project_hash->empty()) return from_hash(v);
  return unexpected("--project-path <dir> or --project-hash <hash> is required\n" + std::string(kUsage));
}

Expected<std::string, std::string> resolve_branch_tree(const std::string& project_path, const std::string& branch) {
  const auto refuse = [&] {
    return unexpected("could not resolve branch '" + branch + "' to a tree in " + project_path +
                      " — is it a branch of that repository?");
  };
  // A name that git would read as an option is never passed to it.
  if (!branch.empty() && branch.front() == '-') {
    return unexpected("refusing branch '" + branch +
                      "': a name beginning with \"-\" would be read by git as an option");
  }
  // --verify: without it, rev-parse of this git (2.39) echoes the
  // --end-of-options marker instead of taking it as one.
  auto tree = GitCmd::in_dir(project_path)
                  .purpose("reading the branch's tree")
                  .args({"rev-parse", "--verify", "--quiet", "--end-of-options", branch + "^{tree}"})
                  .text();
  if (!tree || !is_hex(*tree)) return Expected<std::string, std::string>(refuse());
  return *tree;
}

std::chrono::milliseconds exit_wait_from(const char* value) {
  if (value == nullptr) return kDefaultExitWait;
  const std::string_view text(value);
  int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || ms < 0) return kDefaultExitWait;
  return std::chrono::milliseconds(ms);
}

std::string startup_line(const queries::GraphAddress& address) {
  return "ostrel-mcp: serving project " + address.project + " (tree " +
         address.tree.value_or("resolved on first query") + ") over stdio";
}

}  // namespace ostrel::mcp
