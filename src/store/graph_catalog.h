// The graph files of the graph store: how a project key and git tree name a
// file, which names are graph files, which graphs a store holds, which one
// answers for a key and tree, and the housekeeping (pruning by format, age
// and total size; marking a reused graph as recently used). The only place
// that knows the "<key>.db" / "<key>_t<slug>.db" rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/expected.h"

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

namespace graph_catalog {

// Exactly 16 lower-case hexadecimal digits.
bool is_valid_project_key(std::string_view key);

// The slug of a tree id in a file name: ASCII letters, digits and "-" kept;
// every other character (not byte) becomes one "_".
std::string sanitize_key_slug(std::string_view text);

// "<key>.db", or "<key>_t<slug>.db" with a slug (used as given). The key is
// not checked here.
std::string file_name(std::string_view key, const std::optional<std::string>& slug);

// The key and tree slug of a graph file's name: "<key>.db" or
// "<key>_t<slug>.db" with a 16-hex key and a slug of ASCII letters, digits,
// "-" and "_". Every other name (side files, temporary build files, foreign
// databases, other spellings of ".db") is none of the store's graphs.
std::optional<std::pair<std::string, std::optional<std::string>>> parse_graph_file_name(
    std::string_view name);

// One file of a store directory named like a graph (its type unchecked).
struct CatalogEntry {
  std::string name;
  std::string key;
  std::optional<std::string> tree_slug;
  std::filesystem::path path;
};

// The entries of `dir` named like graphs, in name byte order; none when it
// cannot be listed.
std::vector<CatalogEntry> graphs_in(const std::filesystem::path& dir);
// The same, of one key only.
std::vector<CatalogEntry> graphs_of(const std::filesystem::path& dir, std::string_view key);

// The graph of (key, tree) in `dir` that exists: the tree's graph when there
// is a tree and its file exists, else the bare graph; none when neither does.
std::optional<std::filesystem::path> existing_graph(const std::filesystem::path& dir, std::string_view key,
                                                    const std::optional<std::string>& tree);

// No graph answers for the key (and tree).
struct NoGraph {};
// No tree was named and the key has several graphs: their tree slugs
// ("<no tree>" for the bare graph and an empty slug), sorted.
struct SeveralTrees {
  std::vector<std::string> labels;
};
using Unresolved = std::variant<NoGraph, SeveralTrees>;

// The one graph answering for a valid key: with a tree, existing_graph (a
// graph built without a tree answers for any tree); without one, the key's
// only graph. Never creates, renames or deletes a file.
Expected<std::filesystem::path, Unresolved> resolve(const std::filesystem::path& dir, std::string_view key,
                                                    const std::optional<std::string>& tree);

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

// The process id in the name of a build's temporary graph file, "<graph
// file name>.tmp-<pid>-<n>-<8 hex>"; none for every other name.
std::optional<long> temporary_owner(std::string_view name);

// What became of the temporary files of builds.
struct SweepReport {
  size_t removed = 0;
  // Files that could not be deleted, with the system's error text.
  std::vector<std::pair<std::filesystem::path, std::string>> failures;
};

// Deletes, with their side files, the regular files of `dir` named like a
// build's temporary graph whose process is gone, or that have not been
// written for more than a day (the owner's id was reused, or the build hung).
// A live build keeps writing to its file, so its file is never taken.
SweepReport remove_abandoned_temporaries(const std::filesystem::path& dir, FileTime now);
SweepReport remove_abandoned_temporaries(const std::filesystem::path& dir);

// "512 B", "1.5 KB", "2.0 MB", "5120.0 GB".
std::string format_size(uint64_t bytes);

// Marks a graph as used: a fresh modification time, which the age and size
// rules read; the content is not touched. Never fails, never creates the
// file.
void touch(const std::filesystem::path& path);

}  // namespace graph_catalog
}  // namespace ostrel
