// Latency of whole tool calls (existence check, job on the blocking pool,
// opening the graph, the query, the answer with its currency against a git
// checkout of 1,000 files) on a generated graph of 100,000 symbols and
// 500,000 call edges. Each benchmark reports the median and 90th percentile
// of its calls; argument 1 binds the checkout (the whole call), argument 0
// does not (the currency is then unknown at once: the query's share).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "support/generated_graph.h"
#include "support/tool_calls.h"

namespace {

namespace fs = std::filesystem;
using ostrel::Json;
using ostrel::bench::check;
using ostrel::bench::numbered;

constexpr int kSymbols = 100'000;
constexpr int kCallsPerSymbol = 5;  // 500,000 call edges
constexpr int kSymbolsPerFile = 100;
constexpr int kFilesPerModule = 50;

// File 123 belongs to module 123 / 50 = 2, which gives src/mod_2/file_123.rs. The graph and the
// checkout both take their paths from here, so they name the same files.
std::string file_of(int file) {
  return numbered("src/mod_", file / kFilesPerModule) + numbered("/file_", file) + ".rs";
}

// Writes modules, files, functions, calls and annotations in that order. Ids are plain text
// assembled separately at each step, so a change to one format must be repeated wherever that id
// is referenced.
void fill_graph(ostrel::sqlite::Connection& conn) {
  const int files = kSymbols / kSymbolsPerFile;
  for (int m = 0; m < files / kFilesPerModule; ++m) {
    check(conn.execute("INSERT INTO graph_nodes (id, level, node_type, name, qualified_name) VALUES (?1, 1, "
                       "'module', ?2, ?2)",
                       numbered("module:mod_", m), numbered("mod_", m)));
  }
  for (int f = 0; f < files; ++f) {
    const std::string path = file_of(f);
    check(conn.execute("INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, parent_id) "
                       "VALUES (?1, 2, 'file', ?2, ?3, ?3, ?4)",
                       "file:" + path, numbered("file_", f) + ".rs", path,
                       numbered("module:mod_", f / kFilesPerModule)));
    check(conn.execute("INSERT INTO file_exports (file_path, content_hash, exports_hash, exports_json) VALUES "
                       "(?1, ?2, ?2, '[]')",
                       path, std::string(64, 'a')));
  }
  auto node = conn.prepare(
      "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, line_end, "
      "parent_id, visibility, signature) VALUES (?1, 3, 'function', ?2, ?3, ?4, ?5, ?6, ?7, 'public', ?8)");
  if (!node) throw std::runtime_error(node.error().message);
  for (int i = 0; i < kSymbols; ++i) {
    const int f = i / kSymbolsPerFile;
    const std::string name = numbered("fn_", i);
    const std::string path = file_of(f);
    const int line = (i % kSymbolsPerFile) * 10 + 1;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes first.
    node->reset();
    check(node->bind_all(path + "::" + name, name, numbered("mod_", f / kFilesPerModule) + "::" + name, path,
                         line, line + 8, "file:" + path, "fn " + name + "()"));
    check(node->run());
  }
  auto edge = conn.prepare(
      "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type, confidence, line) VALUES (?1, ?2, 'calls', ?3, ?4)");
  if (!edge) throw std::runtime_error(edge.error().message);
  // The fixed seed makes the random call targets repeat from run to run with the same standard
  // library.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, kSymbols - 1);
  // Must give the same text as the node id bound above, path + "::" + name; otherwise the edges
  // and annotations would point at no node.
  const auto id = [](int i) {
    return file_of(i / kSymbolsPerFile) + numbered("::fn_", i);
  };
  int64_t edges = 0;
  for (int i = 0; i < kSymbols; ++i) {
    // The loop has no increment of its own: k advances only when a row was really added. A
    // self-call or a row dropped by OR IGNORE leads to another draw, so every symbol ends with
    // exactly five calls.
    for (int k = 0; k < kCallsPerSymbol;) {
      const int j = pick(rng);
      if (j == i) continue;
      edge->reset();
      check(edge->bind_all(id(i), id(j), k == 0 && i % 10 == 0 ? 0.30000001192092896 : 0.8999999761581421,
                           (i % kSymbolsPerFile) * 10 + 2 + k));
      const auto added = edge->run();
      check(added);
      if (*added == 1) {
        ++k;
        ++edges;
      }
    }
  }
  // The step equals kSymbolsPerFile, so the first function of each file is annotated, 1,000 in
  // all, and the line works out as 1 each time.
  for (int i = 0; i < kSymbols; i += 100) {
    check(conn.execute("INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, cwe_refs) "
                       "VALUES (?1, ?2, ?3, ?4, 'exposes', '{\"verb\":\"exposes\",\"threat\":\"injection\"}', "
                       "'CWE-89')",
                       numbered("a", i), id(i), file_of(i / kSymbolsPerFile),
                       (i % kSymbolsPerFile) * 10 + 1));
  }
  if (edges != static_cast<int64_t>(kSymbols) * kCallsPerSymbol) throw std::runtime_error("edge count");
}

ostrel::bench::ToolWorld& world() {
  // Built on first use and shared by all benchmarks here; its destructor removes the scratch
  // folder at normal program exit.
  static ostrel::bench::ToolWorld w(
      "tools-bench", [](const fs::path& db) { ostrel::bench::generate_graph(db, fill_graph, true); },
      [](const fs::path& dir) {
        ostrel::bench::make_checkout(dir, kSymbols / kSymbolsPerFile, [](int f) {
          // Only the paths agree with the graph: each file holds a single line such as "fn f12()
          // {}", not the functions recorded for it.
          return std::pair(file_of(f), numbered("fn f", f) + "() {}\n");
        });
      });
  return w;
}

// Times the calls of `tool` on the shared world.
template <class MakeArgs>
void time_calls(benchmark::State& state, std::string_view tool, MakeArgs make_args) {
  // world() is evaluated before the timing loop starts, so building the graph is not part of the
  // first sample.
  ostrel::bench::time_calls(state, world(), tool, make_args);
}

// Symbols spread over the graph, the same sequence in every run.
int nth_symbol(int i) { return static_cast<int>((static_cast<int64_t>(i) * 7919 + 13) % kSymbols); }

// Call 0 asks for fn_13 and call 1 for fn_7932. As 7919 shares no factor with 100,000, the 200
// calls name 200 different symbols.
void BM_CallersDepth1(benchmark::State& state) {
  time_calls(state, "ostrel_callers", [](int i) { return Json{{"symbol", numbered("fn_", nth_symbol(i))}}; });
}
// A symbol has five callers on average, so three levels reach about 5 + 25 + 125 = 155 of them.
void BM_CallersDepth3(benchmark::State& state) {
  time_calls(state, "ostrel_callers",
             [](int i) { return Json{{"symbol", numbered("fn_", nth_symbol(i))}, {"depth", 3}}; });
}
// Every word is looked up as a fragment of every name: the cost grows with
// the words of the query.
void BM_SearchOneWord(benchmark::State& state) {
  time_calls(state, "ostrel_search", [](int i) { return Json{{"query", numbered("fn_", nth_symbol(i))}}; });
}
void BM_SearchTwoWords(benchmark::State& state) {
  // The second word is the threat named in the annotations written by fill_graph.
  time_calls(state, "ostrel_search",
             [](int i) { return Json{{"query", numbered("fn_", nth_symbol(i)) + " injection"}}; });
}
void BM_Structure(benchmark::State& state) {
  time_calls(state, "ostrel_structure", [](int i) {
    // Walks the 20 modules and picks one of the first seven files in each: call 23 gives 3 * 50 +
    // 2 = 152, which is src/mod_3/file_152.rs. The paths repeat after 140 calls.
    return Json{{"scope", "file"}, {"path", file_of(i % 20 * kFilesPerModule + i % 7)}};
  });
}

// The fixed count gives each variant 200 samples, so the 90th percentile is the sorted sample at
// index 180. Both variants start again at call 0 and so send the same arguments.
BENCHMARK(BM_CallersDepth1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CallersDepth3)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchOneWord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchTwoWords)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Structure)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
