#include "support/graph_fixture.h"

#include <sqlite3.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "build/schema.h"

namespace ostrel::testing {

namespace {

// Test files need no durability: without syncs a fresh graph takes
// milliseconds instead of one disk flush per statement.
sqlite::Connection open_rw(const fs::path& db) {
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadWriteCreate);
  if (!conn) throw std::runtime_error("cannot open " + db.string() + ": " + conn.error().message);
  if (auto fast = conn->execute_batch("PRAGMA synchronous = OFF"); !fast) throw std::runtime_error(fast.error().message);
  return std::move(*conn);
}

void seed(sqlite::Connection& conn, std::string_view sql, const fs::path& db) {
  if (sql.empty()) return;
  const std::string batch = "PRAGMA foreign_keys = OFF; BEGIN; " + std::string(sql) + "\n; COMMIT;";
  if (auto done = conn.execute_batch(batch); !done) {
    (void)conn.execute_batch("ROLLBACK");
    throw std::runtime_error("SQL failed on " + db.string() + ": " + done.error().message);
  }
}

}  // namespace

void create_graph(const fs::path& db, std::string_view seed_sql) {
  auto conn = open_rw(db);
  if (auto made = schema::prepare_for_build(conn); !made) {
    throw std::runtime_error("cannot create the schema in " + db.string() + ": " + made.error().message);
  }
  seed(conn, seed_sql, db);
}

std::string query_rows(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().message);
  std::string out;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    if (!out.empty()) out += '\n';
    for (int i = 0; i < row.column_count(); ++i) {
      if (i > 0) out += '|';
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), i));
      out += text ? text : "NULL";
    }
  });
  if (!walked) throw std::runtime_error(walked.error().message);
  return out;
}

std::string query_rows(const fs::path& db, std::string_view sql) {
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadOnly);
  if (!conn) throw std::runtime_error("cannot open " + db.string() + ": " + conn.error().message);
  return query_rows(*conn, sql);
}

void run_sql(const fs::path& db, std::string_view sql) {
  auto conn = open_rw(db);
  seed(conn, sql, db);
}

void corrupt_table(const fs::path& db, std::string_view table) {
  std::vector<int64_t> pages;
  int64_t page_size = 0;
  {
    auto conn = open_rw(db);
    page_size = conn.query_int64("PRAGMA page_size").value();
    auto stmt = conn.prepare(
        "SELECT pageno FROM dbstat WHERE name IN (SELECT name FROM sqlite_master WHERE tbl_name = ?1)");
    if (!stmt || !stmt->bind(1, table)) throw std::runtime_error("cannot list the pages of " + std::string(table));
    auto walked = stmt->each_row([&](const sqlite::Statement& row) { pages.push_back(row.get<int64_t>(0).value()); });
    if (!walked) throw std::runtime_error(walked.error().message);
  }
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  const std::string garbage(static_cast<size_t>(page_size), '\xA5');
  for (int64_t page : pages) {
    file.seekp((page - 1) * page_size);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  if (!file) throw std::runtime_error("cannot corrupt " + db.string());
}

std::string fixture_text(std::string_view relative) { return read_file(fs::path(OSTREL_FIXTURES) / relative); }

TestGraph::TestGraph(std::string_view sql_fixture) : path_(dir_ / "graph.db") {
  create_graph(path_, sql_fixture.empty() ? std::string() : fixture_text(sql_fixture));
}

Ostrel TestGraph::open() const {
  auto graph = Ostrel::open_existing(path_, OstrelConfig::oss());
  if (!graph) throw std::runtime_error(graph.error().message());
  return std::move(*graph);
}

sqlite::Connection TestGraph::connect() const { return open_rw(path_); }

StoredGraph::StoredGraph(std::string_view sql_fixture, std::string key)
    : env_("TARVIK_OSTREL_DIR", dir_.path().string()), key_(std::move(key)), path_(dir_ / (key_ + ".db")) {
  create_graph(path_, sql_fixture.empty() ? std::string() : fixture_text(sql_fixture));
}

}  // namespace ostrel::testing
