// The edges a callers or callees walk does not follow, counted so that its
// answer says what it left out: `calls` edges drawn below its confidence
// floor, by confidence, and the `uses` edges into the asked symbol (a
// class's constructions, a function taken as a value).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::queries {

// Which end of the edges the walked nodes are.
enum class EdgeEnd { Target, Source };

struct BelowFloorFacts {
  float floor = 0.0f;
  EdgeEnd walked_end = EdgeEnd::Target;
  std::string symbol;  // the asked address, for the query the note suggests
  uint64_t total = 0;
  // Edge count per recorded confidence (single precision); every key is below `floor`.
  std::map<float, uint64_t> by_confidence;
};

// Counts the `calls` edges of recorded confidence below `floor` (compared at
// single precision; an edge without one is never below) whose `walked_end`
// is one of `nodes`. A failed read is an error.
sqlite::Result<BelowFloorFacts> calls_below_floor(sqlite::Connection& conn, const std::vector<std::string>& nodes,
                                                  EdgeEnd walked_end, float floor);

// {"by_confidence" (confidence text -> count), "min_confidence", "note",
// "see_with", "total"}; "see_with" is the `ostrel_query` that lists them.
Json to_json(const BelowFloorFacts& facts);

// The `uses` edges into one node.
struct InboundUses {
  std::string symbol;  // the node's id
  uint64_t total = 0;
};

// Counts the `uses` edges whose target is `node`. A failed read is an error.
sqlite::Result<InboundUses> uses_into(sqlite::Connection& conn, const std::string& node);

// {"note", "see_with", "total"}; "see_with" is the `ostrel_dependencies` call that lists them.
Json to_json(const InboundUses& uses);

}  // namespace ostrel::queries
