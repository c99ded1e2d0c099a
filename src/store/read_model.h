// The read model of the graph: the one pipe through which a query reads
// rows (`read_rows`), the one shape of a node row and of an edge row, and
// their readers. Queries select `kNodeColumns` (the node table aliased `n`)
// and read them with `read_node_row` or `read_nodes`, and select
// `kEdgeColumns` (the edge table aliased `e`) and read them with
// `read_edge_row`; what an answer shows of a node or an edge is decided from
// these rows, never from a second reading of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "repo/types.h"
#include "store/sqlite.h"

namespace ostrel {

// One row of `graph_nodes`, as stored.
struct NodeRow {
  std::string id;
  std::string name;
  std::optional<std::string> qualified_name;
  std::string node_type;  // the stored node-type text
  uint8_t level = 0;      // 1 module, 2 file, 3 symbol
  std::optional<std::string> file_path;
  uint64_t line_start = 0;  // 0 when no positive line is recorded
  uint64_t line_end = 0;    // 0 when no positive line is recorded
  std::optional<std::string> parent_id;
  std::optional<std::string> visibility;  // the stored text
  std::optional<std::string> description;
  std::optional<std::string> signature;

  // The file path, empty when the node has none.
  std::string_view file() const { return file_path ? std::string_view(*file_path) : std::string_view(); }
};

// The node columns in the order `read_node_row` reads them, on the node
// table aliased `n`.
inline constexpr std::string_view kNodeColumns =
    "n.id, n.name, n.qualified_name, n.node_type, n.level, n.file_path, n.line_start, n.line_end, n.parent_id, "
    "n.visibility, n.description, n.signature";
inline constexpr int kNodeColumnCount = 12;

// Reads the node columns starting at column `first`. A value of the wrong
// type is an error: a row that cannot be read is never passed off as read.
sqlite::Result<NodeRow> read_node_row(const sqlite::Statement& row, int first = 0);

// One row of `graph_edges`, as stored.
struct EdgeRow {
  std::string from_id;
  std::string to_id;  // "unresolved:..." when the target was not placed
  std::string edge_type;
  std::optional<double> confidence;
  std::optional<uint32_t> line;
};

// The edge columns in the order `read_edge_row` reads them, on the edge
// table aliased `e`.
inline constexpr std::string_view kEdgeColumns = "e.from_id, e.to_id, e.edge_type, e.confidence, e.line";
inline constexpr int kEdgeColumnCount = 5;

// Reads the edge columns starting at column `first`; a value of the wrong
// type is an error.
sqlite::Result<EdgeRow> read_edge_row(const sqlite::Statement& row, int first = 0);

// A read of the graph that failed: what was being read ("the annotations",
// "the calls edges" ...; empty when the statement speaks for itself) and the
// database's own error, kept as a value for the layers above to word.
struct ReadError {
  std::string what;
  sqlite::Error cause;

  // A failed statement of the read named by `what`.
  static ReadError reading(std::string what, sqlite::Error cause) {
    return ReadError{std::move(what), std::move(cause)};
  }
};

// "Reading {what} failed: {database text}", or the database text alone
// when no read is named.
std::string display(const ReadError& error);

// What a read found: every row, or nothing because the graph lacks a table
// or column the statement names (the shape of an older graph). `missing`
// holds the database's error for that case, for a caller to whom the table
// is not optional. True when every row was read.
struct RowsRead {
  std::optional<sqlite::Error> missing;

  explicit operator bool() const { return !missing; }
};

namespace detail {

// Binds one parameter at `index` and moves past it; a list of texts binds
// one parameter per text.
template <class T>
sqlite::Result<void> bind_param(sqlite::Statement& stmt, int& index, const T& value) {
  return stmt.bind(index++, value);
}
inline sqlite::Result<void> bind_param(sqlite::Statement& stmt, int& index, const std::vector<std::string>& values) {
  for (const auto& value : values) {
    if (auto bound = stmt.bind(index++, value); !bound) return bound;
  }
  return {};
}

// Binds `params` to ?1, ?2 ... in order; the first failure.
template <class... Params>
sqlite::Result<void> bind_params(sqlite::Statement& stmt, const Params&... params) {
  [[maybe_unused]] int index = 1;
  sqlite::Result<void> bound;
  if (((bound = bind_param(stmt, index, params)).has_value() && ...)) return {};
  return bound;
}

}  // namespace detail

// The one row pipe. Resets `stmt`, binds `params` to ?1, ?2 ... in order
// and calls on_row(const Statement&) for each row. on_row answers void, or a
// sqlite::Result<void> whose error (an unreadable row it may not pass over)
// ends the read. Fails with the first failed bind, step or row.
template <class F, class... Params>
sqlite::Result<void> read_rows(sqlite::Statement& stmt, F&& on_row, const Params&... params) {
  stmt.reset();
  if (auto bound = detail::bind_params(stmt, params...); !bound) return bound;
  while (true) {
    auto more = stmt.step();
    if (!more) return unexpected(std::move(more).error());
    if (!*more) return {};
    if constexpr (std::is_void_v<std::invoke_result_t<F&, const sqlite::Statement&>>) {
      on_row(static_cast<const sqlite::Statement&>(stmt));
    } else {
      if (auto kept = on_row(static_cast<const sqlite::Statement&>(stmt)); !kept) return kept;
    }
  }
}

// The same on `sql`, prepared on `conn`, for the read named by `what`. A
// statement that names a table or column the graph does not have reads
// nothing and answers a RowsRead with `missing` set; any other failure is
// the error of the read.
template <class F, class... Params>
Expected<RowsRead, ReadError> read_rows(sqlite::Connection& conn, std::string_view sql, std::string_view what,
                                        F&& on_row, const Params&... params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    if (sqlite::is_missing_schema(stmt.error())) return RowsRead{std::move(stmt).error()};
    return unexpected(ReadError::reading(std::string(what), std::move(stmt).error()));
  }
  if (auto read = read_rows(*stmt, std::forward<F>(on_row), params...); !read) {
    return unexpected(ReadError::reading(std::string(what), std::move(read).error()));
  }
  return RowsRead{};
}

// A read whose table or column every graph of this format has: a missing
// one is the error of the read named by `what`, like any other failure.
inline Expected<void, ReadError> required(Expected<RowsRead, ReadError> read, std::string_view what) {
  if (!read) return unexpected(std::move(read).error());
  if (read->missing) return unexpected(ReadError::reading(std::string(what), std::move(*read->missing)));
  return {};
}

// The node rows of `sql`, which selects `kNodeColumns` first, in order, for
// the read named by `what`. A missing table, a failed statement or an
// unreadable row is the error of the read.
template <class... Params>
Expected<std::vector<NodeRow>, ReadError> read_nodes(sqlite::Connection& conn, std::string_view sql,
                                                     std::string_view what, const Params&... params) {
  std::vector<NodeRow> nodes;
  const auto keep = [&nodes](const sqlite::Statement& row) -> sqlite::Result<void> {
    auto node = read_node_row(row);
    if (!node) return unexpected(std::move(node).error());
    nodes.push_back(std::move(*node));
    return {};
  };
  if (auto read = required(read_rows(conn, sql, what, keep, params...), what); !read) {
    return unexpected(std::move(read).error());
  }
  return nodes;
}

// The kind a symbol search reports: Struct, Trait, Enum, Method, Class or
// Interface as stored; every other stored kind (files and modules included)
// reads as Function.
NodeType symbol_kind(std::string_view node_type);

// Public, PublicCrate or PublicSuper as stored; anything else is Private.
Visibility symbol_visibility(const std::optional<std::string>& visibility);

}  // namespace ostrel
