// Version-10 graph files for tests: made in a temp dir with this build's own
// schema code and seeded from SQL, usually a fixture under tests/fixtures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/graph_address.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace ostrel::testing {

// Creates (or brings up to) the version-10 schema at `db` and runs
// `seed_sql` on it in one transaction, with foreign keys off as in a build
// (edges may point at placeholders). Throws on failure, so the test fails.
void create_graph(const fs::path& db, std::string_view seed_sql = {});

// Runs SQL on an existing file the same way.
void run_sql(const fs::path& db, std::string_view sql);

// Overwrites every page of `table` and of its indexes with garbage: its
// schema still reads, but any read of its rows fails as corrupt.
void corrupt_table(const fs::path& db, std::string_view table);

// Every row of a query, columns joined with "|" ("NULL" for NULL), rows
// with "\n". Throws when the query fails.
std::string query_rows(sqlite::Connection& conn, std::string_view sql);
// The same on a graph file, opened read-only.
std::string query_rows(const fs::path& db, std::string_view sql);

// The text of a file under tests/fixtures ("graphs/small.sql").
std::string fixture_text(std::string_view relative);

// A graph file in its own temp dir, seeded from a fixture when one is named.
class TestGraph {
 public:
  explicit TestGraph(std::string_view sql_fixture = {});

  const fs::path& path() const { return path_; }
  // More rows or changes, as SQL text.
  void exec(std::string_view sql) const { run_sql(path_, sql); }
  // The graph through the store's reader (throws when it is refused).
  Ostrel open() const;
  // A read-write connection with the store's settings, for code that takes one.
  sqlite::Connection connect() const;

 private:
  TempDir dir_;
  fs::path path_;
};

// A graph file named for a project key in a store directory of its own, with
// TARVIK_OSTREL_DIR pointing there while the object lives: what the
// capability queries open by address.
class StoredGraph {
 public:
  explicit StoredGraph(std::string_view sql_fixture = {}, std::string key = "0123456789abcdef");

  queries::GraphAddress address() const { return queries::GraphAddress{key_, std::nullopt}; }
  // The graph as a tool call's job gets it: resolved from the address and
  // opened by the store's reader (throws when that fails).
  Ostrel open() const;
  const fs::path& path() const { return path_; }
  void exec(std::string_view sql) const { run_sql(path_, sql); }

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::string key_;
  fs::path path_;
};

// ---- Rows as SQL text, and the edges read back --------------------------------

// A quoted SQL literal ('' for a quote), or NULL.
std::string sql_text(const std::optional<std::string>& s);

// File nodes as the graph writer stores them (level 2, id "file:{path}").
std::string file_nodes(const std::vector<std::string>& paths);

// One `imports` edge (confidence 0.5, weight 3, column 7).
std::string import_edge(const std::string& from, const std::string& to, std::optional<int> line = std::nullopt,
                        const std::optional<std::string>& metadata = std::nullopt);

// Every edge as "from | to | type | confidence | weight | line | column |
// metadata" ('null' for NULL), ordered by from and to.
std::vector<std::string> edge_rows(const TestGraph& graph);

}  // namespace ostrel::testing
