// Fuzz target of the folded form LIKE compares: the input's first byte says
// where it splits into a text and a fragment, and the folded form's byte
// search must answer what SQLite's LIKE '%fragment%' (escaped) answers.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/like_fold.h"
#include "store/sqlite.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

sqlite3_stmt* like_statement() {
  static sqlite3_stmt* stmt = [] {
    sqlite3* db = nullptr;
    require(sqlite3_open(":memory:", &db) == SQLITE_OK);
    sqlite3_stmt* prepared = nullptr;
    require(sqlite3_prepare_v2(db, "SELECT ?1 LIKE ?2 ESCAPE '\\'", -1, &prepared, nullptr) == SQLITE_OK);
    return prepared;
  }();
  return stmt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = data[0] % (rest.size() + 1);
  const std::string_view text = rest.substr(0, cut);
  const std::string_view fragment = rest.substr(cut);
  // SQLite ends a pattern at NUL; the folded form is not meant for such fragments.
  if (fragment.find('\0') != std::string_view::npos) return 0;
  const std::string pattern = ostrel::sqlite::like_containing(fragment);
  sqlite3_stmt* stmt = like_statement();
  sqlite3_reset(stmt);
  sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  require(sqlite3_step(stmt) == SQLITE_ROW);
  const bool by_sqlite = sqlite3_column_int(stmt, 0) == 1;
  const bool by_fold = ostrel::sqlite::like_folded(text).find(ostrel::sqlite::like_folded(fragment)) != std::string::npos;
  require(by_sqlite == by_fold);
  return 0;
}
