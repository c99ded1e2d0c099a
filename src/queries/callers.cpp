#include "queries/callers.h"

#include "queries/capability_queries.h"

namespace ostrel::queries {

namespace {

constexpr float kConfidenceFloor = 0.5f;

QueryOptions walk_options(uint64_t depth) {
  return {.limit = kWalkRowLimit, .max_depth = depth, .min_confidence = kConfidenceFloor, .transitive = depth >= 2};
}

using Walk = Expected<CallWalk, QueryError> (CallGraphQueries::*)(std::string_view, const QueryOptions&) const;

// Resolves the address under the read guard, releases the
// guard and runs the walk, which takes its own read access.
Expected<SymbolWalk, QueryError> walk_job(const Ostrel& graph, std::string_view symbol, uint64_t depth,
                                          Walk walk) {
  auto resolved = resolve_symbol(graph, symbol);
  if (!resolved) return unexpected(std::move(resolved).error());
  auto walked = (CallGraphQueries(graph).*walk)(resolved->id, walk_options(depth));
  if (!walked) return unexpected(std::move(walked).error());
  return SymbolWalk{std::move(*resolved), std::move(*walked)};
}

}  // namespace

Json caller_json(const CallStep& step) {
  return {{"name", step.node.qualified_name.value_or("")},
          {"file", step.node.file()},
          {"line", step.line},
          {"column", 0},
          {"context", nullptr},
          {"is_direct", step.depth == 1}};
}

Json callee_json(const CallStep& step) {
  const bool external = step.node.file().empty();
  return {{"name", step.node.qualified_name.value_or("")},
          {"file", external ? Json(nullptr) : Json(step.node.file())},
          {"call_line", step.line},
          {"is_external", external}};
}

Expected<SymbolWalk, QueryError> query_callers(const Ostrel& graph, std::string_view symbol,
                                               uint64_t depth) {
  return walk_job(graph, symbol, depth, &CallGraphQueries::callers_of);
}

Expected<SymbolWalk, QueryError> query_callees(const Ostrel& graph, std::string_view symbol,
                                               uint64_t depth) {
  return walk_job(graph, symbol, depth, &CallGraphQueries::callees_of);
}

}  // namespace ostrel::queries
