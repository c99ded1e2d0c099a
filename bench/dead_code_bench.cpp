// Dead-code detection on a generated graph of 100,000 symbols (1,000 files
// of 100), half of them referenced by a resolved calls edge, a tenth with
// metadata, 50,000 unresolved calls edges, 10,000 declined call sites and
// 5,000 annotations.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "queries/dead_code.h"
#include "queries/dead_code_report.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "support/generated_graph.h"

namespace {

namespace fs = std::filesystem;
using ostrel::bench::check;
using ostrel::bench::insert;
using ostrel::bench::numbered;
using ostrel::sqlite::Connection;

// Generates a synthetic code graph in a scratch file and times two dead-code queries against it.
// Nodes, edges and annotations are filled in by arithmetic on a symbol's number, so each run gets
// the same rows. The insert functions share no lookup table: they rebuild ids through the same
// small helpers, which must therefore stay in step. Each benchmark opens the finished file before
// its timed loop, and main hands the scratch directory over for removal.
constexpr int kFiles = 1'000;
constexpr int kSymbolsPerFile = 100;
constexpr int kSymbols = kFiles * kSymbolsPerFile;
constexpr int kUnresolved = 50'000;
constexpr int kDeclinedSites = 10'000;
constexpr int kAnnotations = 5'000;
constexpr const char* kVerbs[] = {"exposes", "mitigates", "confirmed", "audit", "handles"};
// Names that pass the name filters, with and without a heuristic's hint.
constexpr const char* kStems[] = {"compute", "on_event_handler", "ffi_bind", "serialize_row", "render", "load"};

std::string file_path(int file) { return numbered("src/mod_", file) + ".rs"; }
std::string symbol_id(int symbol) { return numbered("sym:", symbol); }
// The divisor 6 must match the length of kStems. Even symbols get stems 0, 2 and 4 and odd ones 1,
// 3 and 5, so reordering the list changes which names go unreferenced.
std::string symbol_name(int symbol) { return std::string(kStems[symbol % 6]) + "_" + std::to_string(symbol); }

void insert_nodes(Connection& conn) {
  auto file =
      conn.prepare("INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES (?1, 2, 'file', ?2, ?2)");
  auto symbol = conn.prepare(
      "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, visibility, "
      "metadata_json) VALUES (?1, 3, 'function', ?2, ?2, ?3, ?4, ?5, ?6)");
  check(file);
  check(symbol);
  for (int f = 0; f < kFiles; ++f) {
    insert(*file, "file:" + file_path(f), file_path(f));
    for (int s = 0; s < kSymbolsPerFile; ++s) {
      // Numbers run on across files: file 2, position 5 is symbol 205, so dividing by
      // kSymbolsPerFile gives the file back.
      const int id = f * kSymbolsPerFile + s;
      // Multiples of ten are even, so every symbol with metadata also has a resolved caller.
      const auto metadata = id % 10 == 0 ? std::optional<std::string>(R"({"derive":"Debug"})") : std::nullopt;
      insert(*symbol, symbol_id(id), symbol_name(id), file_path(f), s * 10 + 1,
             std::string(id % 3 == 0 ? "public" : "private"), metadata);
    }
  }
}

void insert_edges(Connection& conn) {
  auto edge = conn.prepare("INSERT INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES (?1, ?2, ?3, 1.0)");
  check(edge);
  // Each odd symbol calls the even one before it, leaving odd symbols without a resolved caller.
  // kSymbols must be even, or the last caller would have no node.
  for (int s = 0; s < kSymbols; s += 2) insert(*edge, symbol_id(s + 1), symbol_id(s), std::string("calls"));
  for (int u = 0; u < kUnresolved; ++u) {
    // 7919 shares no factor with kSymbols, so the targets are all different: u = 1 gives
    // "unresolved:obj.load_7919".
    insert(*edge, symbol_id(u), "unresolved:obj." + symbol_name((u * 7919) % kSymbols), std::string("calls"));
  }
  auto site = conn.prepare(
      "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES (?1, ?2, ?3, 1, "
      "'no_candidate')");
  check(site);
  for (int d = 0; d < kDeclinedSites; ++d) {
    // Callers stay in range, the last being 9,999 * 9 = 89,991, but targets wrap: d = 7,693 gives
    // 100,009, hence symbol 9.
    insert(*site, symbol_id(d * 9), "self." + symbol_name(d * 13 % kSymbols) + "(x)", d);
  }
}

void insert_annotations(Connection& conn) {
  auto note = conn.prepare(
      "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json) VALUES (?1, ?2, ?3, 1, ?4, ?5)");
  check(note);
  for (int a = 0; a < kAnnotations; ++a) {
    const int symbol = a * 19 % kSymbols;
    // The path is derived from the symbol, so it agrees with the node's own: a = 7 annotates
    // symbol 133 in file 1.
    insert(*note, numbered("ann:", a), symbol_id(symbol), file_path(symbol / kSymbolsPerFile),
           std::string(kVerbs[a % 5]), "{\"threat\":\"t" + std::to_string(a % 40) + "\"}");
  }
}

// The generated graph, made once per process in a temp file.
const fs::path& graph_file() {
  static const fs::path path = ostrel::bench::scratch_graph(
      "ostrel_dead_code_bench",
      [](Connection& conn) {
        insert_nodes(conn);
        insert_edges(conn);
        insert_annotations(conn);
      },
      true);
  return path;
}

ostrel::Ostrel open_graph() {
  auto graph = ostrel::Ostrel::open_existing(graph_file(), ostrel::OstrelConfig::oss());
  if (!graph) throw std::runtime_error(graph.error().message());
  return std::move(*graph);
}

// The scan alone, with the report's options.
void BM_UnreferencedSymbols(benchmark::State& state) {
  // Opened outside the loop, so neither opening nor generating the graph is timed.
  const ostrel::Ostrel graph = open_graph();
  const ostrel::queries::QueryOptions options{.max_depth = 10, .min_confidence = 0.5f, .transitive = true};
  for (auto _ : state) {
    auto found = ostrel::queries::DeadCodeDetection(graph).unreferenced_symbols(options);
    if (!found) throw std::runtime_error(ostrel::queries::display(found.error()));
    benchmark::DoNotOptimize(found->size());
  }
}
BENCHMARK(BM_UnreferencedSymbols)->Unit(benchmark::kMillisecond);

// The whole answer of the dead-code tool with its defaults.
void BM_DeadCodeReport(benchmark::State& state) {
  const ostrel::Ostrel graph = open_graph();
  for (auto _ : state) {
    auto report = ostrel::queries::dead_code(graph, 100, std::nullopt, 0.5f);
    if (!report) throw std::runtime_error(ostrel::queries::display(report.error()));
    benchmark::DoNotOptimize(report->reported);
  }
}
BENCHMARK(BM_DeadCodeReport)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Evaluating this argument generates the graph before any benchmark starts, even if a filter
  // selects none.
  return ostrel::bench::run_benchmarks_then_remove(argc, argv, graph_file().parent_path());
}
