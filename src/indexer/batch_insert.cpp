/*
 * Builds the SQL text of an INSERT with one placeholder tuple per row.
 */
#include "indexer/batch_insert.h"

namespace ostrel::indexer {

// Two columns and two rows give `head VALUES (?, ?), (?, ?)`.
std::string multi_row_insert(std::string_view head, size_t columns, size_t rows, std::string_view tail) {
  std::string tuple = "(";
  for (size_t c = 0; c < columns; ++c) tuple += c == 0 ? "?" : ", ?";
  tuple += ')';
  std::string sql(head);
  sql += " VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    sql += tuple;
  }
  if (!tail.empty()) {
    sql += ' ';
    sql += tail;
  }
  return sql;
}

}  // namespace ostrel::indexer
