// Breadth-first walks over the `imports` and `uses` edges from one node:
// what it depends on (edges out of it) or what depends on it (edges into
// it). Each node is reported once, at the depth at which the walk first met
// it; the forward walk records the chain through which it first got back to
// the start node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/call_graph.h"
#include "queries/query_error.h"
#include "store/graph.h"
#include "util/expected.h"

namespace ostrel::queries {

// One neighbour found by a walk.
struct DependencyNode {
  std::string id;
  std::string name;    // qualified name when not NULL, else name
  uint64_t depth = 0;  // 1 for a direct neighbour
};

struct DependencyTree {
  std::string root_name;  // the start node's qualified name, else its name
  std::vector<DependencyNode> direct;  // the depth-1 neighbours, whatever the depth bound
  // Forward walk: at most one path from the start node back to it. Backward
  // walk: always empty.
  std::vector<std::vector<std::string>> cycles;
  uint64_t transitive_total = 0;  // nodes counted within the depth bound, the direct ones among them
  uint64_t tree_max_depth = 0;    // greatest depth counted; 0 when none
  bool has_cycles = false;
  // Set when nodes found past the depth bound were dropped uncounted.
  std::optional<WalkCut> cut;
};

// Each walk takes the read side of the handle's lock for its own length;
// callers must not hold it. The options' depth, confidence floor (compared
// at single precision; edges without a confidence are followed) and
// transitive flag are used, its limit is not.
class DependencyQueries {
 public:
  explicit DependencyQueries(const Ostrel& graph) : graph_(graph) {}

  // What the node imports or uses. SymbolNotFound (the id as given) for a
  // start node that is not in the graph, Database for any failed read.
  Expected<DependencyTree, QueryError> dependencies_of(std::string_view id, const QueryOptions& options) const;
  // What imports or uses the node.
  Expected<DependencyTree, QueryError> dependents_of(std::string_view id, const QueryOptions& options) const;

 private:
  const Ostrel& graph_;
};

}  // namespace ostrel::queries
