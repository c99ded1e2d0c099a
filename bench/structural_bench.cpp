// The shortest call chain on a generated graph of 100,000 nodes (1,000 files
// of 99 symbols) with 300,000 calls edges, 1,000 of them dangling, a
// separate component of 1,000 ids calling each other, and 5,000 imports
// edges: the walk alone, the whole call-chain report around it, a chain that
// does not exist, and a dependency report.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "queries/call_chain_report.h"
#include "queries/call_graph.h"
#include "queries/dependency_report.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "support/generated_graph.h"

namespace {

namespace fs = std::filesystem;
using ostrel::Ostrel;
using ostrel::bench::check;
using ostrel::bench::insert;
using ostrel::bench::numbered;
using ostrel::sqlite::Connection;

constexpr int kFiles = 1'000;
constexpr int kSymbolsPerFile = 99;  // with the file nodes: 100,000 nodes
constexpr int kSymbols = kFiles * kSymbolsPerFile;
constexpr int kCallsPerSymbol = 3;
constexpr int kRing = 1'000;

std::string file_path(int file) { return numbered("src/mod_", file) + ".py"; }
std::string symbol_id(int symbol) { return numbered("sym:", symbol); }

void insert_nodes(Connection& conn) {
  ostrel::bench::insert_files_and_functions(conn, kFiles, kSymbolsPerFile, file_path, symbol_id, true);
}

// Each symbol calls three others spread over the graph; every hundredth
// symbol's third call names no node.
void insert_edges(Connection& conn) {
  auto edge = conn.prepare(
      "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, line) VALUES (?1, ?2, ?3, 0.9, ?4)");
  check(edge);
  const auto add = [&](const std::string& from, const std::string& to, const char* kind, int line) {
    insert(*edge, from, to, kind, line);
  };
  for (int s = 0; s < kSymbols; ++s) {
    for (int k = 1; k <= kCallsPerSymbol; ++k) {
      const bool dangling = k == kCallsPerSymbol && s % 100 == 0;
      add(symbol_id(s), dangling ? numbered("unresolved:ext_", s) : symbol_id((s * 7 + k * 7919) % kSymbols),
          "calls", k);
    }
  }
  // A component of its own that nothing in the rest of the graph calls.
  for (int r = 0; r < kRing; ++r) {
    add(numbered("ring:", r), numbered("ring:", (r + 1) % kRing), "calls", 1);
    add(numbered("ring:", r), numbered("ring:", r * 7 % kRing), "calls", 2);
  }
  for (int f = 0; f < kFiles; ++f) {
    for (int k = 1; k <= 5; ++k) add("file:" + file_path(f), "file:" + file_path((f * 3 + k * 37) % kFiles), "imports", k);
  }
}

// The generated graph, made once per process in a temp file.
const fs::path& graph_file() {
  static const fs::path path = ostrel::bench::scratch_graph(
      "ostrel_structural_bench",
      [](Connection& conn) {
        insert_nodes(conn);
        insert_edges(conn);
      },
      true);
  return path;
}

Ostrel open_graph() {
  auto graph = Ostrel::open_existing(graph_file(), ostrel::OstrelConfig::oss());
  if (!graph) throw std::runtime_error(graph.error().message());
  return std::move(*graph);
}

ostrel::NodeRow symbol(int n) {
  ostrel::NodeRow row;
  row.id = symbol_id(n);
  row.name = numbered("fn_", n);
  return row;
}

constexpr int kFrom = 0;
constexpr int kTo = 54'321;

// The shortest-chain walk alone, depth 25 (the tool's largest).
void BM_ShortestChainWalk(benchmark::State& state) {
  const Ostrel graph = open_graph();
  const ostrel::queries::CallGraphQueries walks(graph);
  const ostrel::queries::QueryOptions options{.max_depth = 25};
  uint64_t hops = 0;
  for (auto _ : state) {
    auto chain = walks.call_chain(symbol_id(kFrom), symbol_id(kTo), options);
    if (!chain || !chain->found) throw std::runtime_error("no chain");
    hops = chain->hops;
  }
  state.counters["hops"] = static_cast<double>(hops);
}
BENCHMARK(BM_ShortestChainWalk)->Unit(benchmark::kMillisecond);

// The whole report: the walk, the security index, the calls edge census,
// one column per step and the parse coverage.
void BM_CallChainReport(benchmark::State& state) {
  const Ostrel graph = open_graph();
  for (auto _ : state) {
    auto report = ostrel::queries::call_chain(graph, symbol(kFrom), symbol(kTo), 25);
    if (!report || !report->found) throw std::runtime_error("no report");
    benchmark::DoNotOptimize(report->hops);
  }
}
BENCHMARK(BM_CallChainReport)->Unit(benchmark::kMillisecond);

// A target in a component of its own: the search from its side runs out of
// callers and so proves there is no chain, at any depth.
void BM_MissingChainWalk(benchmark::State& state) {
  const Ostrel graph = open_graph();
  const ostrel::queries::CallGraphQueries walks(graph);
  const ostrel::queries::QueryOptions options{.max_depth = static_cast<uint64_t>(state.range(0))};
  for (auto _ : state) {
    auto chain = walks.call_chain(symbol_id(kFrom), "ring:0", options);
    if (!chain || chain->found) throw std::runtime_error("unexpected chain");
  }
}
BENCHMARK(BM_MissingChainWalk)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond);

// The dependents of one file, three levels deep.
void BM_DependencyReport(benchmark::State& state) {
  const Ostrel graph = open_graph();
  ostrel::NodeRow file;
  file.id = "file:" + file_path(7);
  file.name = file_path(7);
  for (auto _ : state) {
    auto report = ostrel::queries::dependencies(graph, file, ostrel::queries::Direction::Dependents, 3, true);
    if (!report) throw std::runtime_error("no report");
    benchmark::DoNotOptimize(report->transitive_total);
  }
}
BENCHMARK(BM_DependencyReport)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return ostrel::bench::run_benchmarks_then_remove(argc, argv, graph_file().parent_path());
}
