#include "queries/structure.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_set>

#include "queries/capability_queries.h"
#include "store/read_model.h"
#include "util/keyed_hash.h"

namespace ostrel::queries {

namespace {

const std::string kColumns = "SELECT " + std::string(kNodeColumns) + " FROM graph_nodes n WHERE ";
constexpr size_t kMaxNodes = 500;
// Ties in row order, as the level index gave them before the path index
// was used.
constexpr std::string_view kOrder = " ORDER BY file_path, line_start, n.rowid LIMIT 500";
constexpr std::string_view kFilePathsSql =
    "SELECT file_path, name FROM graph_nodes WHERE level = 2 AND file_path IS NOT NULL ORDER BY file_path";
// Every path beginning with the path: in byte order those are the paths
// from "<path>" up to, not including, "<path>0". They hold the path itself,
// the paths under it ("<path>/..."), and paths that only begin with it
// ("<path>.orig"), which the reader passes over. The rowid and the stored
// line follow the node columns, for the order.
constexpr std::string_view kUnderPath = " AND file_path >= ?1 AND file_path < ?2";
constexpr std::string_view kAnyPath = " AND file_path IS NOT NULL";

// The level condition of a scope word and whether the path filters it.
std::pair<std::string, bool> scope_condition(std::string_view scope) {
  if (scope == "file") return {"level = 3", true};
  if (scope == "module" || scope == "directory") return {"level = 2", true};
  return {"level <= 2", false};
}

// A node of the slice: where it hangs, and its outline entry.
struct SliceRow {
  std::string id;
  std::optional<std::string> parent;
  StructureNode node;
};

SliceRow slice_row(NodeRow n) {
  return {std::move(n.id), std::move(n.parent_id), {std::move(n.name), std::move(n.node_type), std::move(n.file_path), {}}};
}

// Rows whose parent is among the rows sit under it; every other row is a
// root. A row whose parent is itself a child is left out.
std::vector<StructureNode> outline(std::vector<SliceRow> rows) {
  std::map<std::string, std::vector<StructureNode>> children;
  std::unordered_set<std::string, KeyedTextHash> ids;
  for (const auto& row : rows) {
    ids.insert(row.id);
    if (row.parent) children[*row.parent].push_back(row.node);
  }
  std::vector<StructureNode> roots;
  for (auto& row : rows) {
    if (row.parent && ids.contains(*row.parent)) continue;
    // Ids are unique, so each list of children is taken once.
    if (const auto own = children.find(row.id); own != children.end()) row.node.children = std::move(own->second);
    roots.push_back(std::move(row.node));
  }
  return roots;
}

// The project's top level as its file paths show it: each top-level
// directory (kind "module") with the directories and files directly in it,
// and each file at the root; entries in name byte order, at most kMaxNodes
// in all. No build stores module nodes, so they are derived here.
class ProjectOutline {
 public:
  void add(std::string_view path, std::string name) {
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) {
      roots_.try_emplace(std::string(path), StructureNode{std::move(name), "file", std::string(path), {}});
      return;
    }
    const std::string top(path.substr(0, slash));
    roots_.try_emplace(top, StructureNode{top, "module", top, {}});
    const std::string_view rest = path.substr(slash + 1);
    const auto next = rest.find('/');
    StructureNode child = next == std::string_view::npos
                              ? StructureNode{std::move(name), "file", std::string(path), {}}
                              : StructureNode{std::string(rest.substr(0, next)), "module",
                                              std::string(path.substr(0, slash + 1 + next)), {}};
    children_[top].try_emplace(std::string(rest.substr(0, next)), std::move(child));
  }

  std::vector<StructureNode> nodes() && {
    std::vector<StructureNode> out;
    size_t count = 0;
    for (auto& [key, root] : roots_) {
      if (++count > kMaxNodes) break;
      for (auto& [child_key, child] : children_[key]) {
        if (++count > kMaxNodes) break;
        root.children.push_back(std::move(child));
      }
      out.push_back(std::move(root));
    }
    return out;
  }

