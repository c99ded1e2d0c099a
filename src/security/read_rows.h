// How the security views run their statements: one pass over the rows, a
// graph whose tables or columns are missing read as "not recorded", and any
// other failure an error of the view.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "security/error.h"
#include "store/sqlite.h"

namespace ostrel::security::detail {

// Runs `sql` (no parameters), calling on_row(const Statement&) for each row.
// Answers false when the statement names a table or column the graph does
// not have (nothing was read), true when every row was read; a statement
// that fails otherwise, or a failed step, is an error naming `what`.
template <class F>
Result<bool> read_rows(sqlite::Connection& conn, std::string_view sql, std::string_view what, F&& on_row) {
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    if (sqlite::is_missing_schema(stmt.error())) return false;
    return unexpected(SecurityError::reading(std::string(what), std::move(stmt).error()));
  }
  if (auto walked = stmt->each_row(std::forward<F>(on_row)); !walked) {
    return unexpected(SecurityError::reading(std::string(what), walked.error()));
  }
  return true;
}

}  // namespace ostrel::security::detail
