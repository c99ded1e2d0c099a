#include "queries/callers.h"

#include "queries/capability_queries.h"

namespace ostrel::queries {

namespace {

constexpr float kConfidenceFloor = 0.5f;

QueryOptions walk_options(uint64_t depth) {
  return {.limit = kWalkRowLimit, .max_depth = depth, .min_confidence = kConfidenceFloor, .transitive = depth >= 2};
}

using Walk = Expected<CallWalk, QueryError> (CallGraphQueries::*)(std::string_view, const QueryOptions&) const;
// The declined sites that concern a finished walk, read on the connection.
using Declined = sqlite::Result<DeclinedFacts> (*)(sqlite::Connection&, const SymbolWalk&);

sqlite::Result<DeclinedFacts> naming_the_symbol(sqlite::Connection& conn, const SymbolWalk& walked) {
  return declined_naming(conn, walked.resolved.name, walked.resolved.id);
}

sqlite::Result<DeclinedFacts> made_by_the_walked(sqlite::Connection& conn, const SymbolWalk& walked) {
  return declined_from(conn, walked.walk.expanded);
}

// Sets the walk's declined facts when it expanded anything and some site
// was declined; a failed read is an error of the answer.
Expected<void, QueryError> attach_declined(const Ostrel& graph, SymbolWalk& walked, Declined declined) {
  if (walked.walk.expanded.empty()) return {};
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto facts = declined(guard->conn(), walked);
  if (!facts) return unexpected(QueryError::failed("the declined call sites", std::move(facts).error()));
  if (facts->total > 0) walked.declined = std::move(*facts);
  return {};
}

// Sets the walk's count of the edges it did not follow: those under its
// floor at the expanded nodes and, for callers, the `uses` edges into the
// resolved node; each only when there is some. A failed read is an error
// of the answer.
Expected<void, QueryError> attach_unfollowed(const Ostrel& graph, SymbolWalk& walked, EdgeEnd walked_end) {
  if (walked.walk.expanded.empty()) return {};
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto facts = calls_below_floor(guard->conn(), walked.walk.expanded, walked_end, kConfidenceFloor);
  if (!facts) return unexpected(QueryError::failed("the calls below the confidence floor", std::move(facts).error()));
  facts->symbol = walked.resolved.id;
  if (facts->total > 0) walked.below_floor = std::move(*facts);
  if (walked_end == EdgeEnd::Source) return {};
  auto uses = uses_into(guard->conn(), walked.resolved.id);
  if (!uses) return unexpected(QueryError::failed("the uses edges into the symbol", std::move(uses).error()));
  if (uses->total > 0) walked.uses = std::move(*uses);
  return {};
}

// Resolves the address under the read guard, releases the
// guard and runs the walk, which takes its own read access.
Expected<SymbolWalk, QueryError> walk_job(const Ostrel& graph, std::string_view symbol, uint64_t depth,
                                          Walk walk, Declined declined, EdgeEnd walked_end) {
  auto resolved = resolve_symbol(graph, symbol);
  if (!resolved) return unexpected(std::move(resolved).error());
  auto walked = (CallGraphQueries(graph).*walk)(resolved->id, walk_options(depth));
  if (!walked) return unexpected(std::move(walked).error());
  SymbolWalk answer{std::move(*resolved), std::move(*walked), std::nullopt, std::nullopt, std::nullopt};
  if (auto attached = attach_declined(graph, answer, declined); !attached) {
    return unexpected(std::move(attached).error());
  }
  if (auto attached = attach_unfollowed(graph, answer, walked_end); !attached) {
    return unexpected(std::move(attached).error());
  }
  return answer;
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
  return walk_job(graph, symbol, depth, &CallGraphQueries::callers_of, &naming_the_symbol, EdgeEnd::Target);
}

Expected<SymbolWalk, QueryError> query_callees(const Ostrel& graph, std::string_view symbol,
                                               uint64_t depth) {
  return walk_job(graph, symbol, depth, &CallGraphQueries::callees_of, &made_by_the_walked, EdgeEnd::Source);
}

}  // namespace ostrel::queries
