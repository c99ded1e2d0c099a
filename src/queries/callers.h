// The jobs behind `ostrel_callers` and `ostrel_callees`: resolve the symbol
// address to one node, walk the `calls` edges from it, and the JSON of each
// node found as an answer row.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "queries/unfollowed_edges.h"
#include "queries/call_graph.h"
#include "queries/declined_facts.h"
#include "store/graph.h"
#include "queries/query_error.h"
#include "store/read_model.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

// The resolved node and the walk from it.
struct SymbolWalk {
  NodeRow resolved;
  CallWalk walk;
  // The declined call sites the walk could not follow: for callers those
  // whose callee text names the symbol, for callees those made from the
  // expanded nodes. Absent when there is none, or the walk expanded nothing.
  std::optional<DeclinedFacts> declined;
  // The `calls` edges below the walk's floor at the expanded nodes (into
  // them for callers, out of them for callees). Absent when there is none,
  // or the walk expanded nothing.
  std::optional<BelowFloorFacts> below_floor;
  // For callers, the `uses` edges into the resolved node. Absent when there
  // is none, for callees, or when the walk expanded nothing.
  std::optional<InboundUses> uses;
};

// A caller row: {"column": 0, "context": null, "file", "is_direct" (depth
// 1), "line" (of the call), "name" (qualified name, empty when none)}.
Json caller_json(const CallStep& step);
// A callee row: {"call_line", "file" (null when the callee has none),
// "is_external" (it has none), "name"}; the depth is not shown.
Json callee_json(const CallStep& step);

// The walks follow edges of confidence 0.5 or more (or none recorded), up
// to `depth` levels (0: none), and stop after the level that reaches
// kWalkRowLimit rows; a walk so stopped says so in its cut.
inline constexpr uint64_t kWalkRowLimit = 1000;
Expected<SymbolWalk, QueryError> query_callers(const Ostrel& graph, std::string_view symbol, uint64_t depth);
Expected<SymbolWalk, QueryError> query_callees(const Ostrel& graph, std::string_view symbol, uint64_t depth);

}  // namespace ostrel::queries
