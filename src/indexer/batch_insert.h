// Bulk inserts through multi-row INSERT statements: one statement writes
// many rows, so the per-statement work of SQLite (binding, starting and
// ending the statement) is paid once per batch instead of once per row.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "store/sqlite.h"

namespace ostrel::indexer {

// Rows per statement: 64 rows of up to 8 columns stay far below SQLite's
// limit on parameters.
inline constexpr size_t kRowsPerInsert = 64;

// The statements of one multi-row insert by their number of rows, each
// compiled on first use and kept while the holder lives (compiling a
// statement of many rows costs about as much as running it); they go back
// to the connection's cache with it.
class StatementsByRows {
 public:
  // `sql_of(rows)` is the statement's text for `rows` rows.
  StatementsByRows(sqlite::Connection& conn, std::function<std::string(size_t rows)> sql_of)
      : conn_(conn), sql_of_(std::move(sql_of)) {}

  // The statement for `rows` rows.
  sqlite::Result<sqlite::Statement*> of(size_t rows) {
    auto held = held_.find(rows);
    if (held == held_.end()) {
      auto stmt = conn_.prepare_cached(sql_of_(rows));
      if (!stmt) return unexpected(std::move(stmt).error());
      held = held_.emplace(rows, std::move(*stmt)).first;
    }
    return &held->second;
  }

 private:
  sqlite::Connection& conn_;
  std::function<std::string(size_t rows)> sql_of_;
  std::map<size_t, sqlite::Statement> held_;
};

// One multi-row INSERT, written batch by batch through the statements of
// each batch size it met.
class MultiRowInsert {
 public:
  // `head` is the INSERT up to VALUES, `tail` what follows the rows (an
  // upsert clause, or nothing).
  MultiRowInsert(sqlite::Connection& conn, std::string_view head, size_t columns, std::string_view tail)
      : conn_(conn),
        columns_(columns),
        statements_(conn, [head = std::string(head), columns, tail = std::string(tail)](size_t rows) {
          return sqlite::multi_row_insert(head, columns, rows, tail);
        }) {}

  // Writes one batch of at most kRowsPerInsert rows, through one statement
  // per power of two of its size (sqlite::write_in_pieces);
  // bind_row(statement, first_index, row) binds one row's `columns` values
  // from `first_index` on; it may bind the batch's texts without copies
  // (sqlite::BorrowedText), as the batch outlives the run. The rows are
  // written as if by one statement each, in order; all of them or, on
  // error, none. The changed-row count.
  template <class Row, class BindRow>
  sqlite::Result<int64_t> write(std::span<const Row> batch, BindRow& bind_row) {
    assert(!batch.empty() && batch.size() <= kRowsPerInsert);
    return sqlite::write_in_pieces(conn_, batch.size(), [&](size_t start, size_t size) {
      return write_piece(batch.subspan(start, size), bind_row);
    });
  }

 private:
  // Writes the rows through the one statement of their number.
  template <class Row, class BindRow>
  sqlite::Result<int64_t> write_piece(std::span<const Row> piece, BindRow& bind_row) {
    auto stmt = statements_.of(piece.size());
    if (!stmt) return unexpected(std::move(stmt).error());
    int index = 1;
    for (const Row& row : piece) {
      if (auto bound = bind_row(**stmt, index, row); !bound) return unexpected(bound.error());
      index += static_cast<int>(columns_);
    }
    return (*stmt)->run();
  }

  sqlite::Connection& conn_;
  size_t columns_;
  StatementsByRows statements_;
};

// Writes `rows` in order, in batches of kRowsPerInsert (see
// MultiRowInsert::write). The total of changed rows; the first batch that
// fails is the error: its rows are not written, those of earlier batches
// stay.
template <class Row, class BindRow>
sqlite::Result<int64_t> insert_rows(sqlite::Connection& conn, std::string_view head, size_t columns,
                                    std::string_view tail, std::span<const Row> rows, BindRow&& bind_row) {
  MultiRowInsert insert(conn, head, columns, tail);
  int64_t changed = 0;
  for (size_t start = 0; start < rows.size(); start += kRowsPerInsert) {
    auto ran = insert.write(rows.subspan(start, std::min(kRowsPerInsert, rows.size() - start)), bind_row);
    if (!ran) return unexpected(std::move(ran).error());
    changed += *ran;
  }
  return changed;
}

}  // namespace ostrel::indexer
