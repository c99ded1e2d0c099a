/*
 * Builds SQLite graph files for tests, seeds them with SQL, reads them back as text and can damage
 * them on purpose. create_graph prepares the schema before it inserts rows; TestGraph and
 * StoredGraph call it while they are constructed and open the same file later, the first by path
 * and the second by address. Failures the helpers detect mostly become exceptions, which end a
 * test at the step that failed. sql_text, file_nodes and import_edge touch no database: they
 * return SQL for create_graph or run_sql to execute.
 */
#include "support/graph_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "store/schema.h"

namespace ostrel::testing {

namespace {

// Test files need no durability: without syncs a fresh graph takes
// milliseconds instead of one disk flush per statement.
sqlite::Connection open_rw(const fs::path& db) {
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadWriteCreate);
  if (!conn) throw std::runtime_error("cannot open " + db.string() + ": " + conn.error().message);
  // SQLite keeps this setting per connection and not in the file, so it is applied at every open.
  if (auto fast = conn->execute_batch("PRAGMA synchronous = OFF"); !fast) throw std::runtime_error(fast.error().message);
  return std::move(*conn);
}

void seed(sqlite::Connection& conn, std::string_view sql, const fs::path& db) {
  if (sql.empty()) return;
  const std::string batch = "PRAGMA foreign_keys = OFF; BEGIN; " + std::string(sql) + "\n; COMMIT;";
  // A failed statement can leave the transaction open, hence the rollback. Its own result is
  // ignored, and done still holds the error that matters.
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
      // SQLite returns a null pointer for an SQL NULL, which keeps it apart from empty text: the
      // row (1, NULL, '') prints as "1|NULL|".
      out += text ? text : "NULL";
    }
  });
  if (!walked) throw std::runtime_error(walked.error().message);
  return out;
}

std::string query_rows(const fs::path& db, std::string_view sql) {
  // Read-only mode makes a wrong path fail here, where open_rw would create a new database.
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
    // The inner block ends the statement and the connection before the file's bytes are
    // overwritten directly below.
    auto conn = open_rw(db);
    page_size = conn.query_int64("PRAGMA page_size").value();
    // Matching on tbl_name brings in the table's indexes as well, so their pages are overwritten
    // along with its own.
    auto stmt = conn.prepare(
        "SELECT pageno FROM dbstat WHERE name IN (SELECT name FROM sqlite_master WHERE tbl_name = ?1)");
    if (!stmt || !stmt->bind(1, table)) throw std::runtime_error("cannot list the pages of " + std::string(table));
    auto walked = stmt->each_row([&](const sqlite::Statement& row) { pages.push_back(row.get<int64_t>(0).value()); });
    if (!walked) throw std::runtime_error(walked.error().message);
  }
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  const std::string garbage(static_cast<size_t>(page_size), '\xA5');
  for (int64_t page : pages) {
    // SQLite numbers pages from 1: with a page size of 4096, page 3 starts at byte 8192.
    file.seekp((page - 1) * page_size);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  // Stream error bits stay set, so one test after the loop also catches a failed open or seek.
  if (!file) throw std::runtime_error("cannot corrupt " + db.string());
}

std::string fixture_text(std::string_view relative) { return read_file(fs::path(OSTREL_FIXTURES) / relative); }

// An empty fixture name gives a graph with the schema and no seeded rows.
TestGraph::TestGraph(std::string_view sql_fixture) : path_(dir_ / "graph.db") {
  create_graph(path_, sql_fixture.empty() ? std::string() : fixture_text(sql_fixture));
}

Ostrel TestGraph::open() const {
  auto graph = Ostrel::open_existing(path_, OstrelConfig::oss());
  if (!graph) throw std::runtime_error(graph.error().message());
  return std::move(*graph);
}

sqlite::Connection TestGraph::connect() const { return open_rw(path_); }

// The environment variable names the directory that holds the file, and key "demo" makes the file
// demo.db. The path is built from key_ because key has been moved from.
StoredGraph::StoredGraph(std::string_view sql_fixture, std::string key)
    : env_("TARVIK_OSTREL_DIR", dir_.path().string()), key_(std::move(key)), path_(dir_ / (key_ + ".db")) {
  create_graph(path_, sql_fixture.empty() ? std::string() : fixture_text(sql_fixture));
}

Ostrel StoredGraph::open() const {
  auto graph = queries::open_ostrel(address());
  if (!graph) throw std::runtime_error(display(graph.error()));
  return std::move(*graph);
}

std::string sql_text(const std::optional<std::string>& s) {
  if (!s) return "NULL";
  std::string out = "'";
  for (char c : *s) {
    // SQL writes a quote inside a literal as two, so O'Neil becomes 'O''Neil'. An empty string
    // gives '', while a missing value gives an unquoted NULL.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

std::string file_nodes(const std::vector<std::string>& paths) {
  std::string sql;
  for (const auto& p : paths) {
    // Path "src/a.cc" gets the id "file:src/a.cc". import_edge uses its ends verbatim, so an edge
    // to this node must be given the prefixed id.
    sql += "INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES (" + sql_text("file:" + p) +
           ", 2, 'file', 'f', " + sql_text(p) + ");\n";
  }
  return sql;
}

std::string import_edge(const std::string& from, const std::string& to, std::optional<int> line,
                        const std::optional<std::string>& metadata) {
  // Confidence, weight and column are the same for every edge made here; only the ends, line and
  // metadata vary. A missing line becomes SQL NULL.
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
         "VALUES (" +
         sql_text(from) + ", " + sql_text(to) + ", 'imports', 0.5, 3, " + (line ? std::to_string(*line) : "NULL") +
         ", 7, " + sql_text(metadata) + ");\n";
}

std::vector<std::string> edge_rows(const TestGraph& graph) {
  auto conn = graph.connect();
  auto stmt = conn.prepare(
      "SELECT from_id, to_id, edge_type, confidence, weight, ifnull(line, 'null'), ifnull(column, 'null'), "
      "ifnull(metadata_json, 'null') FROM graph_edges ORDER BY from_id, to_id");
  std::vector<std::string> out;
  EXPECT_TRUE(stmt->each_row([&](const sqlite::Statement& row) {
    std::string text;
    // The bound must match the eight columns selected above. Missing line, column or metadata
    // values read "null" here, not the "NULL" of query_rows.
    for (int i = 0; i < 8; ++i) {
      const char* v = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), i));
      text += (i ? " | " : "") + std::string(v ? v : "");
    }
    out.push_back(text);
  }));
  return out;
}

}  // namespace ostrel::testing
