#include "queries/call_graph.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_set>

namespace ostrel::queries {

namespace {

// The neighbour's id, qualified name, file, the edge's line and confidence.
constexpr std::string_view kCallersSql =
    "SELECT e.from_id, n.qualified_name, n.file_path, e.line, e.confidence FROM graph_edges e "
    "JOIN graph_nodes n ON e.from_id = n.id WHERE e.to_id = ?1 AND e.edge_type = 'calls' "
    "AND (e.confidence >= ?2 OR e.confidence IS NULL) ORDER BY n.qualified_name";
constexpr std::string_view kCalleesSql =
    "SELECT e.to_id, n.qualified_name, n.file_path, e.line, e.confidence FROM graph_edges e "
    "JOIN graph_nodes n ON e.to_id = n.id WHERE e.from_id = ?1 AND e.edge_type = 'calls' "
    "AND (e.confidence >= ?2 OR e.confidence IS NULL) ORDER BY n.qualified_name";
constexpr std::string_view kChainSql = "SELECT to_id FROM graph_edges WHERE from_id = ?1 AND edge_type = 'calls'";

QueryError db_error(const sqlite::Error& e) { return QueryError::database(e.message); }

Expected<ReadGuard, QueryError> read_side(const Ostrel& graph) {
  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::database(guard.error().message()));
  return std::move(*guard);
}

// One row of a walk statement, with the edge's confidence.
struct WalkRow {
  CallerRef ref;
  std::optional<double> confidence;
};

sqlite::Result<WalkRow> read_walk_row(const sqlite::Statement& row) {
  WalkRow out;
  std::optional<std::string> name, file;
  std::optional<uint32_t> line;
  std::optional<sqlite::Error> bad;
  if (!read_column(row, 0, out.ref.id, bad) || !read_column(row, 1, name, bad) || !read_column(row, 2, file, bad) ||
      !read_column(row, 3, line, bad) || !read_column(row, 4, out.confidence, bad)) {
    return unexpected(std::move(*bad));
  }
  out.ref.qualified_name = name.value_or("");
  out.ref.file_path = file.value_or("");
  out.ref.line = line.value_or(0);
  return out;
}

// Confidences are single-precision values: an edge is followed when its
// confidence, read back at float precision, reaches the floor. The statement
// lets through everything from the float below the floor; this decides.
bool reaches_floor(const std::optional<double>& confidence, float floor) {
  return !confidence || static_cast<float>(*confidence) >= floor;
}

Expected<std::vector<CallerRef>, QueryError> walk(const Ostrel& graph, std::string_view sql,
                                                  std::string_view start, const QueryOptions& options) {
  auto guard = read_side(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto stmt = guard->conn().prepare(sql);
  if (!stmt) return unexpected(db_error(stmt.error()));
  const double prefilter = static_cast<double>(std::nextafter(options.min_confidence, -INFINITY));

  std::vector<CallerRef> found;
  std::deque<std::pair<std::string, uint64_t>> queue{{std::string(start), 1}};
  std::unordered_set<std::string> queued{std::string(start)};
  std::unordered_set<std::string> reported;
  while (!queue.empty()) {
    auto [id, depth] = std::move(queue.front());
    queue.pop_front();
    if (depth > options.max_depth) continue;
    stmt->reset();
    if (auto bound = stmt->bind_all(id, prefilter); !bound) return unexpected(db_error(bound.error()));
    while (true) {
      auto more = stmt->step();
      if (!more) return unexpected(db_error(more.error()));
      if (!*more) break;
      auto row = read_walk_row(*stmt);
      if (!row) return unexpected(db_error(row.error()));
      if (!reaches_floor(row->confidence, options.min_confidence)) continue;
      CallerRef& ref = row->ref;
      if (ref.id == start) continue;
      if (options.transitive && queued.insert(ref.id).second) queue.emplace_back(ref.id, depth + 1);
      if (reported.insert(ref.id).second) {
        ref.depth = depth;
        found.push_back(std::move(ref));
      }
    }
    if (options.limit && found.size() >= *options.limit) break;
  }
  return found;
}

}  // namespace

Expected<std::vector<CallerRef>, QueryError> CallGraphQueries::callers_of(std::string_view symbol_id,
                                                                          const QueryOptions& options) const {
  return walk(graph_, kCallersSql, symbol_id, options);
}

Expected<std::vector<CalleeRef>, QueryError> CallGraphQueries::callees_of(std::string_view symbol_id,
                                                                          const QueryOptions& options) const {
  return walk(graph_, kCalleesSql, symbol_id, options);
}

Expected<CallChain, QueryError> CallGraphQueries::call_chain(std::string_view from, std::string_view to,
                                                             const QueryOptions& options) const {
  auto guard = read_side(graph_);
  if (!guard) return unexpected(std::move(guard).error());
  auto stmt = guard->conn().prepare(kChainSql);
  if (!stmt) return unexpected(db_error(stmt.error()));

  CallChain chain{std::string(from), std::string(to), {}, 0, false};
  std::unordered_map<std::string, std::optional<std::string>> parents{{chain.from, std::nullopt}};
  std::deque<std::pair<std::string, uint64_t>> queue{{chain.from, 0}};
  while (!queue.empty()) {
    auto [node, depth] = std::move(queue.front());
    queue.pop_front();
    if (node == to) {
      chain.path = reconstruct_path(parents, to);
      chain.found = true;
      chain.hops = chain.path.empty() ? 0 : chain.path.size() - 1;
      return chain;
    }
    if (depth >= options.max_depth) continue;
    stmt->reset();
    if (auto bound = stmt->bind(1, node); !bound) return unexpected(db_error(bound.error()));
    while (true) {
      auto more = stmt->step();
      if (!more) return unexpected(db_error(more.error()));
      if (!*more) break;
      auto next = stmt->get<std::string>(0);
      if (!next) return unexpected(db_error(next.error()));
      if (!parents.try_emplace(*next, node).second) continue;
      queue.emplace_back(std::move(*next), depth + 1);
    }
  }
  return chain;
}

std::vector<std::string> CallGraphQueries::reconstruct_path(
    const std::unordered_map<std::string, std::optional<std::string>>& parents, std::string_view target) {
  std::vector<std::string> path;
  std::string current(target);
  // A map that is not a tree cannot loop this: no path is longer than the map.
  while (path.size() <= parents.size()) {
    const auto link = parents.find(current);
    if (link == parents.end()) break;
    path.push_back(current);
    if (!link->second) break;
    current = *link->second;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace ostrel::queries
