// How deep the history a checkout holds goes: a shallow clone keeps no
// commit past its boundary, so every count mined from it stops there. The
// history answers say so rather than read as the repository's whole life.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace ostrel::history {

// The boundary of a shallow clone: the commits git lists as having no
// parents here although they have some (sorted by bytes, distinct).
struct ShallowBoundary {
  std::vector<std::string> commits;  // empty when the list could not be read
};

// The boundary of the checkout at `root` when it is a shallow clone; none
// when git holds its whole history there or `root` is no repository.
std::optional<ShallowBoundary> shallow_boundary(const std::filesystem::path& root);

// Boundary commits an answer lists; the rest are only counted.
inline constexpr size_t kBoundaryListed = 10;

// {"shallow": false} for whole history; for a shallow clone {"shallow":
// true, "boundary": the first kBoundaryListed commits, "boundary_commits":
// their count, "note": what the boundary cuts and how to lift it}.
Json history_depth_json(const std::optional<ShallowBoundary>& boundary);

}  // namespace ostrel::history
