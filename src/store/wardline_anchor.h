// How the threat-model annotations that make claims about code were anchored
// to the graph: on a symbol, on a file, or on no node at all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.h"

namespace ostrel {

struct AnchorCensus {
  // The first claims not anchored to a symbol, "path:line", at most 8.
  std::vector<std::string> unanchored_examples;
  // The first claims whose anchors disagree, "path:line producer=.. structural=..", at most 8.
  std::vector<std::string> conflict_examples;
  uint64_t on_symbol = 0;   // anchored to a level-3 node
  uint64_t on_file = 0;     // anchored to a level-2 node
  uint64_t unanchored = 0;  // no node, a node that no longer exists, or another level
  // Claims per anchor_agreement value; NULL counts as "unrecorded".
  std::map<std::string, uint64_t> agreement;
  // Set when a read failed (not for a graph that simply lacks the
  // table or columns): the counts above are then incomplete. The
  // database's error of the first failure.
  std::optional<sqlite::Error> read_error;
};

namespace wardline_anchor {

// Never fails; reads only.
AnchorCensus anchoring_census(sqlite::Connection& conn);

}  // namespace wardline_anchor
}  // namespace ostrel
