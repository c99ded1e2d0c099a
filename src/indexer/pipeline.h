// The build pipeline: one checkout turned into one complete graph file. The
// graph is written into a temporary file beside its final name and renamed
// into place only when complete, so a reader never sees a half graph and a
// failed build leaves the previous graph untouched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "extract/walk.h"
#include "repo/config.h"
#include "store/graph.h"
#include "util/expected.h"

namespace ostrel::indexer {

// One event of a build, handed to its progress callable.
struct BuildProgress {
  struct Started {};
  // Before the nodes of each parsed file are stored (1-based).
  struct StoringNodes {
    size_t current = 0;
    size_t total = 0;
  };
  // Before the edges of each parsed file are stored (1-based).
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

struct BuildStats {
  std::filesystem::path db_path;
  // Failed node writes and a failed annotation ingestion, in order.
  std::vector<std::string> warnings;
  // Frameworks detected by dependency-injection resolution.
  std::vector<std::string> frameworks;
  // Successful node writes (an overwritten id counts again).
  size_t nodes = 0;
  // Staged edge writes plus the edges the resolution pass wrote.
  size_t edges = 0;
  // Source files parsed.
  size_t files = 0;
  size_t symbols = 0;
  // Wall time from the start to the end of annotation ingestion.
  double seconds = 0;
  size_t annotations = 0;
  size_t annotation_edges = 0;
  size_t di_edges = 0;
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
  Expected<BuildStats, OstrelError> build(const std::filesystem::path& root, const std::string& key) const;

 private:
  OstrelConfig config_;
  BuildProgressFn progress_;
};

// The walk and parse of the root with the configuration's languages,
// exclusions and size limit; progress messages are not asked for.
ExtractionRun run_extraction(const OstrelConfig& config, const std::filesystem::path& root);

}  // namespace ostrel::indexer
