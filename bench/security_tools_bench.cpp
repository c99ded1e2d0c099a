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

#include <algorithm>
#include <filesystem>
#include <optional>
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

// Every fifth file is a test, so test reach has tests to find.
std::string file_of(int file) {
  if (file % 5 == 0) return numbered("tests/pkg_", file / 100) + numbered("/test_", file) + ".py";
  return numbered("src/pkg_", file / 100) + numbered("/mod_", file) + ".py";
}
std::string symbol_of(int symbol) { return file_of(symbol / kSymbolsPerFile) + numbered("::fn_", symbol); }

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

void fill_graph(ostrel::sqlite::Connection& conn) {
  insert_code(conn);
  insert_model(conn);
}

ostrel::bench::ToolWorld& world() {
  static ostrel::bench::ToolWorld w(
      "security-tools-bench", [](const fs::path& db) { ostrel::bench::generate_graph(db, fill_graph, true); },
      [](const fs::path& dir) {
        ostrel::bench::make_checkout(dir, kFiles, [](int f) {
          return std::pair(file_of(f), numbered("def f", f) + "():\n    pass\n");
        });
      });
  return w;
}

// Times the calls of `tool` on the shared world.
template <class MakeArgs>
void time_calls(benchmark::State& state, std::string_view tool, MakeArgs make_args) {
  ostrel::bench::time_calls(state, world(), tool, make_args);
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
// Every call right after a rebuild renamed into place: nothing read of the
// graph before is kept for it.
void BM_UntestedExposuresFirstCall(benchmark::State& state) {
  ostrel::bench::time_calls(
      state, world(), "ostrel_untested_exposures", [](int) { return Json::object(); },
      [] { world().rebuild_graph(); });
}
void BM_AcceptanceRegister(benchmark::State& state) {
  time_calls(state, "ostrel_acceptance_register", [](int) { return Json{{"as_of", "2025-06-01"}}; });
}

BENCHMARK(BM_SecurityReviewProject)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SecurityReviewDirectory)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ThreatModel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ReachableExposures)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_UntestedExposures)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UntestedExposuresFirstCall)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AcceptanceRegister)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
