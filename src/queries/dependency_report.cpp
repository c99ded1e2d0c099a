/*
 * Answers a dependency question about one file or symbol and turns the answer into JSON. The
 * address is resolved to a node, the walk collects the neighbours, and a second read guard then
 * covers the lookups that describe them: security columns, graph-wide edge counts and the node's
 * own outbound counts. The verdict is worked out once those numbers are in, because an empty
 * neighbour list means different things depending on which edges resolved. A failed node, edge or
 * index lookup ends the query with an error, not a partial report.
 */
#include "queries/dependency_report.h"

#include "queries/capability_queries.h"
#include "util/text.h"

namespace ostrel::queries {

namespace {

// Used for the refusal text only. parse_direction compares against its own literals, so a new
// alias has to be added in both places.
constexpr std::string_view kDirectionWords =
    "dependents (aliases: inbound, who_uses), dependencies (aliases: outbound, uses)";

// The left join keeps edges without a node at the far end, and the NULL test picks out just those.
// DISTINCT folds repeats: three imports edges to one missing id give one row here but count as 3
// in kOutboundSql.
constexpr std::string_view kUnresolvedSql =
    "SELECT DISTINCT e.to_id, e.edge_type FROM graph_edges e LEFT JOIN graph_nodes n ON n.id = e.to_id "
    "WHERE e.from_id = ?1 AND e.edge_type IN ('imports', 'uses') AND n.id IS NULL ORDER BY e.to_id, e.edge_type";
// With no matching edge this still yields one row, holding two NULL sums; node_outbound_counts
// reads those as zeros.
constexpr std::string_view kOutboundSql =
    "SELECT SUM(CASE WHEN n.id IS NULL THEN 0 ELSE 1 END), SUM(CASE WHEN n.id IS NULL THEN 1 ELSE 0 END) "
    "FROM graph_edges e LEFT JOIN graph_nodes n ON n.id = e.to_id "
    "WHERE e.from_id = ?1 AND e.edge_type IN ('imports', 'uses')";
// File nodes by whole path, by id, or by a path suffix that starts after a
// "/": compared exactly, never as a pattern.
const std::string kFileSql =
    "SELECT " + std::string(kNodeColumns) +
    " FROM graph_nodes n WHERE n.level = 2 AND (n.file_path = ?1 OR n.id = 'file:' || ?1 OR "
    "(length(n.file_path) > length(?1) AND substr(n.file_path, -length(?1) - 1) = '/' || ?1)) "
    "ORDER BY n.file_path LIMIT 100";

// The 0.5 floor holds for the walk, not for the node's own edge counts. A node whose sole edge has
// confidence 0.3 therefore counts one resolved edge and still gets no row.
QueryOptions walk_options(uint64_t max_depth, bool transitive) {
  return {.limit = 1000, .max_depth = max_depth, .min_confidence = 0.5f, .transitive = transitive};
}

// The walk supplies the id, name and depth; the node lookup adds the file. When the lookup finds
// no node, the walk's name stays, the file is empty and the security column is looked up by node
// id.
Expected<DependencyRow, QueryError> dependency_row(sqlite::Connection& conn, const security::SecurityIndex& index,
                                                   const DependencyNode& node) {
  auto found = node_file(conn, node.id);
  if (!found) return unexpected(QueryError::failed("a neighbour's node", found.error()));
  DependencyRow row{node.id, node.name, "", node.depth, {}};
  if (*found) {
    row.name = std::move((*found)->name);
    row.file = std::move((*found)->file);
  }
  row.security = row.file.empty() ? index.column(node.id, "") : index.file_column(row.file);
  return row;
}

// The file key of an address: trimmed, every leading "file:" removed.
std::string_view file_key(std::string_view text) {
  // Trimmed first, since leading white space would hide the prefix: " file:file:src/a.rs " becomes
  // "src/a.rs". The result is a view, so the text must outlive it.
  std::string_view key = text::trim(text);
  while (key.starts_with("file:")) key.remove_prefix(5);
  return key;
}

// The file nodes the key names, in path order; a failed lookup is an error.
Expected<std::vector<NodeRow>, QueryError> files_named(sqlite::Connection& conn, std::string_view key) {
  // An address such as "file:" leaves an empty key, which the suffix test would match against any
  // path ending in "/". No files are returned, so the caller goes on to the symbol lookup.
  if (key.empty()) return std::vector<NodeRow>();
  auto files = read_nodes(conn, kFileSql, {}, key);
  if (!files) return unexpected(QueryError::failed(std::move(files).error()));
  // A file is answered as a whole, so its qualified name and start line are cleared before the row
  // reaches a report or an ambiguity error.
  for (auto& node : *files) {
    node.qualified_name.reset();
    node.line_start = 0;
  }
  return std::move(*files);
}

}  // namespace

std::string_view to_text(Direction direction) {
  return direction == Direction::Dependents ? "dependents" : "dependencies";
}

// The whole word must match after trimming and lower-casing: " Who_Uses " gives Dependents, while
// "use" gives nothing. Both words written by to_text are accepted, so a reported direction can be
// passed back in.
std::optional<Direction> parse_direction(std::string_view text) {
  const std::string word = text::ascii_lower(text::trim(text));
  if (word == "dependents" || word == "who_uses" || word == "inbound" || word == "dependents_of") {
    return Direction::Dependents;
  }
  if (word == "dependencies" || word == "outbound" || word == "uses" || word == "dependencies_of") {
    return Direction::Dependencies;
  }
  return std::nullopt;
}

// Quotes the text as it was written, without trimming or lower-casing.
std::string direction_refusal(std::string_view written) {
  return "direction '" + std::string(written) + "' is not one of: " + std::string(kDirectionWords);
}

// There is no default label, so a compiler that checks enum switches can point out a missing case.
// A new verdict needs an entry here and in verdict_note.
std::string_view to_text(DependencyVerdict verdict) {
  switch (verdict) {
    case DependencyVerdict::Resolved: return "resolved";
    case DependencyVerdict::NoResolvedDependencyEdges: return "no_resolved_dependency_edges";
    case DependencyVerdict::NoneThroughResolvedEdges: return "none_through_resolved_edges";
    case DependencyVerdict::NodeDependencyEdgesUnresolved: return "node_dependency_edges_unresolved";
  }
  return "";
}

std::string_view verdict_note(DependencyVerdict verdict) {
  switch (verdict) {
    case DependencyVerdict::Resolved:
      return "dependency edges resolved for this node";
    case DependencyVerdict::NoResolvedDependencyEdges:
      return "this graph placed no imports/uses edge on any node, so an empty answer here is a property of the "
             "index — on a Rust tree every `use` becomes a synthetic module: id the resolver cannot turn into a node";
    case DependencyVerdict::NoneThroughResolvedEdges:
      return "no dependency edge that the indexer resolved points this way; unresolved_share bounds how much that "
             "is worth";
    case DependencyVerdict::NodeDependencyEdgesUnresolved:
      return "not one of this node's own imports/uses edges resolved to a node, so the resolver cannot follow this "
             "file's language here even though it resolves edges elsewhere in this graph — a Rust `use` becomes a "
             "synthetic module: id. Read this as 'the index cannot answer', not as 'nothing depends on this'";
  }
  return "";
}

Json to_json(const DependencyRow& row) {
  return Json{{"address", row.address},
              {"name", row.name},
              {"file", row.file},
              {"depth", row.depth},
              {"security", security::to_json(row.security)}};
}

Json to_json(const DependencyReport& report) {
  Json direct = Json::array();
  for (const auto& row : report.direct) direct.push_back(to_json(row));
  Json out = {{"direction", to_text(report.direction)},
              {"resolved", resolved_json(report.resolved)},
              {"verdict", to_text(report.verdict)},
              {"note", report.note},
              {"model", to_json(report.model)},
              {"edges", to_json(report.edges)},
              {"parse", to_json(report.parse)},
              {"transitive", report.transitive},
              {"max_depth", report.max_depth},
              {"direct", std::move(direct)},
              {"transitive_total", report.transitive_total},
              {"tree_max_depth", report.tree_max_depth},
              {"has_cycles", report.has_cycles},
              {"walk_cut", report.walk_cut ? Json{{"bound", "max_depth"}, {"limit", report.walk_cut->limit}}
                                           : Json(nullptr)},
              {"neighbours_model_speaks_about", report.neighbours_model_speaks_about},
              {"neighbours_with_open_exposures", report.neighbours_with_open_exposures},
              {"node_outbound_resolved", report.node_outbound_resolved},
              {"node_outbound_unresolved", report.node_outbound_unresolved}};
  // Only the dependencies walk records cycles, so a dependents report never has this key.
  if (!report.cycles.empty()) out["cycles"] = report.cycles;
  if (!report.unresolved_targets.empty()) {
    Json targets = Json::array();
    for (const auto& t : report.unresolved_targets) targets.push_back({{"target", t.target}, {"edge_type", t.edge_type}});
    out["unresolved_targets"] = std::move(targets);
  }
  return out;
}

sqlite::Result<std::vector<UnresolvedTarget>> unresolved_outbound(sqlite::Connection& conn, std::string_view id) {
  std::vector<UnresolvedTarget> targets;
  const auto keep = [&targets](const sqlite::Statement& row) -> sqlite::Result<void> {
    UnresolvedTarget target;
    std::optional<sqlite::Error> bad;
    // An unreadable column is returned as an error, not skipped, so that the list cannot come out
    // short without notice.
    if (!read_column(row, 0, target.target, bad) || !read_column(row, 1, target.edge_type, bad)) {
      return unexpected(std::move(*bad));
    }
    targets.push_back(std::move(target));
    return {};
  };
  auto stmt = conn.prepare(kUnresolvedSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto read = read_rows(*stmt, keep, id); !read) return unexpected(std::move(read).error());
  return targets;
}

sqlite::Result<std::pair<uint64_t, uint64_t>> node_outbound_counts(sqlite::Connection& conn, std::string_view id) {
  auto stmt = conn.prepare(kOutboundSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, id); !bound) return unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::pair<uint64_t, uint64_t>{0, 0};
  // Read as optional because the sums are NULL for a node without dependency edges.
  auto resolved = stmt->get<std::optional<int64_t>>(0);
  auto dangling = stmt->get<std::optional<int64_t>>(1);
  if (!resolved) return unexpected(std::move(resolved).error());
  if (!dangling) return unexpected(std::move(dangling).error());
  // NULL and negative values become 0 before the conversion to unsigned, where a negative would
  // turn into a huge count.
  const auto count = [](const std::optional<int64_t>& v) -> uint64_t { return v && *v > 0 ? *v : 0; };
  return std::pair<uint64_t, uint64_t>{count(*resolved), count(*dangling)};
}