 private:
  std::map<std::string, StructureNode> roots_;
  std::map<std::string, std::map<std::string, StructureNode>> children_;
};

sqlite::Result<std::vector<StructureNode>> project_outline(sqlite::Connection& conn) {
  auto stmt = conn.prepare(kFilePathsSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  ProjectOutline outline;
  auto walked = stmt->each_row([&outline](const sqlite::Statement& row) {
    auto path = row.get<std::string>(0);
    auto name = row.get<std::string>(1);
    if (path && name && !path->empty()) outline.add(*path, std::move(*name));
  });
  if (!walked) return unexpected(std::move(walked).error());
  return std::move(outline).nodes();
}

Json to_json(const StructureNode& node) {
  Json children = Json::array();
  for (const auto& child : node.children) children.push_back(to_json(child));
  return {{"name", node.name},
          {"kind", node.kind},
          {"path", node.path ? Json(*node.path) : Json(nullptr)},
          {"children", std::move(children)}};
}

// Totals of the whole graph: all nodes, and files among them.
sqlite::Result<StructureStats> graph_totals(sqlite::Connection& conn) {
  auto nodes = conn.query_int64("SELECT COUNT(*) FROM graph_nodes");
  if (!nodes) return unexpected(std::move(nodes).error());
  auto files = conn.query_int64("SELECT COUNT(*) FROM graph_nodes WHERE level = 2");
  if (!files) return unexpected(std::move(files).error());
  StructureStats stats;
  stats.total_files = *files > 0 ? static_cast<uint64_t>(*files) : 0;
  stats.total_symbols = *nodes > *files ? static_cast<uint64_t>(*nodes - *files) : 0;
  return stats;
}

// A row under the path with what orders it: the order of kOrder.
struct PathRow {
  NodeRow node;                       // its file path is set
  std::optional<int64_t> line_start;  // as stored: NULL sorts first
  int64_t rowid = 0;

  bool operator<(const PathRow& other) const {
    return std::tie(*node.file_path, line_start, rowid) < std::tie(*other.node.file_path, other.line_start, other.rowid);
  }
};

// The rows of the level condition whose file is `prefix` or lies under it,
// at most kMaxNodes, in the order of kOrder (sorted here: the SQL's ORDER BY
// over the two ranges of the path index took a temporary B-tree and its
// page buffers on every call). A row that cannot be read is passed over.
Expected<std::vector<SliceRow>, ReadError> rows_under_path(sqlite::Connection& conn, std::string_view condition,
                                                           const std::string& prefix) {
  const std::string sql = "SELECT " + std::string(kNodeColumns) + ", n.rowid, n.line_start FROM graph_nodes n WHERE (+" +
                          std::string(condition) + ")" + std::string(kUnderPath);
  std::vector<PathRow> found;
  const auto keep = [&](const sqlite::Statement& row) {
    auto node = read_node_row(row);
    auto rowid = row.get<int64_t>(kNodeColumnCount);
    auto line = row.get<std::optional<int64_t>>(kNodeColumnCount + 1);
    if (!node || !rowid || !line || !node->file_path) return;
    const std::string_view path = *node->file_path;
    if (path.size() != prefix.size() && path[prefix.size()] != '/') return;
    found.push_back(PathRow{std::move(*node), *line, *rowid});
  };
  auto read = read_rows(conn, sql, {}, keep, prefix, prefix + "0");
  if (auto all = required(std::move(read), {}); !all) return unexpected(std::move(all).error());
  const size_t kept = std::min(found.size(), kMaxNodes);
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end());
  std::vector<SliceRow> rows;
  rows.reserve(kept);
  for (size_t i = 0; i < kept; ++i) rows.push_back(slice_row(std::move(found[i].node)));
  return rows;
}

// The totals, counted once per read-only connection: they are whole-graph
// counts, the same for as long as the connection lives.
struct KeptTotals {
  StructureStats stats;
};

sqlite::Result<StructureStats> kept_totals(sqlite::Connection& conn) {
  auto kept = conn.derived<KeptTotals>([&conn]() -> sqlite::Result<std::shared_ptr<const KeptTotals>> {
    auto stats = graph_totals(conn);
    if (!stats) return unexpected(std::move(stats).error());
    return std::make_shared<const KeptTotals>(KeptTotals{*stats});
  });
  if (!kept) return unexpected(std::move(kept).error());
  return (*kept)->stats;
}

}  // namespace

Json to_json(const StructureInfo& info) {
  Json nodes = Json::array();
  for (const auto& node : info.nodes) nodes.push_back(to_json(node));
  return {{"nodes", std::move(nodes)},
          {"stats",
           {{"total_files", info.stats.total_files},
            {"total_symbols", info.stats.total_symbols},
            {"total_lines", info.stats.total_lines}}}};
}

Expected<StructureInfo, QueryError> query_structure(const Ostrel& graph, std::string_view scope,
                                                    const std::optional<std::string>& path) {
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();
  StructureInfo info;
  auto stats = kept_totals(conn);
  if (!stats) return unexpected(QueryError::database(std::move(stats).error()));
  info.stats = *stats;
  if (scope == "project") {
    auto nodes = project_outline(conn);
    if (!nodes) return unexpected(QueryError::failed(std::move(nodes).error()));
    info.nodes = std::move(*nodes);
    return info;
  }

  const auto [condition, filtered] = scope_condition(scope);
  std::string prefix;
  if (filtered && path) {
    prefix = *path;
    while (prefix.ends_with('/')) prefix.pop_back();
  }
  const bool by_path = filtered && path.has_value();
  if (by_path && !prefix.empty()) {
    // Under a path, the path index finds the rows; the level would match most
    // nodes of the graph (`+` keeps it from being chosen instead).
    auto rows = rows_under_path(conn, condition, prefix);
    if (!rows) return unexpected(QueryError::failed(std::move(rows).error()));
    info.nodes = outline(std::move(*rows));
    return info;
  }
  std::string sql = kColumns + "(" + condition + ")";
  if (by_path) sql += kAnyPath;
  sql += kOrder;
  std::vector<SliceRow> rows;
  const auto keep = [&rows](const sqlite::Statement& row) {
    if (auto node = read_node_row(row)) rows.push_back(slice_row(std::move(*node)));
  };
  auto read = read_rows(conn, sql, {}, keep);
  if (auto all = required(std::move(read), {}); !all) return unexpected(QueryError::failed(std::move(all).error()));
  info.nodes = outline(std::move(rows));
  return info;
}

}  // namespace ostrel::queries
