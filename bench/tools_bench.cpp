// Latency of whole tool calls (existence check, job on the blocking pool,
// opening the graph, the query, the answer with its currency against a git
// checkout of 1,000 files) on a generated graph of 100,000 symbols and
// 500,000 call edges. Each benchmark reports the median and 90th percentile
// of its calls; argument 1 binds the checkout (the whole call), argument 0
// does not (the currency is then unknown at once: the query's share).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/schema.h"
#include "mcp/server.h"
#include "store/sqlite.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using ostrel::Json;

constexpr int kSymbols = 100'000;
constexpr int kCallsPerSymbol = 5;  // 500,000 call edges
constexpr int kSymbolsPerFile = 100;
constexpr int kFilesPerModule = 50;
constexpr const char* kKey = "0123456789abcdef";

// prefix followed by the number (built so that GCC 12's -Wrestrict stays quiet).
std::string numbered(std::string_view prefix, int64_t n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

std::string file_of(int file) {
  return numbered("src/mod_", file / kFilesPerModule) + numbered("/file_", file) + ".rs";
}

void check(const ostrel::sqlite::Result<int64_t>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}
void check(const ostrel::sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

void generate_graph(const fs::path& db) {
  auto conn = ostrel::sqlite::Connection::open(db, ostrel::sqlite::OpenMode::ReadWriteCreate);
  if (!conn) throw std::runtime_error(conn.error().message);
  check(ostrel::schema::prepare_for_build(*conn));
  check(conn->execute_batch("PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF; BEGIN"));
  const int files = kSymbols / kSymbolsPerFile;
  for (int m = 0; m < files / kFilesPerModule; ++m) {
    check(conn->execute("INSERT INTO graph_nodes (id, level, node_type, name, qualified_name) VALUES (?1, 1, "
                        "'module', ?2, ?2)",
                        numbered("module:mod_", m), numbered("mod_", m)));
  }
  for (int f = 0; f < files; ++f) {
    const std::string path = file_of(f);
    check(conn->execute("INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, parent_id) "
                        "VALUES (?1, 2, 'file', ?2, ?3, ?3, ?4)",
                        "file:" + path, numbered("file_", f) + ".rs", path,
                        numbered("module:mod_", f / kFilesPerModule)));
    check(conn->execute("INSERT INTO file_exports (file_path, content_hash, exports_hash, exports_json) VALUES "
                        "(?1, ?2, ?2, '[]')",
                        path, std::string(64, 'a')));
  }
  auto node = conn->prepare(
      "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, line_end, "
      "parent_id, visibility, signature) VALUES (?1, 3, 'function', ?2, ?3, ?4, ?5, ?6, ?7, 'public', ?8)");
  if (!node) throw std::runtime_error(node.error().message);
  for (int i = 0; i < kSymbols; ++i) {
    const int f = i / kSymbolsPerFile;
    const std::string name = numbered("fn_", i);
    const std::string path = file_of(f);
    const int line = (i % kSymbolsPerFile) * 10 + 1;
    node->reset();
    check(node->bind_all(path + "::" + name, name, numbered("mod_", f / kFilesPerModule) + "::" + name, path,
                         line, line + 8, "file:" + path, "fn " + name + "()"));
    check(node->run());
  }
  auto edge = conn->prepare(
      "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type, confidence, line) VALUES (?1, ?2, 'calls', ?3, ?4)");
  if (!edge) throw std::runtime_error(edge.error().message);
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, kSymbols - 1);
  const auto id = [](int i) {
    return file_of(i / kSymbolsPerFile) + numbered("::fn_", i);
  };
  int64_t edges = 0;
  for (int i = 0; i < kSymbols; ++i) {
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
  for (int i = 0; i < kSymbols; i += 100) {
    check(conn->execute("INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, cwe_refs) "
                        "VALUES (?1, ?2, ?3, ?4, 'exposes', '{\"verb\":\"exposes\",\"threat\":\"injection\"}', "
                        "'CWE-89')",
                        numbered("a", i), id(i), file_of(i / kSymbolsPerFile),
                        (i % kSymbolsPerFile) * 10 + 1));
  }
  check(conn->execute_batch("COMMIT; ANALYZE"));
  if (edges != static_cast<int64_t>(kSymbols) * kCallsPerSymbol) throw std::runtime_error("edge count");
}

// A git checkout holding the indexed files, for the currency judgement.
void make_checkout(const fs::path& dir) {
  for (int f = 0; f < kSymbols / kSymbolsPerFile; ++f) {
    const fs::path file = dir / file_of(f);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "fn f" << f << "() {}\n";
  }
  const auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com"});
    if (!ostrel::run_process(args, {.cwd = dir}).ok()) throw std::runtime_error("git failed in the checkout");
  };
  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "files"});
}

