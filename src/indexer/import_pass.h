// The module import pass: rewrites "module:" import edges into edges to the
// files the language resolvers place them in, and merges import edges that
// would duplicate one another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resolve/module_resolver.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "util/expected.h"

namespace ostrel::indexer {

struct ImportResolutionStats {
  uint64_t examined = 0;    // "module:" import edges read
  uint64_t resolved = 0;    // edges rewritten in place to their first target
  uint64_t merged = 0;      // edges folded into an existing edge and deleted
  uint64_t fanned_out = 0;  // further targets that received an edge
  uint64_t failed = 0;      // edge writes that failed
  // Why the files' C interfaces could not be read; the resolvers then
  // went without any.
  std::optional<std::string> unread_c_interfaces;
  // Resolver name -> edges counted in `resolved` or `merged`.
  std::map<std::string, uint64_t> by_language;
  // The resolvers' provenance lines, in resolver order.
  std::vector<std::string> provenance;
};

// Rewrites every `imports` edge whose target starts with "module:" (ASCII
// case ignored) into edges to "file:" nodes, through the resolver of the
// importing file's language. `prefix` is the directory all stored files
// share (often empty). Fails only when reading the files or the import
// edges fails, and then before anything is written.
Expected<ImportResolutionStats, OstrelError> resolve_module_imports(sqlite::Connection& conn,
                                                                    const std::filesystem::path& prefix,
                                                                    const ResolverSet& resolvers);

// The stored files as the pass reads them, in one walk over the nodes.
struct StoredFiles {
  // The distinct non-empty file paths of the nodes, ascending by bytes.
  std::vector<std::string> paths;
  // Stored path -> the C/C++ interface recorded in its file node's metadata.
  std::map<std::string, CInterface> c_interfaces;
  // Why the C interfaces could not be read (`c_interfaces` is then empty).
  std::optional<std::string> unread_c_interfaces;
};

// Reads the stored files; fails only when a path cannot be read.
sqlite::Result<StoredFiles> read_stored_files(sqlite::Connection& conn);

// As above, with the stored files already read (of lexically equal
// spellings of a path the last one is kept). Their C interfaces are moved
// to the resolvers; the paths are left as they are.
Expected<ImportResolutionStats, OstrelError> resolve_module_imports(sqlite::Connection& conn, StoredFiles& files,
                                                                    const std::filesystem::path& prefix,
                                                                    const ResolverSet& resolvers);

// Lexical normalisation of a stored path: empty and "." components dropped,
// ".." removes the previous name (dropped at the start, never removes the
// root), invalid UTF-8 repaired. "a/./b/../c.py" -> "a/c.py", ".." -> "".
std::string normalize_path(std::string_view path);

// One unresolved import edge, as read before any edge is changed.
struct ImportEdgeRow {
  int64_t rowid = 0;
  std::string from_id;
  std::string importer;   // from_id without its leading "file:" prefixes
  std::string specifier;  // to_id without its leading "module:" prefixes
  std::optional<std::string> metadata_json;
  std::optional<int64_t> line;
  std::optional<int64_t> column;
};

enum class MergeOutcome { Merged, NoExistingEdge };

// Folds `row` into the existing `imports` edge from row.from_id to
// target_id (metadata merged, the existing edge's other columns kept), and
// deletes the row's own edge when `delete_row`. Statements done before a
// failing one stay done.
sqlite::Result<MergeOutcome> merge_into_existing(sqlite::Connection& conn, const ImportEdgeRow& row,
                                                 std::string_view target_id, bool delete_row);

// The metadata of an edge that absorbs another: "imported_names" pieces
// united and "aliased_names" pieces united, a name "local_names" while
// neither brings it at the module's level, the incoming line appended to
// "merged_import_lines", other incoming keys copied when absent. Unreadable metadata counts as {}.
std::string merge_import_metadata(const std::optional<std::string>& existing,
                                  const std::optional<std::string>& incoming, std::optional<int64_t> line);

}  // namespace ostrel::indexer
