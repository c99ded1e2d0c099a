// The build pipeline: one checkout turned into one complete graph file. The
// graph is written into a temporary file beside its final name and renamed
// into place only when complete, so a reader never sees a half graph and a
// failed build leaves the previous graph untouched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extract/walk.h"
#include "repo/config.h"
#include "repo/project_id.h"
#include "store/graph.h"
#include "util/expected.h"

namespace ostrel::indexer {

// One event of a build, handed to its progress callable.
struct BuildProgress {
  struct Started {};
  // Before the nodes of each parsed file are stored, file after file in
  // walk order: `current` is the file's 1-based place among the `total`
  // source files the walk kept (a file that failed to parse has no events).
  struct StoringNodes {
    size_t current = 0;
    size_t total = 0;
  };
  // After the nodes of a file, before its edges; counted as StoringNodes.
  struct StoringEdges {
    size_t current = 0;
    size_t total = 0;
  };
  // Last thing before a successful build returns; the values of BuildStats.
  struct Finished {
    size_t nodes = 0;
    size_t edges = 0;
    double seconds = 0;
  };
  std::variant<Started, StoringNodes, StoringEdges, Finished> event;
};

// Called on the build thread, in step order; empty: no reports.
using BuildProgressFn = std::function<void(const BuildProgress&)>;

// One phase of a build as its report shows it.
struct PhaseReport {
  std::string name;
  double milliseconds = 0;  // wall time of the phase
  // What the phase skipped or could not do and went on without, in order.
  std::vector<std::string> warnings;
};

struct BuildStats {
  std::filesystem::path db_path;
  // The warnings of all phases in the order they occurred (failed node
  // writes, a failed annotation ingestion, counted failures of other steps).
  std::vector<std::string> warnings;
  // The phases that ran, in order; every phase of a successful build.
  std::vector<PhaseReport> phases;
  // Frameworks detected by dependency-injection resolution.
  std::vector<std::string> frameworks;
  // The rows of graph_nodes and graph_edges once the build is complete
  // (annotation vocabulary and dependency-injection edges included).
  size_t nodes = 0;
  size_t edges = 0;
  // Source files parsed.
  size_t files = 0;
  size_t symbols = 0;
  // Wall time from the start to the end of annotation ingestion.
  double seconds = 0;
  size_t annotations = 0;
  size_t annotation_edges = 0;
  size_t di_edges = 0;
  // Calls edges that received route metadata.
  size_t routes_enriched = 0;
  // Files the grammar rejected in part, and their unparsed bytes.
  size_t degraded_files = 0;
  size_t bytes_unparsed = 0;
};

class OstrelBuilder {
 public:
  explicit OstrelBuilder(OstrelConfig config, BuildProgressFn progress = {})
      : config_(std::move(config)), progress_(std::move(progress)) {}

  // Builds the graph of `key` and the root's git tree. `root` is the
  // canonical project directory.
  // With `project`, the identity recorded in the graph is that one, as the
  // caller already derived it; without, the build derives it from the
  // checkout (which may walk the history again where the store's memo of
  // root commits cannot serve, e.g. in a shallow clone).
  Expected<BuildStats, OstrelError> build(const std::filesystem::path& root, const std::string& key,
                                          const ProjectId* project = nullptr) const;

 private:
  OstrelConfig config_;
  BuildProgressFn progress_;
};

namespace detail {

// Called just before each phase with the phase's name and the graph being
// built (null until it is open): a test reaches into one step through it.
using PhaseHook = std::function<void(std::string_view phase, const Ostrel* store)>;

// The build of OstrelBuilder::build with a hook before each phase.
Expected<BuildStats, OstrelError> build_with_hook(const OstrelConfig& config, const BuildProgressFn& progress,
                                                  const std::filesystem::path& root, const std::string& key,
                                                  const PhaseHook& hook);

}  // namespace detail

}  // namespace ostrel::indexer