// The store, the checkout and the servers, made once for every benchmark.
struct World {
  fs::path root;
  std::unique_ptr<ostrel::mcp::Runtime> runtime;
  std::unique_ptr<ostrel::mcp::OstrelMcpServer> bound;    // to the checkout
  std::unique_ptr<ostrel::mcp::OstrelMcpServer> unbound;  // addressed by key alone

  World() {
    char templ[] = "/tmp/ostrel-tools-bench-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    root = templ;
    fs::create_directories(root / "store");
    fs::create_directories(root / "checkout");
    setenv("TARVIK_OSTREL_DIR", (root / "store").c_str(), 1);
    const auto started = std::chrono::steady_clock::now();
    generate_graph(root / "store" / (std::string(kKey) + ".db"));
    make_checkout(root / "checkout");
    std::fprintf(stderr, "generated the graph and checkout in %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    runtime = std::make_unique<ostrel::mcp::Runtime>();
    bound = std::make_unique<ostrel::mcp::OstrelMcpServer>(ostrel::queries::GraphAddress{kKey, std::nullopt},
                                                            (root / "checkout").string(), *runtime);
    unbound = std::make_unique<ostrel::mcp::OstrelMcpServer>(ostrel::queries::GraphAddress{kKey, std::nullopt},
                                                              std::nullopt, *runtime);
  }
  ~World() {
    runtime->join();
    bound.reset();
    unbound.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // One whole tool call; throws when it is refused.
  std::string call(bool with_checkout, std::string_view tool, const Json& args) const {
    std::promise<ostrel::mcp::ToolOutcome> done;
    auto outcome = done.get_future();
    (with_checkout ? bound : unbound)->call_tool(tool, args, [&done](ostrel::mcp::ToolOutcome o) { done.set_value(std::move(o)); });
    auto result = outcome.get();
    if (!result) throw std::runtime_error(std::string(tool) + ": " + result.error().message);
    return (*result)["content"][0]["text"];
  }
};

World& world() {
  static World w;
  return w;
}

// Runs the calls, timing each; reports the median and 90th percentile.
template <class MakeArgs>
void time_calls(benchmark::State& state, std::string_view tool, MakeArgs make_args) {
  World& w = world();
  std::vector<double> ms;
  size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    const Json args = make_args(i++);
    const auto start = std::chrono::steady_clock::now();
    const std::string text = w.call(state.range(0) == 1, tool, args);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    bytes += text.size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(ms.size());
}

// Symbols spread over the graph, the same sequence in every run.
int nth_symbol(int i) { return static_cast<int>((static_cast<int64_t>(i) * 7919 + 13) % kSymbols); }

void BM_CallersDepth1(benchmark::State& state) {
  time_calls(state, "ostrel_callers", [](int i) { return Json{{"symbol", numbered("fn_", nth_symbol(i))}}; });
}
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
  time_calls(state, "ostrel_search",
             [](int i) { return Json{{"query", numbered("fn_", nth_symbol(i)) + " injection"}}; });
}
void BM_Structure(benchmark::State& state) {
  time_calls(state, "ostrel_structure", [](int i) {
    return Json{{"scope", "file"}, {"path", file_of(i % 20 * kFilesPerModule + i % 7)}};
  });
}

BENCHMARK(BM_CallersDepth1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CallersDepth3)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchOneWord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchTwoWords)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Structure)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
