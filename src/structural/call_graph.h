// The walks over the `calls` edges of a graph: who calls a node, what a node
// calls, and the shortest call chain from one node to another. Every
// argument is a node id; resolving names is the callers' business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/graph.h"
#include "structural/traits.h"
#include "util/expected.h"

namespace ostrel::queries {

// Each walk takes the read side of the handle's lock for its own length;
// callers must not hold it while they call one.
class CallGraphQueries {
 public:
  explicit CallGraphQueries(const Ostrel& graph) : graph_(graph) {}

  // Breadth first from the node, each caller once at its smallest depth,
  // within one expansion by qualified name. The start node is never listed.
  Expected<std::vector<CallerRef>, QueryError> callers_of(std::string_view symbol_id,
                                                          const QueryOptions& options) const;
  // The same walk along the edges' direction.
  Expected<std::vector<CalleeRef>, QueryError> callees_of(std::string_view symbol_id,
                                                          const QueryOptions& options) const;
  // A shortest chain of at most `max_depth` hops, following every recorded
  // `calls` edge whatever its confidence and whether or not its target is a node.
  Expected<CallChain, QueryError> call_chain(std::string_view from, std::string_view to,
                                             const QueryOptions& options) const;

  // Node ids from the root of the parent map to `target`; empty when the
  // target is not in the map.
  static std::vector<std::string> reconstruct_path(
      const std::unordered_map<std::string, std::optional<std::string>>& parents, std::string_view target);

 private:
  const Ostrel& graph_;
};

}  // namespace ostrel::queries
