// Bulk inserts through multi-row INSERT statements: one statement writes
// many rows, so the per-statement work of SQLite (binding, starting and
// ending the statement) is paid once per batch instead of once per row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "store/sqlite.h"

namespace ostrel::indexer {

// Rows per statement: 64 rows of up to 8 columns stay far below SQLite's
// limit on parameters.
inline constexpr size_t kRowsPerInsert = 64;

// "<head> VALUES (?, ...), ... <tail>": `rows` tuples of `columns`
// anonymous parameters, numbered ?1, ?2 ... in order.
std::string multi_row_insert(std::string_view head, size_t columns, size_t rows, std::string_view tail);

// Binds the arguments to ?first, ?first+1 ... in order; stops at the first
// failure.
template <class... Args>
sqlite::Result<void> bind_from(sqlite::Statement& stmt, int first, const Args&... args) {
  sqlite::Result<void> result;
  int index = first;
  (void)((result = stmt.bind(index++, args), result.has_value()) && ...);
  return result;
}

// Writes one batch of at most kRowsPerInsert rows through one statement,
// kept compiled (compiling a statement of many rows costs about as much as
// running it). bind_row(statement, first_index, row) binds one row's
// `columns` values from `first_index` on. The rows are written as if by one
// statement each, in order; all of them or, on error, none. The changed-row
// count.
template <class Row, class BindRow>
sqlite::Result<int64_t> insert_batch(sqlite::Connection& conn, std::string_view head, size_t columns,
                                     std::string_view tail, std::span<const Row> batch, BindRow& bind_row) {
  auto stmt = conn.prepare_cached(multi_row_insert(head, columns, batch.size(), tail));
  if (!stmt) return unexpected(std::move(stmt).error());
  int index = 1;
  for (const Row& row : batch) {
    if (auto bound = bind_row(*stmt, index, row); !bound) return unexpected(bound.error());
    index += static_cast<int>(columns);
  }
  return stmt->run();
}

// Writes `rows` in order, in batches (see insert_batch). The total of
// changed rows; the first batch that fails is the error: its rows are not
// written, those of earlier batches stay.
template <class Row, class BindRow>
sqlite::Result<int64_t> insert_rows(sqlite::Connection& conn, std::string_view head, size_t columns,
                                    std::string_view tail, std::span<const Row> rows, BindRow&& bind_row) {
  int64_t changed = 0;
  for (size_t start = 0; start < rows.size(); start += kRowsPerInsert) {
    const auto batch = rows.subspan(start, std::min(kRowsPerInsert, rows.size() - start));
    auto ran = insert_batch(conn, head, columns, tail, batch, bind_row);
    if (!ran) return unexpected(std::move(ran).error());
    changed += *ran;
  }
  return changed;
}

}  // namespace ostrel::indexer
