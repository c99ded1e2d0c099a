// Housekeeping of the graph store: listing its graph files, pruning them by
// format, age and total size, and marking a reused graph as recently used.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

// File times with the file system's nanoseconds.
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct PrunePolicy {
  // Files older than this are removed; absent: no age limit.
  std::optional<std::chrono::seconds> max_age = std::chrono::seconds(30 * 86400);
  // The kept files may not add up to more bytes; absent: no size limit.
  std::optional<uint64_t> max_bytes = 2048ull * 1048576;
};

// What a graph file says about itself; the defaults when it cannot be read.
struct GraphMetadata {
  // Highest recorded format version; 0 when it cannot be read.
  uint32_t format_version = 0;
  // The first index_state row's columns.
  std::optional<std::string> id_scheme;
  std::optional<std::string> project_identity;
  std::optional<std::string> root_path;
  std::optional<std::string> git_branch;
};

// One graph file of the store.
struct StoredGraph {
  std::filesystem::path path;
  std::string key;
  std::optional<std::string> tree_slug;
  uint64_t size_bytes = 0;
  // The epoch when the file system does not report it.
  FileTime modified{};
  GraphMetadata metadata;
};

enum class PruneReason {
  FormatMismatch,  // another format version, more than a day old
  TooOld,          // older than the age limit
  OverBudget,      // removed to bring the store under the size limit
};

struct PrunePlan {
  // Age-rule removals newest first, then size-rule removals oldest first.
  std::vector<std::pair<StoredGraph, PruneReason>> removed;
  uint64_t kept_bytes = 0;
  uint64_t removed_bytes = 0;
};

struct PruneReport {
  PrunePlan plan;
  // Files that could not be deleted, with the system's error text.
  std::vector<std::pair<std::filesystem::path, std::string>> failures;
  size_t removed = 0;
  uint64_t freed_bytes = 0;
};

namespace graph_store {

// The key and tree slug of a graph file's name: "<key>.db" or
// "<key>_t<slug>.db" with a 16-hex key and a slug of ASCII letters, digits,
// "-" and "_". Every other name (side files, temporary build files, foreign
// databases, other spellings of ".db") is none of the store's graphs.
std::optional<std::pair<std::string, std::optional<std::string>>> parse_graph_file_name(
    std::string_view name);

// The graph files of the store directory, newest first (equal times keep the
// order of their names). A missing or unreadable store lists nothing.
std::vector<StoredGraph> list_graphs();

// Opens the file read-only; a file that cannot be read gives the defaults.
GraphMetadata read_metadata(const std::filesystem::path& path);

// Which files to remove and why; never a path of `keep`.
PrunePlan plan_prune(std::vector<StoredGraph> graphs, const PrunePolicy& policy,
                     const std::vector<std::filesystem::path>& keep, FileTime now);
PrunePlan plan_prune(std::vector<StoredGraph> graphs, const PrunePolicy& policy,
                     const std::vector<std::filesystem::path>& keep);

// Lists, plans and deletes each removed file with its side files. A file
// that cannot be deleted is reported in `failures`; the others still go.
PruneReport prune(const PrunePolicy& policy, const std::vector<std::filesystem::path>& keep);

// "512 B", "1.5 KB", "2.0 MB", "5120.0 GB".
std::string format_size(uint64_t bytes);

// Marks a graph as used: a no-op write through SQLite and a fresh
// modification time, which the age and size rules read. Never fails, never
// creates the file.
void touch(const std::filesystem::path& path);

}  // namespace graph_store
}  // namespace ostrel
