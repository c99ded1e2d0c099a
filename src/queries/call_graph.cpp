#include "queries/call_graph.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <unordered_set>

#include "queries/call_index.h"
#include "util/keyed_hash.h"

namespace ostrel::queries {

namespace {

// The neighbour's node row, then the edge's row; by the neighbour's
// qualified name, ties in the order the edges were recorded.
std::string walk_sql(std::string_view near_end, std::string_view far_end) {
  return "SELECT " + std::string(kNodeColumns) + ", " + std::string(kEdgeColumns) +
         " FROM graph_edges e JOIN graph_nodes n ON e." +
         std::string(far_end) + " = n.id WHERE e." + std::string(near_end) +
         " = ?1 AND e.edge_type = 'calls' AND (e.confidence >= ?2 OR e.confidence IS NULL) ORDER BY n.qualified_name, e.id";
}
const std::string kCallersSql = walk_sql("to_id", "from_id");
const std::string kCalleesSql = walk_sql("from_id", "to_id");
constexpr std::string_view kChainSql = "SELECT to_id FROM graph_edges WHERE from_id = ?1 AND edge_type = 'calls'";
constexpr std::string_view kChainBackSql = "SELECT from_id FROM graph_edges WHERE to_id = ?1 AND edge_type = 'calls'";

QueryError db_error(sqlite::Error e) { return QueryError::database(std::move(e)); }

Expected<ReadGuard, QueryError> read_side(const Ostrel& graph) {
  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  return std::move(*guard);
}

// One row of a walk statement, with the edge's confidence.
struct WalkRow {
  CallStep step;
  std::optional<double> confidence;
};

sqlite::Result<WalkRow> read_walk_row(const sqlite::Statement& row) {
  auto node = read_node_row(row);
  if (!node) return unexpected(std::move(node).error());
  auto edge = read_edge_row(row, kNodeColumnCount);
  if (!edge) return unexpected(std::move(edge).error());
  return WalkRow{{std::move(*node), 0, edge->line.value_or(0)}, edge->confidence};
}

// Confidences are single-precision values: an edge is followed when its
// confidence, read back at float precision, reaches the floor. The statement
// lets through everything from the float below the floor; this decides.
bool reaches_floor(const std::optional<double>& confidence, float floor) {
  return !confidence || static_cast<float>(*confidence) >= floor;
}

// The bound that left queued nodes unexpanded: the row limit when one of
// them was still within the depth, else the depth.
template <class Id>
std::optional<WalkCut> cut_of(const std::deque<std::pair<Id, uint64_t>>& queue, bool depth_skipped,
                              const QueryOptions& options) {
  for (const auto& [id, depth] : queue) {
    if (depth <= options.max_depth) return WalkCut{WalkCut::Bound::Rows, options.limit.value_or(0)};
  }
  if (depth_skipped || !queue.empty()) return WalkCut{WalkCut::Bound::Depth, options.max_depth};
  return std::nullopt;
}

// One end of the two-ended shortest-chain search: every node it has reached
// with the neighbour through which it was first reached (toward its root),
// its depth, and the nodes of its last layer.
struct ChainSide {
  struct Link {
    std::optional<std::string> via;  // none for the root
    uint64_t depth = 0;
  };
  // A call edge that joins the two sides: `near` on the side that was
  // widened, `far` already reached by the other.
  struct Meet {
    std::string near;
    std::string far;
  };

  ChainSide(const std::string& root, sqlite::Statement neighbours) : stmt(std::move(neighbours)), frontier{root} {
    reached.emplace(root, Link{std::nullopt, 0});
  }

  // Expands the whole last layer by one call. Among the edges that reach a
  // node of the other side, returns the one giving the shortest chain (the
  // first found among equals); the layer is finished either way.
  Expected<std::optional<Meet>, QueryError> widen(const ChainSide& other) {
    std::vector<std::string> next;
    std::optional<Meet> best;
    uint64_t best_far_depth = 0;
    for (const auto& node : frontier) {
      const auto take = [&](const sqlite::Statement& row) -> sqlite::Result<void> {
        auto found = row.get<std::string>(0);
        if (!found) return unexpected(std::move(found).error());
        if (const auto there = other.reached.find(*found); there != other.reached.end()) {
          if (!best || there->second.depth < best_far_depth) {
            best = Meet{node, *found};
            best_far_depth = there->second.depth;
          }
        }
        if (reached.try_emplace(*found, Link{node, depth + 1}).second) next.push_back(std::move(*found));
        return {};
      };
      if (auto read = read_rows(stmt, take, node); !read) return unexpected(db_error(std::move(read).error()));
    }
    frontier = std::move(next);
    ++depth;
    return best;
  }

