// Making sure a checkout has a graph: derive its project, find its graph
// file, reuse it when it is current or build a new one (as the mode says),
// prune the graph store and report what was done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "store/graph_catalog.h"
#include "store/loader.h"
#include "store/sqlite.h"
#include "indexer/pipeline.h"
#include "repo/config.h"
#include "store/graph.h"
#include "repo/project_id.h"
#include "store/working_tree.h"
#include "util/expected.h"

namespace ostrel::indexer {

enum class EnsureMode : uint8_t {
  Auto,   // build when the graph is missing or not current, else reuse it
  Build,  // always build
  Reuse,  // never build
};

struct EnsureOptions {
  OstrelConfig config = OstrelConfig::defaults();
  // A project key used instead of the derived one.
  std::optional<std::string> explicit_id;
  // Handed to the builder unchanged; empty: no progress reports.
  BuildProgressFn progress;
  EnsureMode mode = EnsureMode::Auto;
};

// Stored rows of a graph file.
struct GraphCounts {
  uint64_t nodes = 0;
  uint64_t edges = 0;
  // File nodes (level 2).
  uint64_t files = 0;
  uint64_t annotations = 0;
};

struct EnsureOutcome {
  std::string project_hash;
  // The derived identity, or "explicit:<key>".
  std::string identity;
  // Always the derived kind, also with an explicit key.
  ProjectIdKind identity_kind = ProjectIdKind::Path;
  std::filesystem::path db_path;
  std::optional<std::string> branch;
  std::optional<std::string> tree;
  // Why the graph was (or would have been) rebuilt, or what the currency
  // check of a reused graph found.
  std::optional<std::string> caveat;
  // Present exactly when a build ran.
  std::optional<BuildStats> stats;
  // A reused graph's stored rows; none after a build or when unreadable.
  std::optional<GraphCounts> stored;
  // Whether db_path matches the checkout.
  std::optional<Currency> currency;
  bool was_built = false;
  // What the ensure step itself could not do and went on without (graph
  // files that pruning could not delete); the build's own are in `stats`.
  std::vector<std::string> warnings;
};

struct BuildFailed {
  OstrelError error;
};
// Mode reuse and no graph file of the project.
struct ReuseMissing {
  std::string key;
};
// Mode reuse and a graph of an older format.
struct ReuseOldFormat {
  std::string key;
  uint32_t found = 0;
  uint32_t expected = 0;
};
// A build that returned without its file being found afterwards.
struct UnresolvedAfterBuild {
  std::string key;
};
// HEAD names a commit whose tree git did not tell (it refused to run, or
// stopped): a graph written now would have no tree, and would stand beside
// the checkout's graph as another tree's.
struct TreeUnreadable {
  std::string commit;
  // Why git did not tell, when it refused; empty otherwise.
  std::string why;
};

using EnsureError = std::variant<CanonicalizeFailed, BuildFailed, ReuseMissing, ReuseOldFormat, UnresolvedAfterBuild,
                                 TreeUnreadable>;

// The error's sentence, e.g. "Failed to canonicalize project path <dir>: <reason>".
std::string message(const EnsureError& error);

// What the ensure step calls to build a graph: the canonical root, the
// project key, the project's identity as derived (recorded in the graph,
// not derived again), the configuration and the progress callable.
using GraphBuilder = std::function<Expected<BuildStats, OstrelError>(
    const std::filesystem::path& root, const std::string& key, const ProjectId& project,
    const OstrelConfig& config, const BuildProgressFn& progress)>;

// The real builder (OstrelBuilder::build).
GraphBuilder pipeline_builder();

// `root` is the canonical checkout directory.
Expected<EnsureOutcome, EnsureError> ensure_graph(const std::filesystem::path& root, EnsureOptions options);
// The same with another builder in place of the pipeline.
Expected<EnsureOutcome, EnsureError> ensure_graph(const std::filesystem::path& root, EnsureOptions options,
                                                  const GraphBuilder& builder);

// The highest recorded format version of a graph file; 0 when it cannot be
// opened or read.
uint32_t graph_format_version(const std::filesystem::path& db);
// The same through an open connection to the graph.
uint32_t graph_format_version(sqlite::Connection& conn);

// The stored rows of a graph file (read-only); none when it cannot be read.
std::optional<GraphCounts> stored_counts(const std::filesystem::path& db);
// The same through an open connection to the graph.
std::optional<GraphCounts> stored_counts(sqlite::Connection& conn);

// An environment variable as an unsigned decimal number (White_Space around
// it and one leading "+" allowed); absent when unset, not UTF-8 or not such
// a number.
std::optional<uint64_t> env_u64(const char* name);

// The pruning limits from TARVIK_OSTREL_MAX_AGE_DAYS and
// TARVIK_OSTREL_MAX_SIZE_MB (0 switches a limit off; a limit too large to
// count in seconds or bytes saturates, which in practice means no limit).
PrunePolicy prune_policy_from_env();

// False when TARVIK_OSTREL_NO_AUTOPRUNE is set to any UTF-8 value, empty
// included.
bool autoprune_enabled();

}  // namespace ostrel::indexer
