// Turning extraction records into graph rows: node ids, file and symbol
// nodes, parse-failure rows, and the closing index_state row and file
// inventory of a build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/extraction.h"
#include "extract/parse.h"
#include "store/graph.h"
#include "repo/project_id.h"
#include "store/sqlite.h"
#include "indexer/warnings.h"

namespace ostrel::indexer {

// The id of the node a scope names: the file id for "<module>", else the
// relative path, "::" and the scope text as extraction recorded it.
std::string node_id(const std::filesystem::path& file, const PathScope& scope, std::string_view scope_name);
// The same for a path already made root-relative (PathScope::relative), so
// the many ids of one file do not each compute it again.
std::string node_id_in(std::string_view relative_path, std::string_view scope_name);

// The file node. `content_hash` is the SHA-256 of the bytes that were
// parsed; absent, it is taken from the file on disk now (NULL when the file
// cannot be read).
GraphNode file_node(const std::filesystem::path& file, const PathScope& scope, Language language,
                    const CInterface& c_interface, uint32_t line_count,
                    std::optional<std::string> content_hash = std::nullopt);

// The qualified name a symbol's node stores: the extractor's, else
// "{parent}.{name}", else the name.
std::string stored_qualified_name(const ExtractedSymbol& symbol);

// The node a symbol of a file belongs to: `key` is its id after the file's
// "path::", and `owns` is false for a symbol that joins another's node.
struct SymbolSlot {
  std::string key;
  bool owns = true;
};

// A qualified name as the key of a node id: "::" written as ".", so an id
// keeps one "::", the one after the file's path.
std::string qualified_key(std::string qualified_name);

// One slot per symbol, in the symbols' order, so that no symbol of the file
// is lost. Taken in source order, the first symbol of each name keeps the
// plain name as its key; a later one gets its qualified name ("::" written
// as "."), and "#2", "#3", ... when that key is taken too. A constructor
// joins the node of its class, and a symbol reported twice (same name, kind
// and span) is one symbol.
std::vector<SymbolSlot> symbol_slots(const std::vector<ExtractedSymbol>& symbols);

// Rewrites the caller of every reference and builtin call to the key of the
// node whose body holds it, so call edges and declined sites start at a
// node of the graph. Extractors record a caller as the method's plain name
// (Python, Ruby, TypeScript) or as its qualified name (C#, Go, Java, Kotlin,
// PHP); where several symbols carry that text, the innermost one whose span
// holds the call is taken, else the first in source order. A caller that
// names no symbol of the file is left as recorded.
void align_callers(FileExtraction& extraction);
// The same with the file's `symbol_slots`, computed once by a caller that
// needs them for `file_nodes` too.
void align_callers(FileExtraction& extraction, const std::vector<SymbolSlot>& slots);

namespace detail {
// The steps this thread's alignments of callers have taken: the symbols
// looked at, and the steps over the orders kept of a name's many symbols.
// A test reads it to tell work that grows with a file from work that grows
// with its square, without a clock.
inline thread_local uint64_t caller_alignment_steps = 0;
}  // namespace detail

// The node of a symbol under the plain-name key.
GraphNode symbol_node(const ExtractedSymbol& symbol, const std::filesystem::path& file, const PathScope& scope);

// The nodes of one parsed file in write order: its file node, then one per
// symbol slot (`symbol_slots` of its symbols) that owns its node. Needs no
// other file and no graph.
std::vector<GraphNode> file_nodes(const ParsedFile& file, const PathScope& scope,
                                  const std::vector<SymbolSlot>& slots);

// The node ids of the file's local functions (ExtractedSymbol::local) whose
// symbol owns its node, for the resolution pass: the graph does not store
// which functions are locals.
std::vector<std::string> local_function_ids(const ParsedFile& file, const PathScope& scope,
                                            const std::vector<SymbolSlot>& slots);

// The node ids of the file's object literals' members bound to a name
// (ExtractedSymbol::literal_binding) whose symbol owns its node, each with
// that name, for the resolution pass: the graph does not store them.
std::vector<std::pair<std::string, std::string>> literal_binding_ids(const ParsedFile& file, const PathScope& scope,
                                                                     const std::vector<SymbolSlot>& slots);

// Writes the nodes in order; a failed write adds "Failed to add file node:
// {}" (a file's node) or "Failed to add symbol node: {}" to `warnings`. The
// number of successful writes.
size_t write_nodes(const Ostrel& store, const std::vector<GraphNode>& nodes, std::vector<std::string>& warnings);

struct ParseFailureTotals {
  size_t records = 0;           // records, not rows written
  uint64_t bytes_unparsed = 0;  // summed over the records
  FailureTally failed_rows;     // rows that could not be written
};

// One parse_failures row per record, under the write lock, in one
// transaction; a row that cannot be written is skipped and counted. Fails only when the
// lock is poisoned or the transaction cannot be opened or committed.
Expected<ParseFailureTotals, OstrelError> record_parse_failures(const Ostrel& store,
                                                                const std::vector<ParseFailure>& failures,
                                                                const PathScope& scope);

// Whether git reports anything uncommitted in the checkout; false outside a
// repository, when git refuses, or when the repository's filter drivers
// cannot be switched off with certainty.
bool has_uncommitted_changes(const std::filesystem::path& root);

// What the closing index_state row records about a build.
struct IndexState {
  std::string project_key;
  std::filesystem::path root;  // stored as text; not valid UTF-8 fails the write
  std::optional<std::string> id_scheme;
  std::optional<std::string> project_identity;
  std::optional<std::string> git_commit;
  std::optional<std::string> git_branch;
  std::optional<std::string> git_tree;
  bool has_uncommitted_changes = false;
  // The paths (relative to the root) git reported as differing from HEAD,
  // sorted: what a later status against HEAD cannot show once an edit is
  // discarded.
  std::vector<std::string> uncommitted_files;
  uint64_t total_nodes = 0;
  uint64_t total_edges = 0;
  uint64_t files_indexed = 0;
};

// The one index_state row, marked complete. Run under the write lock.
sqlite::Result<void> write_index_state(sqlite::Connection& conn, const IndexState& state);
// Records the uncommitted_files of `state` in its index_state row's
// stats_json (under working_tree::kDifferedKey, beside any other key there);
// nothing when the list is empty. Run under the write lock, after
// write_index_state.
sqlite::Result<void> write_uncommitted_files(sqlite::Connection& conn, const IndexState& state);

// The rows graph_nodes and graph_edges hold: what a build reports and
// index_state records, whatever number of writes made them.
struct GraphRowCounts {
  uint64_t nodes = 0;
  uint64_t edges = 0;
};
sqlite::Result<GraphRowCounts> count_graph_rows(sqlite::Connection& conn);

// File nodes that carry a content hash.
sqlite::Result<uint64_t> count_hashed_files(sqlite::Connection& conn);

// One file_exports row per file node with a content hash.
sqlite::Result<void> fill_file_inventory(sqlite::Connection& conn);

}  // namespace ostrel::indexer
