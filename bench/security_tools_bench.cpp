// Latency of whole calls of the five security tools (existence check, job on
// the blocking pool, opening the graph, the query, the answer with its
// currency) on a generated graph of a repository of 1,500 files: 45,000
// symbols, 180,000 calls edges (layered and mostly local, see `callee_of`;
// one in ten unresolved), every fifth file a test, and a threat model
// of 100 assets, 200 threats and 60 controls with 1,500 exposures, 600
// mitigations, 300 acceptances and their vocabulary edges. Each benchmark
// reports the median and 90th percentile of its calls; argument 1 binds a
// git checkout of the files (the whole call), argument 0 does not (the
// currency is then unknown at once: the query's share).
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

#include "mcp/server.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using ostrel::Json;

constexpr int kFiles = 1'500;
constexpr int kSymbolsPerFile = 30;
constexpr int kSymbols = kFiles * kSymbolsPerFile;
constexpr int kCallsPerSymbol = 4;
constexpr int kAssets = 100;
constexpr int kThreats = 200;
constexpr int kControls = 60;
constexpr int kExposures = 1'500;
constexpr int kMitigations = 600;
constexpr int kAcceptances = 300;
constexpr const char* kKey = "0123456789abcdef";

// prefix followed by the number (built so that GCC 12's -Wrestrict stays quiet).
std::string numbered(std::string_view prefix, int64_t n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

// Every fifth file is a test, so test reach has tests to find.
std::string file_of(int file) {
  if (file % 5 == 0) return numbered("tests/pkg_", file / 100) + numbered("/test_", file) + ".py";
  return numbered("src/pkg_", file / 100) + numbered("/mod_", file) + ".py";
}
std::string symbol_of(int symbol) { return file_of(symbol / kSymbolsPerFile) + numbered("::fn_", symbol); }

void check(const ostrel::sqlite::Result<int64_t>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}
void check(const ostrel::sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

// Runs one prepared statement per row of `rows`, each bound by `bind`.
template <class Bind>
void insert_rows(ostrel::sqlite::Connection& conn, std::string_view sql, int rows, Bind bind) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().message);
  for (int i = 0; i < rows; ++i) {
    stmt->reset();
    check(bind(*stmt, i));
    check(stmt->run());
  }
}

// A callee as code has them: layered (a call goes to a later symbol of the
// same file or to a later file, so the graph has no cycles) and local (half
// the calls stay in the file, most of the rest in the package of 100 files).
int callee_of(int caller, std::mt19937& rng) {
  const int file = caller / kSymbolsPerFile;
  const int local = caller % kSymbolsPerFile;
  const int roll = static_cast<int>(rng() % 10);
  auto in_range = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  if (roll < 5 && local + 1 < kSymbolsPerFile) return file * kSymbolsPerFile + in_range(local + 1, kSymbolsPerFile - 1);
  if (file + 1 >= kFiles) return caller;  // the last file calls itself: a recursion
  const int package_end = std::min(kFiles - 1, (file / 100) * 100 + 99);
  const int target = roll < 9 && file + 1 <= package_end ? in_range(file + 1, package_end) : in_range(file + 1, kFiles - 1);
  return target * kSymbolsPerFile + in_range(0, kSymbolsPerFile - 1);
}

