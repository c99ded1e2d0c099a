/*
 * Creates graph databases for benchmarks in a scratch folder and runs the benchmarks that use
 * them. The caller's filler writes its rows between the BEGIN and the COMMIT issued here, so it
 * must not start or end a transaction itself. The folder outlives the database connection and is
 * deleted only after the benchmarks have run.
 */
#include "support/generated_graph.h"

#include <unistd.h>

#include "store/schema.h"

namespace ostrel::bench {

namespace fs = std::filesystem;

std::string numbered(std::string_view prefix, int64_t n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

void generate_graph(const fs::path& db, const GraphFiller& fill, bool analyze) {
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadWriteCreate);
  check(conn);
  check(schema::prepare_for_build(*conn));
  check(conn->execute_batch("PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF; BEGIN"));
  fill(*conn);
  check(conn->execute_batch(analyze ? "COMMIT; ANALYZE" : "COMMIT"));
}

fs::path scratch_graph(std::string_view stem, const GraphFiller& fill, bool analyze) {
  const fs::path dir = fs::temp_directory_path() / numbered(std::string(stem) + "_", ::getpid());
  fs::create_directories(dir);
  const fs::path db = dir / "graph.db";
  generate_graph(db, fill, analyze);
  return db;
}

int run_benchmarks_then_remove(int argc, char** argv, const fs::path& scratch) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing after the results are out.
  fs::remove_all(scratch, ignored);
  return 0;
}

void insert_files_and_functions(sqlite::Connection& conn, int files, int per_file,
                                const std::function<std::string(int)>& file_path,
                                const std::function<std::string(int)>& symbol_id, bool qualified) {
  auto file = conn.prepare("INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES (?1, 2, 'file', ?2, ?2)");
  auto symbol = conn.prepare(
      qualified ? "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start) "
                  "VALUES (?1, 3, 'function', ?2, ?2, ?3, ?4)"
                : "INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start) "
                  "VALUES (?1, 3, 'function', ?2, ?3, ?4)");
  check(file);
  check(symbol);
  for (int f = 0; f < files; ++f) {
    insert(*file, "file:" + file_path(f), file_path(f));
    for (int s = 0; s < per_file; ++s) {
      // Ids run on across files: with 99 symbols per file, file 1 starts at symbol 99.
      const int id = f * per_file + s;
      insert(*symbol, symbol_id(id), numbered("fn_", id), file_path(f), s * 10 + 1);
    }
  }
}

}  // namespace ostrel::bench
