// Edge staging: imports and non-call references become edges, calls become
// pending calls for the resolution pass, builtin calls become declined sites.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/declined_sites.h"
#include "indexer/writer.h"
#include "extract/extraction.h"
#include "extract/parse.h"
#include "store/graph.h"
#include "repo/project_id.h"
#include "repo/types.h"

namespace ostrel::indexer {

// One call site awaiting resolution.
struct PendingCall {
  // Id of the calling node (the file id for top-level code).
  std::string caller_id;
  // The reference's target: the callee's last name segment.
  std::string callee;
  // "qualified_path" when written with a receiver, plus route metadata.
  std::map<std::string, std::string> metadata;
  uint32_t line = 0;
  uint32_t column = 0;
};

// The resolution key of a language: "js", "python", "go", "jvm", "csharp",
// "c", "php", "rust", "ruby"; none for Unknown.
std::optional<std::string_view> language_family(Language language);
// The family of a root-relative path, by the text after its last ".".
std::optional<std::string_view> language_family_of(std::string_view relative_path);

// The suffixes a relative import specifier is tried with, in order.
inline constexpr std::string_view kImportSuffixes[] = {
    "",           ".ts",         ".tsx",       ".js",         ".jsx", ".mts", ".mjs",
    "/index.ts", "/index.tsx", "/index.js", "/index.jsx", ".py",  ".go",  ".rs"};

// "file:" and the stored path of the repository file a relative specifier
// ("./util", "../lib") names; otherwise, and for a file outside the
// repository, "module:" followed by the specifier.
std::string resolve_import_target(const std::filesystem::path& file, const PathScope& scope,
                                  std::string_view specifier);

GraphEdge import_edge(const std::filesystem::path& file, const PathScope& scope, const ExtractedImport& import);

// The edge of a non-call reference, aimed at "unresolved:" and its target;
// none for a call.
std::optional<GraphEdge> reference_edge(const std::filesystem::path& file, const PathScope& scope,
                                        const ExternalReference& reference);

PendingCall pending_call(const std::filesystem::path& file, const PathScope& scope,
                         const ExternalReference& reference);

// A call of a language builtin, declined as "language_builtin".
DeclinedSite builtin_site(const std::filesystem::path& file, const PathScope& scope, const ExternalReference& call);

struct StagedEdges {
  std::vector<PendingCall> pending;
  size_t edges_written = 0;  // successful import and reference edge writes
  std::vector<DeclinedSite> declined;
  FailureTally failed_writes;  // edge writes that failed and were skipped
  // Why the transaction of the writes was lost (then edges_written is 0).
  std::optional<OstrelError> commit_error;
};

// What one parsed file hands the graph besides its nodes, in write order:
// its import edges, then its non-call reference edges; its calls awaiting
// resolution and its builtin call sites. Within the file the route
// registrations come after its other references. Needs no other file.
struct FileEdges {
  std::vector<GraphEdge> edges;
  std::vector<PendingCall> calls;
  std::vector<DeclinedSite> declined;
};

FileEdges file_edges(const ParsedFile& file, const PathScope& scope);

// Writes the file's edges in order and moves its calls and sites to the end
// of `out`'s. A failed edge write is skipped and counted.
void write_edges(const Ostrel& store, FileEdges edges, StagedEdges& out);

// Writes every file's import and reference edges (one transaction) and
// collects its calls and builtin calls, file by file in order; within a
// file the route registrations come after its other references. A failed
// edge write is skipped and counted; a lost transaction is reported in
// `commit_error`.
StagedEdges store_edges(const StoreProgress& progress, const Ostrel& store, const std::vector<ParsedFile>& files,
                        const PathScope& scope);

}  // namespace ostrel::indexer
