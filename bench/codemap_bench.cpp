// The code map of this project's own repository, as `ostrel_codemap` draws
// it with its defaults: the inventory, file edges, one mining pass of the
// checkout's git history, test reach, the tree, the cuts and the answer
// text. The graph is built once, into a scratch store, before timing.
// OSTREL_BENCH_REPO=<checkout> maps another checkout. Goal: under 2 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "codemap/build.h"
#include "indexer/pipeline.h"
#include "queries/graph_address.h"
#include "store/graph.h"
#include "store/loader.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

struct Corpus {
  fs::path repo;
  fs::path store;
  queries::GraphAddress address;

  Corpus() {
    const char* given = ::getenv("OSTREL_BENCH_REPO");
    repo = fs::path(given ? given : OSTREL_SOURCE_DIR);
    store = fs::temp_directory_path() / ("ostrel-codemap-bench-" + std::to_string(::getpid()));
    fs::create_directories(store);
    ::setenv("TARVIK_OSTREL_DIR", store.c_str(), 1);
    auto id = loader::project_id_for_path(repo);
    if (!id) throw std::runtime_error("no project identity for " + repo.string());
    auto stats = indexer::OstrelBuilder(OstrelConfig::defaults()).build(repo, id->key);
    if (!stats) throw std::runtime_error("build failed: " + stats.error().message());
    auto addr = queries::GraphAddress::for_path(repo);
    if (!addr) throw std::runtime_error("no address for " + repo.string());
    address = *addr;
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(store, ec);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_CodeMap(benchmark::State& state) {
  const Corpus& c = corpus();
  auto graph = queries::open_ostrel(c.address);
  if (!graph) {
    state.SkipWithError("cannot open the graph");
    return;
  }
  auto guard = graph->read_conn_public();
  if (!guard) {
    state.SkipWithError("cannot take the read guard");
    return;
  }
  codemap::CodeMapOptions options;
  size_t nodes = 0, files = 0, bytes = 0;
  for (auto _ : state) {
    auto map = codemap::build(guard->conn(), c.repo, std::nullopt, options);
    if (!map) {
      state.SkipWithError(codemap::display(map.error()).c_str());
      return;
    }
    const std::string text = json::write(codemap::to_json(*map));
    nodes = map->nodes.size();
    files = map->completeness.files_indexed;
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["files"] = static_cast<double>(files);
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_CodeMap)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