void insert_code(ostrel::sqlite::Connection& conn) {
  insert_rows(conn, "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path) VALUES (?1, 2, "
                    "'file', ?2, ?3, ?3)",
              kFiles, [](auto& s, int f) {
                return s.bind_all("file:" + file_of(f), numbered("mod_", f) + ".py", file_of(f));
              });
  insert_rows(conn, "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, "
                    "line_end, parent_id) VALUES (?1, 3, 'function', ?2, ?2, ?3, ?4, ?5, ?6)",
              kSymbols, [](auto& s, int i) {
                const int line = (i % kSymbolsPerFile) * 10 + 1;
                const std::string file = file_of(i / kSymbolsPerFile);
                return s.bind_all(symbol_of(i), numbered("fn_", i), file, line, line + 8, "file:" + file);
              });
  std::mt19937 rng(7);
  insert_rows(conn, "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES (?1, ?2, 'calls', ?3)",
              kSymbols * kCallsPerSymbol, [&](auto& s, int e) {
                const int from = e / kCallsPerSymbol;
                // One call in ten names a target the build could not resolve.
                const std::string to = e % 10 == 0 ? numbered("unresolved:helper_", e % 997) : symbol_of(callee_of(from, rng));
                return s.bind_all(symbol_of(from), to, e % 10 == 0 ? 0.2 : 0.9);
              });
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

void insert_model(ostrel::sqlite::Connection& conn) {
  constexpr std::string_view kNote =
      "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, severity, cwe_refs, is_shielded, "
      "accepted_by, expires) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
  const auto definition = [&](std::string_view kind, int count, int offset) {
    insert_rows(conn, kNote, count, [&](auto& s, int i) {
      const std::string id = numbered(std::string(kind).substr(0, 1), i);
      const std::string json = "{\"id\":" + quoted(id) + ",\"name\":" + quoted(numbered("name ", i)) +
                               ",\"description\":\"declared\",\"severity\":\"high\"}";
      return s.bind_all(numbered("def:", offset + i), nullptr, "threat_model.py", offset + i + 1, kind, json, nullptr,
                        nullptr, 0, nullptr, nullptr);
    });
  };
  definition("asset", kAssets, 0);
  definition("threat", kThreats, kAssets);
  definition("control", kControls, kAssets + kThreats);
  // Each claim sits on a symbol spread over the graph; one in ten on its file.
  const auto claim = [&](std::string_view verb, int count, int offset) {
    insert_rows(conn, kNote, count, [&](auto& s, int i) {
      const int symbol = static_cast<int>((static_cast<int64_t>(i + offset) * 7919) % kSymbols);
      const std::string file = file_of(symbol / kSymbolsPerFile);
      const std::string node = i % 10 == 0 ? "file:" + file : symbol_of(symbol);
      const std::string json = "{\"asset\":" + quoted(numbered("a", i % kAssets)) + ",\"threat\":" +
                               quoted(numbered("#t", i % kThreats)) + ",\"description\":\"claim\"}";
      const bool accepts = verb == "accepts";
      return s.bind_all(numbered("claim:", offset + i), node, file, (symbol % kSymbolsPerFile) * 10 + 1, verb, json,
                        "medium", "CWE-89, CWE-79", i % 7 == 0 ? 1 : 0,
                        accepts && i % 3 != 0 ? std::optional<std::string>("alice") : std::nullopt,
                        accepts ? std::optional<std::string>(i % 2 ? "2026-03-01" : "2024-12-31") : std::nullopt);
    });
  };
  claim("exposes", kExposures, 0);
  claim("mitigates", kMitigations, kExposures);
  claim("accepts", kAcceptances, kExposures + kMitigations);
  insert_rows(conn, "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type) VALUES (?1, ?2, ?3)",
              kExposures + kMitigations, [](auto& s, int i) {
                const bool exposes = i < kExposures;
                const std::string from =
                    exposes ? numbered("wd:asset:a", i % kAssets) : numbered("wd:control:c", i % kControls);
                return s.bind_all(from, numbered("wd:threat:t", i % kThreats), exposes ? "exposes" : "mitigates");
              });
}

void generate_graph(const fs::path& db) {
  auto conn = ostrel::sqlite::Connection::open(db, ostrel::sqlite::OpenMode::ReadWriteCreate);
  if (!conn) throw std::runtime_error(conn.error().message);
  check(ostrel::schema::prepare_for_build(*conn));
  check(conn->execute_batch("PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF; BEGIN"));
  insert_code(*conn);
  insert_model(*conn);
  check(conn->execute_batch("COMMIT; ANALYZE"));
}

// A git checkout holding the indexed files, for the currency judgement.
void make_checkout(const fs::path& dir) {
  for (int f = 0; f < kFiles; ++f) {
    const fs::path file = dir / file_of(f);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "def f" << f << "():\n    pass\n";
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
    char templ[] = "/tmp/ostrel-security-tools-bench-XXXXXX";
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
    (with_checkout ? bound : unbound)->call_tool(tool, args, [&done](ostrel::mcp::ToolOutcome o) {
      done.set_value(std::move(o));
    });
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

int nth_symbol(int i) { return static_cast<int>((static_cast<int64_t>(i) * 7919 + 13) % kSymbols); }

void BM_SecurityReviewProject(benchmark::State& state) {
  time_calls(state, "ostrel_security_review", [](int) { return Json::object(); });
}
void BM_SecurityReviewDirectory(benchmark::State& state) {
  time_calls(state, "ostrel_security_review",
             [](int i) { return Json{{"file", numbered("src/pkg_", i % 15)}, {"only_unmitigated", true}}; });
}
void BM_ThreatModel(benchmark::State& state) {
  time_calls(state, "ostrel_threat_model", [](int) { return Json::object(); });
}
// The default six hops from symbols spread over the graph: most walks reach
// the 4,000-node limit.
void BM_ReachableExposures(benchmark::State& state) {
  time_calls(state, "ostrel_reachable_exposures",
             [](int i) { return Json{{"symbol", numbered("fn_", nth_symbol(i))}}; });
}
void BM_UntestedExposures(benchmark::State& state) {
  time_calls(state, "ostrel_untested_exposures", [](int) { return Json::object(); });
}
void BM_AcceptanceRegister(benchmark::State& state) {
  time_calls(state, "ostrel_acceptance_register", [](int) { return Json{{"as_of", "2025-06-01"}}; });
}

BENCHMARK(BM_SecurityReviewProject)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SecurityReviewDirectory)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ThreatModel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ReachableExposures)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_UntestedExposures)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AcceptanceRegister)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