// The order matters: with no resolved edge in the whole graph, the node's own edges say nothing
// more. Given 0 rows and 40 resolved edges in the graph, a node with 0 resolved and 3 unresolved
// edges gets NodeDependencyEdgesUnresolved; with 1 and 3, or 0 and 0, it gets
// NoneThroughResolvedEdges, since a node without edges is no evidence against the resolver.
DependencyVerdict dependency_verdict(size_t rows, const EdgeResolution& edges, uint64_t node_resolved,
                                     uint64_t node_unresolved) {
  if (rows > 0) return DependencyVerdict::Resolved;
  if (edges.resolved == 0) return DependencyVerdict::NoResolvedDependencyEdges;
  if (node_resolved == 0 && node_unresolved > 0) return DependencyVerdict::NodeDependencyEdgesUnresolved;
  return DependencyVerdict::NoneThroughResolvedEdges;
}

Expected<DependencyReport, QueryError> dependencies(const Ostrel& graph, NodeRow resolved, Direction direction,
                                                    uint64_t max_depth, bool transitive) {
  const DependencyQueries walks(graph);
  const QueryOptions options = walk_options(max_depth, transitive);
  auto tree = direction == Direction::Dependencies ? walks.dependencies_of(resolved.id, options)
                                                   : walks.dependents_of(resolved.id, options);
  if (!tree) return unexpected(std::move(tree).error());

  // The walk has let go of its own guard by now, so the two are never nested. Nothing is held
  // between them.
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();
  auto index = security::SecurityIndex::load(conn);
  if (!index) return unexpected(QueryError::failed(std::move(index).error()));
  auto edges = edge_resolution(conn, {"imports", "uses"});
  if (!edges) return unexpected(QueryError::failed("the dependency edges", edges.error()));

  DependencyReport report;
  // Only direct neighbours become rows, so both security counters leave out deeper nodes. One
  // neighbour can raise both.
  for (const auto& node : tree->direct) {
    auto row = dependency_row(conn, *index, node);
    if (!row) return unexpected(std::move(row).error());
    if (!row->security.silent) ++report.neighbours_model_speaks_about;
    if (row->security.open_exposures > 0) ++report.neighbours_with_open_exposures;
    report.direct.push_back(std::move(*row));
  }
  // Unresolved targets are what the node itself points at, so they say nothing about who points at
  // it. For dependents the list stays empty and to_json leaves the key out.
  if (direction == Direction::Dependencies) {
    auto targets = unresolved_outbound(conn, resolved.id);
    if (!targets) return unexpected(QueryError::failed("the node's unresolved targets", targets.error()));
    report.unresolved_targets = std::move(*targets);
  }
  // Needed in both directions: even for dependents, the node's own outbound edges show whether the
  // resolver coped with its file. This must run before `resolved` is moved into the report.
  auto outbound = node_outbound_counts(conn, resolved.id);
  if (!outbound) return unexpected(QueryError::failed("the node's dependency edges", outbound.error()));

  report.direction = direction;
  report.resolved = std::move(resolved);
  // Has to come before `edges` is moved into the report below.
  report.verdict = dependency_verdict(report.direct.size(), *edges, outbound->first, outbound->second);
  report.note = std::string(verdict_note(report.verdict));
  report.model = ModelCoverage::of(*index);
  report.edges = std::move(*edges);
  report.parse = ParseCoverage::of(conn);
  report.transitive = transitive;
  report.max_depth = max_depth;
  report.transitive_total = tree->transitive_total;
  report.tree_max_depth = tree->tree_max_depth;
  report.has_cycles = tree->has_cycles;
  report.cycles = std::move(tree->cycles);
  report.walk_cut = tree->cut;
  report.node_outbound_resolved = outbound->first;
  report.node_outbound_unresolved = outbound->second;
  return report;
}

