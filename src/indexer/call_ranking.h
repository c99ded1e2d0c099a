// How the candidates of one call are ranked when no earlier step decided
// it: each candidate in reach gets the score of the tier that reaches it
// (its own file, an import by name, a re-export chain, the caller's scope,
// an imported file, a bare name), and the best one wins; a local function
// around a bare call wins a tie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// What ranking comes to: the best candidate (none when every candidate was
// left out) with its score, whether it is one of overloads the call cannot
// choose among, and the candidates left out.
struct Ranking {
  const SymbolEntry* best = nullptr;
  float score = 0;
  bool unsure = false;
  SkippedCandidates skipped;
};

// Scores every candidate of the item's name among `entries`.
Ranking rank_candidates(const Indexes& idx, DecisionCaches& caches, const Item& item,
                        std::span<const SymbolEntry> entries);

// Whether the best candidate's score is enough for an edge: for a
// qualified call at least the re-export tier; for a bare call the only
// candidate, or one above the bare-name tier. Never for an unsure one.
bool accepted(const Item& item, const Ranking& ranking, size_t candidates);

namespace detail {
// The candidates the rankings of calls weighed since the process started,
// on all threads: the decider's work, counted for tests.
uint64_t candidates_weighed();
// Ranks every candidate among `entries`, in order, as rank_candidates does
// a name of few candidates: the answer its faster ranking of a name's many
// candidates gives as well.
Ranking rank_every_candidate(const Indexes& idx, DecisionCaches& caches, const Item& item,
                             std::span<const SymbolEntry> entries);
}  // namespace detail

}  // namespace ostrel::indexer
