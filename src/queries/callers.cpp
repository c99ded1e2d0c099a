#include "queries/callers.h"

#include "queries/capability_queries.h"
#include "structural/query_executor.h"

namespace ostrel::capability_queries {

namespace {

constexpr uint64_t kWalkLimit = 1000;
constexpr float kConfidenceFloor = 0.5f;

queries::QueryOptions walk_options(uint64_t depth) {
  return {.limit = kWalkLimit, .max_depth = depth, .min_confidence = kConfidenceFloor, .transitive = depth >= 2};
}

// Opens the graph, resolves the address under the read guard, releases the
// guard and runs the walk, which takes its own read access; each node found
// becomes one row.
template <class Row, class Walk, class ToRow>
Expected<std::pair<ResolvedSymbol, std::vector<Row>>, QueryError> walk_job(const GraphAddress& address,
                                                                          std::string_view symbol, uint64_t depth,
                                                                          Walk walk, ToRow to_row) {
  auto graph = open_ostrel(address);
  if (!graph) return unexpected(std::move(graph).error());
  std::optional<ResolvedSymbol> resolved;
  {
    auto guard = read_guard(*graph);
    if (!guard) return unexpected(std::move(guard).error());
    auto one = resolve_one(guard->conn(), symbol);
    if (!one) return unexpected(std::move(one).error());
    resolved = std::move(*one);
  }
  auto refs = walk(queries::QueryExecutor(*graph), resolved->id, walk_options(depth));
  if (!refs) return unexpected(QueryError::query_failed(queries::display(refs.error())));
  std::vector<Row> rows;
  rows.reserve(refs->size());
  for (auto& ref : *refs) rows.push_back(to_row(std::move(ref)));
  return std::make_pair(std::move(*resolved), std::move(rows));
}

CallerInfo caller_row(queries::CallerRef ref) {
  return {std::move(ref.qualified_name), std::move(ref.file_path), ref.line, 0, std::nullopt, ref.depth == 1};
}

CalleeInfo callee_row(queries::CalleeRef ref) {
  const bool external = ref.file_path.empty();
  return {std::move(ref.qualified_name), external ? std::nullopt : std::optional<std::string>(std::move(ref.file_path)),
          ref.line, external};
}

}  // namespace

Json to_json(const CallerInfo& row) {
  return {{"name", row.name},
          {"file", row.file},
          {"line", row.line},
          {"column", row.column},
          {"context", row.context ? Json(*row.context) : Json(nullptr)},
          {"is_direct", row.is_direct}};
}

Json to_json(const CalleeInfo& row) {
  return {{"name", row.name},
          {"file", row.file ? Json(*row.file) : Json(nullptr)},
          {"call_line", row.call_line},
          {"is_external", row.is_external}};
}

Expected<std::pair<ResolvedSymbol, std::vector<CallerInfo>>, QueryError> query_callers(const GraphAddress& address,
                                                                                       std::string_view symbol,
                                                                                       uint64_t depth) {
  return walk_job<CallerInfo>(
      address, symbol, depth,
      [](const queries::QueryExecutor& executor, const std::string& id, const queries::QueryOptions& options) {
        return executor.callers_of(id, options);
      },
      caller_row);
}

Expected<std::pair<ResolvedSymbol, std::vector<CalleeInfo>>, QueryError> query_callees(const GraphAddress& address,
                                                                                       std::string_view symbol,
                                                                                       uint64_t depth) {
  return walk_job<CalleeInfo>(
      address, symbol, depth,
      [](const queries::QueryExecutor& executor, const std::string& id, const queries::QueryOptions& options) {
        return executor.callees_of(id, options);
      },
      callee_row);
}

}  // namespace ostrel::capability_queries
