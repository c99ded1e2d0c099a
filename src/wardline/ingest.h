// Threat-model annotation ingestion as the build pipeline calls it: the
// annotation report (or the inline annotations) of a repository written into
// its graph.
#pragma once

#include <cstddef>
#include <filesystem>

#include "store/graph.h"
#include "util/expected.h"

namespace ostrel::wardline {

struct IngestCounts {
  size_t annotations = 0;  // annotation rows written
  size_t edges = 0;        // vocabulary and binding edges written
};

// Ingests the repository's annotations into the store. Annotation ingestion
// is not part of this build yet: nothing is found, (0, 0), until it lands.
Expected<IngestCounts, OstrelError> ingest(const Ostrel& store, const std::filesystem::path& root);

}  // namespace ostrel::wardline
