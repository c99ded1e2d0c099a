/*
 * Formats a failure tally as one warning line, or nothing at zero.
 */
#include "indexer/warnings.h"

namespace ostrel::indexer {

std::optional<std::string> FailureTally::warning(std::string_view what) const {
  if (count == 0) return std::nullopt;
  // Count 3, what "edges" and last "locked" give "3 edges failed (last: locked)".
  return std::to_string(count) + " " + std::string(what) + " failed (last: " + last + ")";
}

void FailureTally::report(std::string_view what, std::vector<std::string>& warnings) const {
  if (auto line = warning(what)) warnings.push_back(std::move(*line));
}

}  // namespace ostrel::indexer
