// Soft failures of a build step: what a step skipped and went on without is
// counted and turned into one warning line of the build report, so a graph
// with holes never reads as complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/tally.h"

namespace ostrel::indexer {

// Failures of one kind: how many, and the reason of the latest one.
struct FailureTally : Tally {
  // "<count> <what> failed (last: <reason>)"; none when nothing failed.
  std::optional<std::string> warning(std::string_view what) const;

  // Appends the warning, if any, to `warnings`.
  void report(std::string_view what, std::vector<std::string>& warnings) const;
};

}  // namespace ostrel::indexer
