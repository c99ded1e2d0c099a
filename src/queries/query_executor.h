// The executor of the basic graph queries over one opened graph: the
// name-fragment symbol search and the callers and callees walks. It borrows
// the handle for one query and takes the read side of its lock itself, per
// operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph.h"
#include "repo/types.h"
#include "queries/call_graph.h"
#include "queries/traits.h"
#include "util/expected.h"

namespace ostrel {

// One graph node as the symbol search returns it.
struct Symbol {
  std::string id;
  std::string name;
  std::optional<std::string> qualified_name;
  // Struct, Trait, Enum, Method, Class or Interface as stored; every other
  // stored kind (files and modules included) reads as Function.
  NodeType kind = NodeType::Function;
  std::string file_path;  // empty when the node has none
  uint32_t line_start = 0;  // 0 when unrecorded
  uint32_t line_end = 0;    // 0 when unrecorded
  // Public, PublicCrate or PublicSuper as stored; anything else is Private.
  Visibility visibility = Visibility::Private;
  std::optional<std::string> description;
  std::optional<std::string> signature;
};

namespace queries {

class QueryExecutor {
 public:
  explicit QueryExecutor(const Ostrel& graph) : graph_(graph) {}

  // At most 100 nodes whose name contains the fragment (ASCII letters in
  // any case; "%" and "_" match themselves), of the kind when one is given,
  // in name order.
  Expected<std::vector<Symbol>, QueryError> find_symbol(std::string_view name, std::optional<NodeType> kind) const;

  Expected<std::vector<CallerRef>, QueryError> callers_of(std::string_view symbol_id,
                                                          const QueryOptions& options) const {
    return CallGraphQueries(graph_).callers_of(symbol_id, options);
  }
  Expected<std::vector<CalleeRef>, QueryError> callees_of(std::string_view symbol_id,
                                                          const QueryOptions& options) const {
    return CallGraphQueries(graph_).callees_of(symbol_id, options);
  }

 private:
  const Ostrel& graph_;
};

}  // namespace queries
}  // namespace ostrel
