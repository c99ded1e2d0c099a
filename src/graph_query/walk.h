// The bounded breadth-first walk of a composed query: from the seeds, along
// the requested edge kinds whose confidence reaches the floor, in the
// requested direction, for at most `max_hops` hops and until `node_budget`
// nodes are known. Each visited node keeps the hop of its shortest path and,
// among paths of that length, the strongest weakest edge. Edges are read in
// a fixed order, so one graph and one query always cut the same nodes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph_query/answer.h"
#include "graph_query/error.h"
#include "graph_query/kinds.h"
#include "graph_query/plan.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/keyed_hash.h"

namespace ostrel::graph_query {

// What the walk knows of a visited node. A seed: hops 0, 1.0, no edge.
struct Visit {
  uint32_t hops = 0;
  float min_edge_confidence = 1.0F;
  std::optional<EdgeKind> via;
};

// One followed edge as read.
struct Neighbour {
  std::string from;
  std::string to;
  EdgeKind kind = EdgeKind::Calls;
  float confidence = 1.0F;
};

// Which end of an edge the frontier sits on.
enum class Pass : uint8_t { Outgoing, Incoming };

// Everything a walk produced. Only lookups reach the answer from `visits`.
struct WalkResult {
  std::unordered_map<std::string, Visit, KeyedTextHash> visits;
  std::vector<std::string> frontier;  // reached, never expanded, in order
  uint32_t hops_walked = 0;
  bool budget_stopped = false;
  CountMap tier_counts;
  std::vector<TruncationReason> reasons;  // budget, then hop limit
  TraversalFacts facts;
};

// The tier name of an edge confidence ("same_file" ... "bare_name").
std::string_view tier_name(float confidence);

// The edges of the given kinds at or above the floor from (outgoing) or to
// (incoming) the chunk's ids whose far end is a node, ordered by the near
// end's position in `chunk`, then the far id, then the edge kind's
// spelling. A failing statement or an unreadable row is an error.
Expected<std::vector<Neighbour>, GraphQueryError> neighbours(sqlite::Connection& conn,
                                                             const std::vector<std::string>& chunk,
                                                             const std::vector<EdgeKind>& kinds, float floor,
                                                             Pass pass);

// Walks from the seeds (ascending, without repeats). Seeds beyond the node
// budget are not visited and the budget reason says so. A statement that
// fails ends the walk with its `Database` error.
Expected<WalkResult, GraphQueryError> walk(sqlite::Connection& conn, const std::vector<std::string>& seeds,
                                           const PlannedTraversal& traversal, float floor);

}  // namespace ostrel::graph_query