  // The nodes from `node` back to the root, `node` first.
  std::vector<std::string> to_root(const std::string& node) const {
    std::vector<std::string> out;
    std::optional<std::string> at = node;
    while (at && out.size() <= reached.size()) {
      out.push_back(*at);
      const auto link = reached.find(*at);
      at = link == reached.end() ? std::nullopt : link->second.via;
    }
    return out;
  }

  sqlite::Statement stmt;
  std::unordered_map<std::string, Link, KeyedTextHash> reached;
  std::vector<std::string> frontier;
  uint64_t depth = 0;
};

// The chain through the call edge `caller` -> `callee`, where the start
// side reached `caller` and the target side reached `callee`.
std::vector<std::string> join_halves(const ChainSide& ahead, const ChainSide& behind, const std::string& caller,
                                     const std::string& callee) {
  std::vector<std::string> path = ahead.to_root(caller);
  std::reverse(path.begin(), path.end());
  for (auto& id : behind.to_root(callee)) path.push_back(std::move(id));
  return path;
}

// The walk read from the graph, one statement per expanded node.
Expected<CallWalk, QueryError> walk(sqlite::Connection& conn, std::string_view sql, std::string_view start,
                                    const QueryOptions& options) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return unexpected(db_error(stmt.error()));
  const double prefilter = static_cast<double>(std::nextafter(options.min_confidence, -INFINITY));

  CallWalk found;
  bool depth_skipped = false;
  std::deque<std::pair<std::string, uint64_t>> queue{{std::string(start), 1}};
  std::unordered_set<std::string, KeyedTextHash> queued{std::string(start)};
  std::unordered_set<std::string, KeyedTextHash> reported;
  while (!queue.empty()) {
    auto [id, depth] = std::move(queue.front());
    queue.pop_front();
    if (depth > options.max_depth) {
      depth_skipped = true;
      continue;
    }
    found.expanded.push_back(id);
    const auto take = [&, hop = depth](const sqlite::Statement& stmt_row) -> sqlite::Result<void> {
      auto row = read_walk_row(stmt_row);
      if (!row) return unexpected(std::move(row).error());
      if (!reaches_floor(row->confidence, options.min_confidence)) return {};
      CallStep& step = row->step;
      const std::string& found_id = step.node.id;
      if (found_id == start) return {};
      if (options.transitive && queued.insert(found_id).second) queue.emplace_back(found_id, hop + 1);
      if (reported.insert(found_id).second) {
        step.depth = hop;
        found.rows.push_back(std::move(step));
      }
      return {};
    };
    if (auto read = read_rows(*stmt, take, id, prefilter); !read) return unexpected(db_error(std::move(read).error()));
    if (options.limit && found.rows.size() >= *options.limit) break;
  }
  found.cut = cut_of(queue, depth_skipped, options);
  return found;
}

// The row of a caller the index knows: its id, name, qualified name and file.
NodeRow outlined(const CallIndex& index, uint32_t node) {
  const auto& outline = index.outline(node);
  assert(outline);  // every caller is the far end of a link, so outlined
  NodeRow row;
  row.id = index.id(node);
  row.name = outline->name;
  row.qualified_name = outline->qualified_name;
  row.file_path = outline->file_path;
  return row;
}

// The callers walk over a kept index: the same order, bounds and cut as
// `walk`, each row outlined from the index.
CallWalk walk_index(const CallIndex& index, std::string_view start, const QueryOptions& options) {
  constexpr uint32_t kUnindexed = std::numeric_limits<uint32_t>::max();  // a start no calls edge touches
  const uint32_t origin = index.find(start).value_or(kUnindexed);
  CallWalk found;
  bool depth_skipped = false;
  std::deque<std::pair<uint32_t, uint64_t>> queue{{origin, 1}};
  std::unordered_set<uint32_t> queued{origin};
  std::unordered_set<uint32_t> reported;
  while (!queue.empty()) {
    const auto [node, depth] = queue.front();
    queue.pop_front();
    if (depth > options.max_depth) {
      depth_skipped = true;
      continue;
    }
    found.expanded.push_back(node == kUnindexed ? std::string(start) : index.id(node));
    for (const auto& link : node == kUnindexed ? std::span<const CallIndex::Link>() : index.links(node)) {
      if (!reaches_floor(link.confidence, options.min_confidence) || link.node == origin) continue;
      if (options.transitive && queued.insert(link.node).second) queue.emplace_back(link.node, depth + 1);
      if (reported.insert(link.node).second) found.rows.push_back({outlined(index, link.node), depth, link.line});
    }
    if (options.limit && found.rows.size() >= *options.limit) break;
  }
  found.cut = cut_of(queue, depth_skipped, options);
  return found;
}

}  // namespace

