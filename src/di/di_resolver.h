// Framework and dependency-injection resolution as the build pipeline calls
// it: synthetic `uses` edges between injectables and their consumers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "store/graph.h"

namespace ostrel {

struct DiOutcome {
  // Names of the frameworks detected from the project's manifests.
  std::vector<std::string> frameworks;
  // Synthetic edges written.
  size_t edges = 0;
  // Injectables found.
  size_t injectables = 0;
};

namespace di_resolver {

// Detects frameworks and writes their injection edges; never fails. Not part
// of this build yet: no framework is detected and the outcome is empty until
// dependency-injection resolution lands.
DiOutcome resolve_di(const Ostrel& store, const std::filesystem::path& root);

}  // namespace di_resolver
}  // namespace ostrel
