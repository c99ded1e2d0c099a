// Where graph files live: the graph store directory, the file name of a
// project key and git tree, whether a project has any graph, the HEAD commit,
// tree and branch of a checkout, and moving graphs from a previous key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "repo/project_id.h"
#include "store/graph_catalog.h"
#include "util/expected.h"
#include "util/process.h"

namespace ostrel {

// A text offered as a project key that is not one; it never names a file.
struct InvalidProjectKey {
  std::string key;
  std::string message() const;
};

// A project directory that could not be resolved to an absolute path
// without links.
struct CanonicalizeFailed {
  std::filesystem::path path;  // as the caller gave it
  std::error_code error;
  // "Failed to canonicalize project path <dir>: <reason>".
  std::string message() const;
};

struct GraphStoreMigration {
  // (old path, new path) of each graph file moved.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved;
  // New paths that already existed, so their old file stayed where it was.
  std::vector<std::filesystem::path> skipped;
  // Moved graphs whose index_state row could not be pointed at the new key
  // (the graph is usable; its row still names the old key).
  std::vector<std::filesystem::path> rows_not_rewritten;
};

namespace loader {

using graph_catalog::is_valid_project_key;
using graph_catalog::sanitize_key_slug;

// TARVIK_OSTREL_DIR when set and not blank, else <data dir>/tarvik/ostrel.
std::filesystem::path get_ostrel_base_dir();
// <base>/<key>.db
Expected<std::filesystem::path, InvalidProjectKey> get_ostrel_db_path(std::string_view key);
// <base>/<key>_t<tree slug>.db, or <base>/<key>.db without a tree.
Expected<std::filesystem::path, InvalidProjectKey> get_ostrel_db_path_for_key(
    std::string_view key, const std::optional<std::string>& tree);
// Whether the store holds a graph of the key, bare or for any tree.
bool ostrel_exists(std::string_view key);

std::optional<std::string> detect_git_commit(const std::filesystem::path& dir);
// The tree id of HEAD, remembered per (directory as given, HEAD commit).
std::optional<std::string> detect_tree_id(const std::filesystem::path& dir);

// `detect_tree_id` in two steps, so that other work can go on while git
// looks the tree up: the commit is read and git started at once (unless the
// tree is remembered), the answer waited for by `finish`.
class PendingTreeId {
 public:
  std::optional<std::string> finish();

 private:
  friend PendingTreeId start_detect_tree_id(const std::filesystem::path& dir);

  std::optional<std::pair<std::filesystem::path, std::string>> memo_key_;  // (dir, commit)
  std::optional<std::string> answer_;
  std::optional<RunningProcess> running_;
};
PendingTreeId start_detect_tree_id(const std::filesystem::path& dir);
// The checked-out branch; none when detached or unknown.
std::optional<std::string> detect_git_branch(const std::filesystem::path& dir);

// The graph file of the key that exists: the one of the directory's tree
// when there is a tree and that file exists, else the bare file; none when
// neither exists (or the key is invalid).
std::optional<std::filesystem::path> db_path_for_project(std::string_view key, const std::filesystem::path& dir);

// Why the stored graph of (key, db_tree) does not describe the checkout at
// `root` with `current_tree`; none when it does. A graph that cannot be
// found, opened or read answers with a reason.
std::optional<std::string> check_ostrel_staleness(std::string_view key, const std::optional<std::string>& db_tree,
                                                  const std::optional<std::string>& current_tree,
                                                  const std::optional<std::filesystem::path>& root);

// $HOME/.tarvik/codebase/<key>.db: the per-key graph of an older tool
// layout, whose re-index time the staleness check compares.
Expected<std::filesystem::path, InvalidProjectKey> legacy_home_graph_dir(std::string_view key);

// Renames the previous key's graph files (with their side files) to the
// current key and rewrites their index_state row. Fails only when renaming a
// graph file fails; files moved before stay moved.
Expected<GraphStoreMigration, std::error_code> migrate_previous_graphs(const ProjectId& project);

// The project of a checkout directory, derived only: no store file is
// written or moved (the store's memo of root commits is read). What the
// builder's pipeline uses, which derives the directory it builds again.
Expected<ProjectId, CanonicalizeFailed> project_id_of(const std::filesystem::path& dir);

// The project of a checkout directory as the server addresses it (the
// store's memo of root commits is only read). The first time a previous key
// is seen in this process, its graphs are moved to the current key (a
// failed move is not retried and not reported: the graphs stay where they
// were).
Expected<ProjectId, CanonicalizeFailed> project_id_for_path(const std::filesystem::path& dir);
// The same with root commits taken from, and recorded in, `memo` (the
// builder's: it records them once it knows the store is kept).
Expected<ProjectId, CanonicalizeFailed> project_id_for_path(const std::filesystem::path& dir,
                                                            const RootCommitMemo& memo);

}  // namespace loader
}  // namespace ostrel
