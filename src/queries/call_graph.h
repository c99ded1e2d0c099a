// The walks over the `calls` edges of a graph: who calls a node, what a node
// calls, and the shortest call chain from one node to another. Every
// argument is a node id; resolving names is the callers' business. Each
// walk returns what it found together with the bound that cut it, if one did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "queries/query_error.h"
#include "store/graph.h"
#include "store/read_model.h"
#include "util/expected.h"
#include "util/keyed_hash.h"

namespace ostrel::queries {

struct QueryOptions {
  // A callers or callees walk stops after the expansion at which it holds at
  // least this many rows; the list is not cut to it.
  std::optional<uint64_t> limit;
  uint64_t max_depth = 0;
  // Edges recorded below this confidence are not followed; edges without a
  // recorded confidence are. Compared at single precision.
  float min_confidence = 0.0f;
  // False: only the start node is expanded.
  bool transitive = false;
};

// The bound that ended a walk before it had expanded everything it found.
struct WalkCut {
  enum class Bound { Rows, Depth };
  Bound bound = Bound::Rows;
  uint64_t limit = 0;  // the row limit or the maximum depth
};

// One node found by a callers or callees walk.
struct CallStep {
  NodeRow node;
  uint64_t depth = 0;  // call hops from the start node; 1 = direct
  uint32_t line = 0;   // the line of the call through which it was first reached; 0 when unrecorded
};

struct CallWalk {
  std::vector<CallStep> rows;  // walk order
  std::vector<std::string> expanded;  // the nodes whose edges were read, start node first
  // Set when nodes were left unexpanded: by the row limit while some were
  // still within the depth, else by the depth.
  std::optional<WalkCut> cut;
};

struct CallChain {
  std::string from;
  std::string to;
  std::vector<std::string> path;  // node ids from `from` to `to`; empty when not found
  uint64_t hops = 0;
  bool found = false;
  // Set when no chain was found while both ends still had calls to follow
  // at the depth bound. When either end runs out of calls, no chain exists
  // at any depth and nothing is cut.
  std::optional<WalkCut> cut;
};

// Each walk takes the read side of the handle's lock for its own length;
// callers must not hold it while they call one. Failures are Database errors.
class CallGraphQueries {
 public:
  explicit CallGraphQueries(const Ostrel& graph) : graph_(graph) {}

  // Breadth first from the node, each caller once at its smallest depth,
  // within one expansion by qualified name. The start node is never listed.
  Expected<CallWalk, QueryError> callers_of(std::string_view symbol_id, const QueryOptions& options) const;
  // The same walk, its rows holding only each node's id, name, qualified
  // name and file (the other fields empty), taken from the connection's
  // kept call index when it has one: for a reader that shows no more of
  // the callers, a walk that reads no node row.
  Expected<CallWalk, QueryError> callers_outline_of(std::string_view symbol_id, const QueryOptions& options) const;
  // The same walk along the edges' direction.
  Expected<CallWalk, QueryError> callees_of(std::string_view symbol_id, const QueryOptions& options) const;
  // A shortest chain of at most `max_depth` hops, following every recorded
  // `calls` edge whatever its confidence and whether or not its target is a
  // node. Searched from both ends, a layer at a time on the end with fewer
  // nodes to expand, so a chain of n hops costs about two searches of n/2.
  Expected<CallChain, QueryError> call_chain(std::string_view from, std::string_view to,
                                             const QueryOptions& options) const;

  // Node ids from the root of the parent map to `target`; empty when the
  // target is not in the map.
  static std::vector<std::string> reconstruct_path(
      const std::unordered_map<std::string, std::optional<std::string>, KeyedTextHash>& parents, std::string_view target);

 private:
  const Ostrel& graph_;
};

}  // namespace ostrel::queries