Expected<CallWalk, QueryError> CallGraphQueries::callers_of(std::string_view symbol_id,
                                                            const QueryOptions& options) const {
  auto guard = read_side(graph_);
  if (!guard) return unexpected(std::move(guard).error());
  return walk(guard->conn(), kCallersSql, symbol_id, options);
}

Expected<CallWalk, QueryError> CallGraphQueries::callers_outline_of(std::string_view symbol_id,
                                                                    const QueryOptions& options) const {
  auto guard = read_side(graph_);
  if (!guard) return unexpected(std::move(guard).error());
  // An index that cannot be read leaves the walk to the statements, which report what they cannot read.
  auto index = CallIndex::kept(guard->conn());
  if (index && *index) return walk_index(**index, symbol_id, options);
  return walk(guard->conn(), kCallersSql, symbol_id, options);
}

Expected<CallWalk, QueryError> CallGraphQueries::callees_of(std::string_view symbol_id,
                                                            const QueryOptions& options) const {
  auto guard = read_side(graph_);
  if (!guard) return unexpected(std::move(guard).error());
  return walk(guard->conn(), kCalleesSql, symbol_id, options);
}

Expected<CallChain, QueryError> CallGraphQueries::call_chain(std::string_view from, std::string_view to,
                                                             const QueryOptions& options) const {
  CallChain chain{std::string(from), std::string(to), {}, 0, false, std::nullopt};
  if (from == to) {
    chain.path = {chain.from};
    chain.found = true;
    return chain;
  }
  auto guard = read_side(graph_);
  if (!guard) return unexpected(std::move(guard).error());
  auto forward = guard->conn().prepare(kChainSql);
  if (!forward) return unexpected(db_error(forward.error()));
  auto backward = guard->conn().prepare(kChainBackSql);
  if (!backward) return unexpected(db_error(backward.error()));

  ChainSide ahead(chain.from, std::move(*forward));
  ChainSide behind(chain.to, std::move(*backward));
  while (ahead.depth + behind.depth < options.max_depth) {
    // The smaller frontier costs fewer statements to widen.
    const bool widen_ahead = ahead.frontier.size() <= behind.frontier.size();
    ChainSide& side = widen_ahead ? ahead : behind;
    const ChainSide& other = widen_ahead ? behind : ahead;
    auto meet = side.widen(other);
    if (!meet) return unexpected(std::move(meet).error());
    if (*meet) {
      chain.path = widen_ahead ? join_halves(ahead, behind, (*meet)->near, (*meet)->far)
                               : join_halves(ahead, behind, (*meet)->far, (*meet)->near);
      chain.hops = chain.path.size() - 1;
      chain.found = true;
      return chain;
    }
    if (side.frontier.empty()) return chain;  // nothing further that way: no chain at any depth
  }
  if (!ahead.frontier.empty() && !behind.frontier.empty()) {
    chain.cut = WalkCut{WalkCut::Bound::Depth, options.max_depth};
  }
  return chain;
}

std::vector<std::string> CallGraphQueries::reconstruct_path(
    const std::unordered_map<std::string, std::optional<std::string>, KeyedTextHash>& parents, std::string_view target) {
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
