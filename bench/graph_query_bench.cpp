// A composed query over a generated graph of 100,000 nodes (1,000 files of
// 99 symbols) with 300,000 resolved calls edges and 5,000 annotations: a
// three-hop walk from one function under a budget of 5,000 nodes, and the
// same walk answered whole (rows read, judged, ordered and built).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "graph_query/run.h"
#include "graph_query/walk.h"
#include "queries/report_facts.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using ostrel::sqlite::Connection;

constexpr int kFiles = 1'000;
constexpr int kSymbolsPerFile = 99;  // with the file nodes: 100,000 nodes
constexpr int kSymbols = kFiles * kSymbolsPerFile;
// 99,000 symbols with three calls each give 297,000 edges.
constexpr int kCallsPerSymbol = 3;
constexpr int kAnnotations = 5'000;

std::string numbered(std::string_view prefix, int64_t n) { return std::string(prefix) + std::to_string(n); }
std::string file_path(int file) { return numbered("src/mod_", file) + ".py"; }
std::string symbol_id(int symbol) { return numbered("sym:", symbol); }

// Turns a failed Result of any value type into an exception, so that a broken setup stops the run
// before anything is measured on a partial graph.
template <class T>
void check(const ostrel::sqlite::Result<T>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

void insert_nodes(Connection& conn) {
  // ?2 is used twice, so a file node's name and its path are the same text.
  auto file = conn.prepare("INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES (?1, 2, 'file', ?2, ?2)");
  auto symbol = conn.prepare(
      "INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start) VALUES (?1, 3, 'function', ?2, ?3, ?4)");
  check(file);
  check(symbol);
  for (int f = 0; f < kFiles; ++f) {
    check(file->bind_all("file:" + file_path(f), file_path(f)));
    check(file->run());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each run
    // is followed by a reset.
    file->reset();
    for (int s = 0; s < kSymbolsPerFile; ++s) {
      // Ids run on across files: symbol 5 of file 2 is 2 * 99 + 5 = 203. insert_annotations relies
      // on this layout to get back from a symbol to its file.
      const int id = f * kSymbolsPerFile + s;
      check(symbol->bind_all(symbol_id(id), numbered("fn_", id), file_path(f), s * 10 + 1));
      check(symbol->run());
      symbol->reset();
    }
  }
}

// Confidences cycle through the tiers, a third of them below the default floor.
void insert_calls(Connection& conn) {
  auto edge = conn.prepare("INSERT INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES (?1, ?2, 'calls', ?3)");
  check(edge);
  constexpr double kConfidences[] = {1.0, 0.95, 0.9, 0.85, 0.7, 0.3};
  for (int s = 0; s < kSymbols; ++s) {
    for (int k = 1; k <= kCallsPerSymbol; ++k) {
      // Symbol 1 calls 7926, 15845 and 23764, with confidences 0.9, 0.85 and 0.7. As 7 shares no
      // factor with 99,000, each k reaches every symbol exactly once, so every symbol has three
      // callers as well as three callees.
      check(edge->bind_all(symbol_id(s), symbol_id((s * 7 + k * 7919) % kSymbols), kConfidences[(s + k) % 6]));
      check(edge->run());
      edge->reset();
    }
  }
}

void insert_annotations(Connection& conn) {
  auto note = conn.prepare(
      "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, severity) "
      "VALUES (?1, ?2, ?3, 1, ?4, '{\"threat\":\"T1\"}', 'high')");
  check(note);
  for (int a = 0; a < kAnnotations; ++a) {
    // The largest product is 4,999 * 19 = 94,981, below kSymbols, so each annotation lands on a
    // different symbol. Raising kAnnotations past 5,210 or so would make the modulo wrap.
    const int symbol = a * 19 % kSymbols;
    // The division undoes the numbering of insert_nodes: symbol 1900 belongs to file 19.
    check(note->bind_all(numbered("ann:", a), symbol_id(symbol), file_path(symbol / kSymbolsPerFile),
                         a % 2 == 0 ? "exposes" : "mitigates"));
    check(note->run());
    note->reset();
  }
}

// Generates the database on the first call and returns the same path afterwards. The process id in
// the directory name keeps runs at the same time apart.
const fs::path& graph_file() {
  static const fs::path path = [] {
    const fs::path dir = fs::temp_directory_path() / numbered("ostrel_graph_query_bench_", ::getpid());
    fs::create_directories(dir);
    const fs::path db = dir / "graph.db";
    auto conn = Connection::open(db, ostrel::sqlite::OpenMode::ReadWriteCreate);
    check(conn);
    check(ostrel::schema::prepare_for_build(*conn));
    check(conn->execute_batch("PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF; BEGIN"));
    insert_nodes(*conn);
    insert_calls(*conn);
    insert_annotations(*conn);
    // ANALYZE runs once the rows are in, so the planner's statistics describe the full graph.
    check(conn->execute_batch("COMMIT; ANALYZE"));
    return db;
  }();
  return path;
}

// Each benchmark gets its own connection, read-only so that none can change the graph the others
// measure.
Connection open_graph() {
  auto conn = Connection::open(graph_file(), ostrel::sqlite::OpenMode::ReadOnly);
  check(conn);
  return std::move(*conn);
}

// Hop limit, node budget and confidence floor equal those BM_Walk3Hops sets by hand; keep them in
// step so the two timings can be compared.
ostrel::graph_query::GraphQuery walk_query() {
  auto read = ostrel::graph_query::read_graph_query(ostrel::Json::parse(
      R"({"select": {"from": "search", "text": "fn_12"},
          "traverse": {"max_hops": 3, "node_budget": 5000}, "min_confidence": 0.3})"));
  if (!read) throw std::runtime_error("query refused");
  return *read;
}

// The walk alone.
void BM_Walk3Hops(benchmark::State& state) {
  auto conn = open_graph();
  ostrel::graph_query::PlannedTraversal traversal;
  traversal.edges = {ostrel::graph_query::EdgeKind::Calls};
  traversal.max_hops = 3;
  traversal.node_budget = 5000;
  std::vector<std::string> seeds;
  // The largest seed is 999 * 97 = 96,903, so the thousand seeds are all different.
  for (int s = 0; s < 1000; ++s) seeds.push_back(symbol_id(s * 97 % kSymbols));
  // The order is that of text, not of numbers: sym:1067 comes before sym:97.
  std::sort(seeds.begin(), seeds.end());
  for (auto _ : state) {
    auto walked = ostrel::graph_query::walk(conn, seeds, traversal, 0.3F);
    if (!walked) throw std::runtime_error(walked.error().message());
    state.counters["visited"] = static_cast<double>(walked->visits.size());
  }
}
BENCHMARK(BM_Walk3Hops)->Unit(benchmark::kMillisecond);

// The resolution census of the calls edges the walk's facts carry.
void BM_CallsCensus(benchmark::State& state) {
  auto conn = open_graph();
  for (auto _ : state) {
    auto census = ostrel::queries::edge_resolution(conn, {"calls"});
    check(census);
    benchmark::DoNotOptimize(census->total);
  }
}
BENCHMARK(BM_CallsCensus)->Unit(benchmark::kMillisecond);

// The whole answer: plan, counts, seeds, walk, rows, security index, judge,
// order, cut and rows built.
void BM_Run3Hops(benchmark::State& state) {
  auto conn = open_graph();
  // Read once outside the loop, so parsing the JSON is not part of the measured time.
  const auto query = walk_query();
  for (auto _ : state) {
    auto answer = ostrel::graph_query::run(conn, query);
    if (!answer) throw std::runtime_error(answer.error().message());
    state.counters["matched"] = static_cast<double>(answer->matched);
    state.counters["visited"] = static_cast<double>(answer->traversal->nodes_visited);
    // The counters are overwritten on each pass, so the phase times shown are those of the last
    // run and not averages.
    const auto& t = answer->timings_ms;
    state.counters["seed_ms"] = static_cast<double>(t.seed);
    state.counters["traverse_ms"] = static_cast<double>(t.traverse);
    state.counters["materialise_ms"] = static_cast<double>(t.materialise);
    state.counters["security_ms"] = static_cast<double>(t.security_index);
    state.counters["filter_ms"] = static_cast<double>(t.filter);
  }
}
BENCHMARK(BM_Run3Hops)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the generated graph can be removed after the
// benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // Removes the whole per-process directory, not just the database. If no benchmark that ran had
  // asked for the graph, this call first generates it.
  fs::remove_all(graph_file().parent_path(), ignored);
  return 0;
}
