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
  fs::remove_all(scratch, ignored);
  return 0;
}

}  // namespace ostrel::bench