// Files are tried before symbols. With src/util/text.h and lib/util/text.h in the graph,
// "util/text.h" matches both and is ambiguous, while "src/util/text.h" picks one. "til/text.h"
// matches neither, because a suffix must follow a "/".
Expected<NodeRow, QueryError> resolve_file_or_symbol(sqlite::Connection& conn, std::string_view text) {
  auto files = files_named(conn, file_key(text));
  if (!files) return unexpected(std::move(files).error());
  if (files->size() == 1) return std::move(files->front());
  // Passes the address as written, not the stripped key.
  if (files->empty()) return resolve_one(conn, text);
  std::string paths;
  // The paths are joined here because the rows are moved into the error below.
  for (const auto& file : *files) paths += (paths.empty() ? "" : ", ") + std::string(file.file());
  std::string message = "'" + std::string(text) + "' matches " + std::to_string(files->size()) + " files (" + paths +
                        "). Give the repo-relative path.";
  return unexpected(
      QueryError{QueryError::AmbiguousSymbol{std::string(text), std::move(message), std::move(*files)}});
}

Expected<DependencyReport, QueryError> query_dependencies(const Ostrel& graph, std::string_view symbol,
                                                          Direction direction, uint64_t max_depth, bool transitive) {
  auto resolved = resolve_symbol(graph, symbol, &resolve_file_or_symbol);
  if (!resolved) return unexpected(std::move(resolved).error());
  return dependencies(graph, std::move(*resolved), direction, max_depth, transitive);
}

}  // namespace ostrel::queries
