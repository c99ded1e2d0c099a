// Reading every row of a query of the pass, where a row that cannot be
// read fails the whole read rather than being skipped.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "store/sqlite.h"

namespace ostrel::indexer {

// The error of the first column read that failed, if any.
template <class... Reads>
std::optional<sqlite::Error> first_failure(const Reads&... reads) {
  std::optional<sqlite::Error> failure;
  ((failure || reads ? void() : void(failure = reads.error())), ...);
  return failure;
}

// Hands every row of `sql` to `on_row`, which returns the error of a column
// it could not read. A failed prepare, step or column read is the error: a
// read that broke off is never taken for the whole input.
template <class OnRow>
sqlite::Result<void> read_rows(sqlite::Connection& conn, std::string_view sql, OnRow&& on_row) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    if (!bad) bad = on_row(row);
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return {};
}

}  // namespace ostrel::indexer
