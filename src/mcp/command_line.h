// The command line of ostrel_mcp: which graph to answer from (a checkout
// directory, or a project key) and which tree, with every refusal worded
// for the user. Refusals are texts without the "ostrel-mcp: " prefix.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/graph_address.h"
#include "util/expected.h"

namespace ostrel::mcp {

inline constexpr std::string_view kUsage =
    "usage: ostrel-mcp (--project-path <dir> [--branch <name>] | --project-hash <hash> [--tree <git-tree-id>])";

struct Launch {
  queries::GraphAddress address;
  // The --project-path text exactly as given; absent with --project-hash.
  std::optional<std::string> checkout;
};

// Reads the arguments after the program name.
Expected<Launch, std::string> parse_address(const std::vector<std::string>& args);

// The git tree id of a branch of the repository at `project_path`.
Expected<std::string, std::string> resolve_branch_tree(const std::string& project_path, const std::string& branch);

// How long answers still running at the end of input are waited for: the
// value of TARVIK_OSTREL_EXIT_WAIT_MS (milliseconds) when it is a whole
// number, else the default.
std::chrono::milliseconds exit_wait_from(const char* value);

// "ostrel-mcp: serving project {} (tree {}) over stdio".
std::string startup_line(const queries::GraphAddress& address);

}  // namespace ostrel::mcp
