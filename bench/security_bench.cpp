// Loading the security views of a generated graph of 100,000 nodes (1,000
// files of 99 symbols), 300,000 resolved calls edges, 10,000 declined call
// sites and 10,000 annotations of every verb.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "security/security_index.h"
#include "security/test_reach.h"
#include "store/sqlite.h"
#include "support/generated_graph.h"

namespace {

namespace fs = std::filesystem;
using ostrel::bench::check;
using ostrel::bench::insert;
using ostrel::bench::numbered;
using ostrel::sqlite::Connection;

constexpr int kFiles = 1'000;
constexpr int kSymbolsPerFile = 99;  // with the file nodes: 100,000 nodes
constexpr int kAnnotations = 10'000;
constexpr int kCallsPerSymbol = 3;
constexpr int kDeclinedSites = 10'000;
// insert_annotations picks a verb with a literal `a % 7`, so that 7 has to change with the length
// of this array. With 10,000 annotations the first four verbs get 1,429 rows each and the other
// three 1,428.
constexpr const char* kVerbs[] = {"exposes", "mitigates", "confirmed", "audit", "handles", "boundary", "accepts"};

// Every fifth file is a test file, so test reach has tests to find.
std::string file_path(int file) {
  return file % 5 == 0 ? numbered("tests/test_", file) + ".py" : numbered("src/mod_", file) + ".py";
}
std::string symbol_id(int symbol) { return numbered("sym:", symbol); }

// Turns a failed load into an exception, so a benchmark stops instead of timing an error path. It
// overloads the `check` brought in from ostrel::bench.
template <class T>
void check(const ostrel::security::Result<T>& r) {
  if (!r) throw std::runtime_error(ostrel::security::display(r.error()));
}

void insert_nodes(Connection& conn) {
  // The same two naming functions build the ids and paths used in later inserts, which is what
  // makes edges and annotations name nodes of this graph.
  ostrel::bench::insert_files_and_functions(conn, kFiles, kSymbolsPerFile, file_path, symbol_id, false);
}

void insert_calls(Connection& conn) {
  auto edge = conn.prepare("INSERT INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES (?1, ?2, 'calls', 1.0)");
  check(edge);
  const int symbols = kFiles * kSymbolsPerFile;
  for (int s = 0; s < symbols; ++s) {
    for (int k = 1; k <= kCallsPerSymbol; ++k) {
      // 7 shares no factor with 99,000, so for each k the callers map one to one onto callees and
      // every symbol ends up with exactly three callers. Symbol 0 calls 7919, 15838 and 23757.
      insert(*edge, symbol_id(s), symbol_id((s * 7 + k * 7919) % symbols));
    }
  }
  auto site = conn.prepare(
      "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES (?1, ?2, ?3, 1, "
      "'ambiguous')");
  check(site);
  for (int d = 0; d < kDeclinedSites; ++d) {
    // The largest caller is 9,999 * 9 = 89,991, below the 99,000 symbols, so no modulo is needed;
    // more than 11,000 sites would name symbols past the end.
    insert(*site, symbol_id(d * 9), "obj.fn_" + std::to_string(d * 13 % symbols) + "(x, y)", d);
  }
}

void insert_annotations(Connection& conn) {
  auto note = conn.prepare(
      "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, severity, cwe_refs, "
      "data_classification, accepted_by, expires) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'high', 'CWE-89, CWE-79', 'PII', "
      "?7, ?8)");
  check(note);
  for (int a = 0; a < kAnnotations; ++a) {
    const int symbol = a * 9 % (kFiles * kSymbolsPerFile);
    const bool on_file = a % 10 == 0;
    const std::string json = "{\"threat\":\"#t" + std::to_string(a % 50) + "\",\"asset\":\"a" +
                             std::to_string(a % 20) + "\",\"description\":\"annotation " + std::to_string(a) + "\"}";
    insert(*note, numbered("ann:", a), on_file ? "file:" + file_path(symbol / kSymbolsPerFile) : symbol_id(symbol),
           file_path(symbol / kSymbolsPerFile), a % 500 + 1, kVerbs[a % 7], json,
           a % 3 == 0 ? std::optional<std::string>("alice") : std::nullopt,
           std::string(a % 2 == 0 ? "2026-01-15" : "2024-02-30"));
  }
}

// The generated graph, made once per process in a temp file.
const fs::path& graph_file() {
  static const fs::path path = ostrel::bench::scratch_graph(
      "ostrel_security_bench",
      [](Connection& conn) {
        insert_nodes(conn);
        insert_calls(conn);
        insert_annotations(conn);
      },
      false);
  return path;
}

Connection open_graph() {
  auto conn = Connection::open(graph_file(), ostrel::sqlite::OpenMode::ReadOnly);
  check(conn);
  return std::move(*conn);
}

void BM_SecurityIndexLoad(benchmark::State& state) {
  // Opened outside the loop, so only the load and the destruction of its result are timed, and
  // iterations share one connection.
  auto conn = open_graph();
  for (auto _ : state) {
    auto index = ostrel::security::SecurityIndex::load(conn);
    check(index);
    benchmark::DoNotOptimize(index->annotation_count());
  }
}
BENCHMARK(BM_SecurityIndexLoad)->Unit(benchmark::kMillisecond);

// The inputs every report reads before its first walk: nodes and calls.
void BM_ReachGraphLoad(benchmark::State& state) {
  auto conn = open_graph();
  for (auto _ : state) {
    auto graph = ostrel::security::ReachGraph::load(conn);
    check(graph);
    benchmark::DoNotOptimize(graph->edge_count());
  }
}
BENCHMARK(BM_ReachGraphLoad)->Unit(benchmark::kMillisecond);

// The whole report with the default options: every read, then one walk per
// exposure.
void BM_TestReachLoad(benchmark::State& state) {
  auto conn = open_graph();
  for (auto _ : state) {
    auto report = ostrel::security::TestReachReport::load(conn, {});
    check(report);
    benchmark::DoNotOptimize(report->total_exposures);
  }
}
BENCHMARK(BM_TestReachLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The argument is evaluated first, so the graph is built before any benchmark starts and its
  // cost stays out of the timings.
  return ostrel::bench::run_benchmarks_then_remove(argc, argv, graph_file().parent_path());
}
