/*
 * Walks imports and uses edges breadth first from one start node, toward what it depends on or
 * toward what depends on it. One read guard is held for the whole walk, and one prepared statement
 * fetches the neighbours of each expanded node. Neighbours are marked visited when found and
 * queued with their depth; the loop takes them from the front, counts those within the depth bound
 * and expands them in turn.
 */
#include "queries/dependency_walk.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_set>

#include "util/keyed_hash.h"

namespace ostrel::queries {

namespace {

// The neighbours of ?1 over dependency edges at or just under the floor ?2
// (the float comparison decides); by name, then id, so that the parent
// that claims a shared neighbour does not depend on storage order.
std::string neighbour_sql(std::string_view near_end, std::string_view far_end) {
  // The column names are joined into the text because SQL can bind values but not identifiers. The
  // inner join drops edges whose far end is no node, so dangling targets never enter the walk.
  return "SELECT e." + std::string(far_end) + ", n.name, n.qualified_name, e.confidence FROM graph_edges e JOIN "
         "graph_nodes n ON e." + std::string(far_end) + " = n.id WHERE e." + std::string(near_end) +
         " = ?1 AND e.edge_type IN ('imports', 'uses') AND (e.confidence >= ?2 OR e.confidence IS NULL) "
         "ORDER BY n.name, n.id";
}
const std::string kDependenciesSql = neighbour_sql("from_id", "to_id");
const std::string kDependentsSql = neighbour_sql("to_id", "from_id");
constexpr std::string_view kRootSql = "SELECT COALESCE(qualified_name, name) FROM graph_nodes WHERE id = ?1";

enum class Way { Forward, Backward };

QueryError db_error(sqlite::Error e) { return QueryError::database(std::move(e)); }

QueryError not_found(std::string_view id) {
  return QueryError{QueryError::SymbolNotFound{std::string(id), "Symbol not found: " + std::string(id), {}, std::nullopt}};
}

// The start node's display name; nothing when it yields no text.
std::optional<std::string> root_name(sqlite::Connection& conn, std::string_view id) {
  auto stmt = conn.prepare(kRootSql);
  if (!stmt || !stmt->bind(1, id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto name = stmt->get<std::string>(0);
  if (!name) return std::nullopt;
  return std::move(*name);
}

// One walk: its neighbour statement, visited set and counters.
class Walk {
 public:
  // The floor is a float but SQL compares doubles, so SQL gets a bound one float step lower and
  // neighbours() repeats the test in float. A floor of 0.8 is about 0.80000001 as a float, which a
  // stored 0.8 would miss; the lowered bound, about 0.79999995, lets it through.
  Walk(sqlite::Statement stmt, const QueryOptions& options, Way way)
      : stmt_(std::move(stmt)), options_(options), way_(way),
        prefilter_(static_cast<double>(std::nextafter(options.min_confidence, -INFINITY))) {}

  Expected<void, QueryError> run(std::string_view start, DependencyTree& tree);

 private:
  struct Entry {
    DependencyNode node;
    std::vector<std::string> path;  // forward walk: start, ..., node
  };

  // The not yet visited neighbours of `id`, each marked visited.
  Expected<std::vector<DependencyNode>, QueryError> neighbours(const std::string& id, uint64_t depth);
  void enqueue(const Entry& from, std::vector<DependencyNode> found, DependencyTree& tree);

  sqlite::Statement stmt_;
  const QueryOptions& options_;
  Way way_;
  double prefilter_;
  // The start is not put in beforehand, which is what lets the walk find it again and notice a
  // cycle.
  std::unordered_set<std::string, KeyedTextHash> visited_;
  std::deque<Entry> queue_;
};

Expected<std::vector<DependencyNode>, QueryError> Walk::neighbours(const std::string& id, uint64_t depth) {
  std::vector<DependencyNode> found;
  const auto keep = [&](const sqlite::Statement& row) -> sqlite::Result<void> {
    DependencyNode node{{}, {}, depth};
    std::optional<std::string> qualified;
    std::optional<double> confidence;
    std::optional<sqlite::Error> bad;
    if (!read_column(row, 0, node.id, bad) || !read_column(row, 1, node.name, bad) ||
        !read_column(row, 2, qualified, bad) || !read_column(row, 3, confidence, bad)) {
      return unexpected(std::move(*bad));
    }
    // Tested before the id is marked visited, so that a weak edge cannot hide a neighbour a
    // stronger edge also reaches.
    if (confidence && static_cast<float>(*confidence) < options_.min_confidence) return {};
    // Also drops the second row of a neighbour joined by both an imports and a uses edge.
    if (!visited_.insert(node.id).second) return {};
    if (qualified) node.name = std::move(*qualified);
    found.push_back(std::move(node));
    return {};
  };
  if (auto read = read_rows(stmt_, keep, id, prefilter_); !read) return unexpected(db_error(std::move(read).error()));
  return found;
}

// Queues the neighbours found from `from`; in the forward walk one that is
// already on `from`'s path closes a cycle instead (only the start node can).
void Walk::enqueue(const Entry& from, std::vector<DependencyNode> found, DependencyTree& tree) {
  for (auto& node : found) {
    std::vector<std::string> path;
    if (way_ == Way::Forward) {
      path = from.path;
      // Tested before the node is appended, or each node would be found on its own path. If A
      // imports B and B imports A, the path A, B already holds A, so A, B, A is recorded and A is
      // not queued again.
      const bool closes = std::find(path.begin(), path.end(), node.id) != path.end();
      path.push_back(node.id);
      if (closes) {
        tree.cycles.push_back(std::move(path));
        tree.has_cycles = true;
        continue;
      }
    }
    queue_.push_back({std::move(node), std::move(path)});
  }
}

Expected<void, QueryError> Walk::run(std::string_view start, DependencyTree& tree) {
  auto direct = neighbours(std::string(start), 1);
  if (!direct) return unexpected(std::move(direct).error());
  // Copied before the loop moves the nodes out, and complete whatever max_depth is.
  tree.direct = *direct;
  // The direct neighbours are queued as they are: a start node that names
  // itself is its own neighbour, not a cycle.
  for (auto& node : *direct) {
    std::vector<std::string> path;
    if (way_ == Way::Forward) path = {std::string(start), node.id};
    queue_.push_back({std::move(node), std::move(path)});
  }
  while (!queue_.empty()) {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    const uint64_t depth = entry.node.depth;
    // With max_depth 2, nodes at depth 3 are still found and queued, but here they only set the
    // cut. It is therefore set only when something lies past the bound.
    if (depth > options_.max_depth) {
      tree.cut = WalkCut{WalkCut::Bound::Depth, options_.max_depth};
      continue;
    }
    ++tree.transitive_total;
    tree.tree_max_depth = std::max(tree.tree_max_depth, depth);
    if (!options_.transitive) continue;
    auto found = neighbours(entry.node.id, depth + 1);
    if (!found) return unexpected(std::move(found).error());
    enqueue(entry, std::move(*found), tree);
  }
  return {};
}

Expected<DependencyTree, QueryError> walk(const Ostrel& graph, std::string_view start, const QueryOptions& options,
                                          Way way) {
  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  sqlite::Connection& conn = guard->conn();
  DependencyTree tree;
  auto name = root_name(conn, start);
  // Stops here so that an unknown id is not mistaken for a node without neighbours.
  if (!name) return unexpected(not_found(start));
  tree.root_name = std::move(*name);
  auto stmt = conn.prepare(way == Way::Forward ? kDependenciesSql : kDependentsSql);
  if (!stmt) return unexpected(db_error(stmt.error()));
  Walk walker(std::move(*stmt), options, way);
  if (auto walked = walker.run(start, tree); !walked) return unexpected(std::move(walked).error());
  return tree;
}

}  // namespace

Expected<DependencyTree, QueryError> DependencyQueries::dependencies_of(std::string_view id,
                                                                        const QueryOptions& options) const {
  return walk(graph_, id, options, Way::Forward);
}

// Follows edges from target to source. No paths are kept this way, so no cycle is recorded.
Expected<DependencyTree, QueryError> DependencyQueries::dependents_of(std::string_view id,
                                                                      const QueryOptions& options) const {
  return walk(graph_, id, options, Way::Backward);
}

}  // namespace ostrel::queries
