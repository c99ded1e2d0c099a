// The time an annotation report adds to a build: a generated repository of
// 2,000 Python files is built once (without a report), then the ingestion of
// a report with 10,000 annotations spread over those files is measured on
// that graph (each run replaces the previous run's annotation facts, as a
// build does). Goal: under 1 s per ingestion.
//
//   BM_IngestReport  find, read, anchor and write the report; counters:
//                    annotations, edges
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "indexer/pipeline.h"
#include "wardline/ingest.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr int kFiles = 2000;
constexpr int kClassesPerFile = 2;
constexpr int kMethodsPerClass = 4;
constexpr int kAnnotations = 10000;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string n(int i) { return std::to_string(i); }
std::string file_of(int f) { return "pkg" + n(f % 40) + "/mod" + n(f) + ".py"; }

// The comment line above a method: a class takes a header line, 5 lines per
// method and 2 blank lines; each method is a comment, a decorator, its def
// line and 2 body lines.
int comment_line(int c, int m) { return 4 + c * (1 + kMethodsPerClass * 5 + 2) + m * 5; }

std::string py_file(int f) {
  std::string s = "import os\n\n";
  for (int c = 0; c < kClassesPerFile; ++c) {
    s += "class Service" + n(c) + ":\n";
    for (int m = 0; m < kMethodsPerClass; ++m) {
      s += "    # annotated\n    @staticmethod\n    def run" + n(m) + "(x):\n        y = x + " + n(m) +
           "\n        return os.path.join(str(y), '" + n(f) + "')\n";
    }
    s += "\n\n";
  }
  return s;
}

std::string location(int i, int line_offset) {
  const int f = i % kFiles;
  const int c = (i / kFiles) % kClassesPerFile;
  const int m = (i / (kFiles * kClassesPerFile)) % kMethodsPerClass;
  return R"({"file":")" + file_of(f) + R"(","line":)" + n(comment_line(c, m) + line_offset) + "}";
}

// Assets, threats and controls as vocabulary; the rest exposures,
// mitigations and flows across them, anchored on the comments above methods.
std::string report() {
  std::string assets;
  std::string threats;
  std::string exposures;
  std::string mitigations;
  std::string flows;
  auto add = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ",") + item; };
  for (int i = 0; i < kAnnotations; ++i) {
    const std::string asset = "asset" + n(i % 200);
    const std::string threat = "T" + n(i % 50);
    switch (i % 10) {
      case 0:
        add(assets, R"({"path":[")" + asset + R"("],"id":")" + asset + R"(","location":)" + location(i, 0) + "}");
        break;
      case 1:
        add(threats, R"({"name":")" + threat + R"(","canonical_name":")" + threat + R"(","id":")" + threat +
                         R"(","severity":"high","external_refs":["cwe:79","owasp:A03"],"location":)" + location(i, 0) +
                         "}");
        break;
      case 2:
      case 3:
      case 4:
      case 5:
        add(exposures,
            R"({"asset":")" + asset + R"(","threat":")" + threat + R"(","location":)" + location(i, 0) + "}");
        break;
      case 6:
      case 7:
        add(mitigations,
            R"({"asset":")" + asset + R"(","threat":")" + threat + R"(","location":)" + location(i, 1) + "}");
        break;
      default:
        add(flows, R"({"source":")" + asset + R"(","target":"asset)" + n((i + 1) % 200) + R"(","location":)" +
                       location(i, 2) + "}");
    }
  }
  return R"({"metadata":{"wardline_version":"2.1.0"},"assets":[)" + assets + R"(],"threats":[)" + threats +
         R"(],"exposures":[)" + exposures + R"(],"mitigations":[)" + mitigations + R"(],"flows":[)" + flows + "]}";
}

// The generated repository with its graph, built once per process.
struct Fixture {
  fs::path dir;
  fs::path root;
  fs::path db;

  Fixture() {
    char tmpl[] = "/tmp/ostrel-ingest-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    root = dir / "repo";
    for (int f = 0; f < kFiles; ++f) write(root / file_of(f), py_file(f));
    setenv("TARVIK_OSTREL_DIR", (dir / "store").c_str(), 1);
    auto stats = indexer::OstrelBuilder(OstrelConfig::defaults()).build(root, "0123456789abcdef");
    if (!stats) throw std::runtime_error(stats.error().message());
    db = stats->db_path;
    write(root / ".wardline/report.json", report());
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Ingests the report of `root` into the graph at `db` once per iteration;
// the last outcome, or none when the graph cannot be opened (then the
// benchmark is skipped).
std::optional<wardline::IngestOutcome> ingest_runs(benchmark::State& state, const fs::path& db,
                                                   const fs::path& root) {
  auto store = Ostrel::open_or_create(db, OstrelConfig::defaults(), "PRAGMA foreign_keys = OFF;");
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return std::nullopt;
  }
  wardline::IngestOutcome outcome;
  for (auto _ : state) {
    outcome = wardline::ingest(*store, root);
    benchmark::DoNotOptimize(outcome.annotations);
  }
  if (outcome.failure) state.SkipWithError(outcome.failure->message().c_str());
  return outcome;
}

void BM_IngestReport(benchmark::State& state) {
  Fixture& f = fixture();
  const auto outcome = ingest_runs(state, f.db, f.root);
  if (!outcome) return;
  state.counters["annotations"] = static_cast<double>(outcome->annotations);
  state.counters["edges"] = static_cast<double>(outcome->edges);
}
BENCHMARK(BM_IngestReport)->Unit(benchmark::kMillisecond)->Iterations(3);

// A report of `assets` assets with ids and descriptions, all at line 1 of a.py.
std::string many_assets_report(int assets) {
  std::string list;
  for (int i = 0; i < assets; ++i) {
    if (i > 0) list += ',';
    list += R"({"path":["a)" + n(i) + R"("],"id":"a)" + n(i) + R"(","description":"d)" + n(i) +
            R"(","location":{"file":"a.py","line":1}})";
  }
  return R"({"metadata":{"wardline_version":"2.1.0"},"assets":[)" + list + "]}";
}

// A repository of one file and its graph, with a report of `assets` assets.
struct AssetsFixture {
  fs::path dir;
  fs::path root;
  fs::path db;

  explicit AssetsFixture(int assets) {
    char tmpl[] = "/tmp/ostrel-assets-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    root = dir / "repo";
    write(root / "a.py", "def f():\n    return 1\n");
    setenv("TARVIK_OSTREL_DIR", (dir / "store").c_str(), 1);
    auto stats = indexer::OstrelBuilder(OstrelConfig::defaults()).build(root, "0123456789abcdef");
    if (!stats) throw std::runtime_error(stats.error().message());
    db = stats->db_path;
    write(root / ".wardline/report.json", many_assets_report(assets));
  }
  ~AssetsFixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_IngestManyAssets(benchmark::State& state) {
  const int assets = static_cast<int>(state.range(0));
  const AssetsFixture f(assets);
  const auto outcome = ingest_runs(state, f.db, f.root);
  if (!outcome) return;
  state.counters["annotations"] = static_cast<double>(outcome->annotations);
  state.counters["per_asset"] = benchmark::Counter(static_cast<double>(assets),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_IngestManyAssets)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
