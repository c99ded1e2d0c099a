/*
 * Looks up graph nodes by a LIKE pattern built from a given text and returns them as Symbol
 * values. find_symbol takes a read connection, prepares one of two statements depending on whether
 * a kind is asked for, binds the pattern and steps through the rows, while read_symbol turns the
 * current row into a Symbol. A failure at any of these steps ends the lookup as a database
 * QueryError; a lookup without matches succeeds with an empty list.
 */
#include "structural/query_executor.h"

namespace ostrel::queries {

namespace {

// The name condition runs over the name index alone (a fragment cannot use
// it to seek, but scanning it reads far less than the table); only matching
// nodes are read whole. Rows come in name order.
constexpr std::string_view kFindSql =
    "SELECT n.id, n.name, n.qualified_name, n.file_path, n.line_start, n.line_end, n.node_type, n.visibility, "
    "n.description, n.signature FROM (SELECT rowid AS hit FROM graph_nodes INDEXED BY idx_nodes_name "
    "WHERE name LIKE ?1 ESCAPE '\\') AS h CROSS JOIN graph_nodes AS n ON n.rowid = h.hit LIMIT 100";
// The kind is tested before LIMIT applies, so the 100 rows are counted among nodes of that kind
// and not among all name matches. The column list has to stay the same as in kFindSql, since one
// reader serves both.
constexpr std::string_view kFindOfKindSql =
    "SELECT n.id, n.name, n.qualified_name, n.file_path, n.line_start, n.line_end, n.node_type, n.visibility, "
    "n.description, n.signature FROM (SELECT rowid AS hit FROM graph_nodes INDEXED BY idx_nodes_name "
    "WHERE name LIKE ?1 ESCAPE '\\') AS h CROSS JOIN graph_nodes AS n ON n.rowid = h.hit "
    "WHERE n.node_type = ?2 LIMIT 100";

// Stored text outside the six listed kinds reads as Function. The SQL filter compares the stored
// text itself, so this fallback has no influence on which rows are found.
NodeType symbol_kind(std::string_view stored) {
  for (const NodeType kept : {NodeType::Struct, NodeType::Trait, NodeType::Enum, NodeType::Method, NodeType::Class,
                              NodeType::Interface}) {
    if (stored == to_text(kept)) return kept;
  }
  return NodeType::Function;
}

// A null column and an unrecognised text both come out as Private.
Visibility symbol_visibility(const std::optional<std::string>& stored) {
  for (const Visibility kept : {Visibility::Public, Visibility::PublicCrate, Visibility::PublicSuper}) {
    if (stored && *stored == to_text(kept)) return kept;
  }
  return Visibility::Private;
}

// Columns are read by position, so the indexes 0 to 9 must follow the order of both SELECT lists.
sqlite::Result<Symbol> read_symbol(const sqlite::Statement& row) {
  Symbol s;
  std::optional<std::string> file, visibility;
  std::optional<uint32_t> start, end;
  std::string kind;
  std::optional<sqlite::Error> bad;
  using sqlite::read_column;
  // The && chain stops at the first column that fails, so the error returned below belongs to that
  // column.
  const bool ok = read_column(row, 0, s.id, bad) && read_column(row, 1, s.name, bad) &&
                  read_column(row, 2, s.qualified_name, bad) && read_column(row, 3, file, bad) &&
                  read_column(row, 4, start, bad) && read_column(row, 5, end, bad) &&
                  read_column(row, 6, kind, bad) && read_column(row, 7, visibility, bad) &&
                  read_column(row, 8, s.description, bad) && read_column(row, 9, s.signature, bad);
  if (!ok) return unexpected(std::move(*bad));
  s.file_path = file.value_or("");
  s.line_start = start.value_or(0);
  s.line_end = end.value_or(0);
  s.kind = symbol_kind(kind);
  s.visibility = symbol_visibility(visibility);
  return s;
}

}  // namespace

Expected<std::vector<Symbol>, QueryError> QueryExecutor::find_symbol(std::string_view name,
                                                                     std::optional<NodeType> kind) const {
  // Declared before the statement, so the statement is destroyed first and the guard still stands
  // while rows are stepped.
  auto guard = graph_.read_conn_public();
  if (!guard) return unexpected(QueryError::database(guard.error().message()));
  auto stmt = guard->conn().prepare(kind ? kFindOfKindSql : kFindSql);
  if (!stmt) return unexpected(QueryError::database(stmt.error().message));
  const std::string pattern = sqlite::like_containing(name);
  // Follows the same test as the choice of SQL, because ?2 exists in the statement with a kind
  // alone.
  auto bound = kind ? stmt->bind_all(pattern, to_text(*kind)) : stmt->bind_all(pattern);
  if (!bound) return unexpected(QueryError::database(bound.error().message));
  std::vector<Symbol> found;
  while (true) {
    auto more = stmt->step();
    // An error part way through drops the rows already collected; the caller gets the error and no
    // partial list.
    if (!more) return unexpected(QueryError::database(more.error().message));
    if (!*more) break;
    auto symbol = read_symbol(*stmt);
    if (!symbol) return unexpected(QueryError::database(symbol.error().message));
    found.push_back(std::move(*symbol));
  }
  return found;
}

}  // namespace ostrel::queries
