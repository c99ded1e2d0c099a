// The time the inline annotation scan adds to a build: a generated
// repository of 2,000 source files (Python, TypeScript, Go, Rust and Kotlin,
// about 60 lines each) is walked, read, probed for annotation verbs and, for
// files that hold some, parsed with their grammar and anchored. Goal: under
// 0.5 s per scan.
//
//   BM_InlineScan/0    no file holds an annotation (walk, read, probe only)
//   BM_InlineScan/100  every file holds five annotations; counters: files
//                      (parsed), annotations
//
// One file built to be costly, parsed alone (time per file must grow with
// its lines, not faster; counter per_line: time per line):
//
//   BM_InlineAnnotatedLines/N  N lines "# @comment x": every line an
//                              annotation, every comment a sibling of all
//                              the others (the cap stops a file at 10,000)
//   BM_InlineLongExposures/N   N "@exposes" lines of 3 KB whose name of
//                              words joined by "_" the rest of the line
//                              refuses
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "wardline/inline_parser.h"
#include "wardline/inline_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr int kFiles = 2000;
constexpr int kFunctionsPerFile = 8;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string n(int i) { return std::to_string(i); }

// Five annotations on the comment lines above the first functions.
std::string annotation(int f, int k, std::string_view opener) {
  const std::string asset = "#asset" + n(f % 100);
  switch (k) {
    case 0: return std::string(opener) + " @asset Data" + n(f) + " (" + asset.substr(1) + ") -- \"records\"\n";
    case 1: return std::string(opener) + " @exposes " + asset + " to #sqli [P1] cwe:CWE-89\n";
    case 2: return std::string(opener) + " @mitigates " + asset + " against #sqli using #params\n";
    case 3: return std::string(opener) + " @flows #client -> " + asset + " -> #db via TLS\n";
    default: return std::string(opener) + " @handles PII on " + asset + " -- \"rows\"\n";
  }
}

std::string source_file(int f, bool annotated) {
  std::string s;
  const auto comment = [&](int k, std::string_view opener) {
    return annotated && k < 5 ? annotation(f, k, opener) : std::string(opener) + " plain words\n";
  };
  for (int k = 0; k < kFunctionsPerFile; ++k) {
    switch (f % 5) {
      case 0: s += comment(k, "#") + "def run" + n(k) + "(x):\n    y = x + 1\n    return y * " + n(k) + "\n\n"; break;
      case 1: s += comment(k, "//") + "export function run" + n(k) + "(x: number): number {\n  return x + 1;\n}\n\n"; break;
      case 2: s += comment(k, "//") + "func Run" + n(k) + "(x int) int {\n\treturn x + 1\n}\n\n"; break;
      case 3: s += comment(k, "///") + "pub fn run" + n(k) + "(x: i32) -> i32 {\n    x + 1\n}\n\n"; break;
      default: s += "/*\n" + comment(k, " *") + " */\nfun run" + n(k) + "(x: Int): Int {\n    return x + 1\n}\n\n";
    }
  }
  return s;
}

const char* extension(int f) {
  static const char* kExtensions[] = {"py", "ts", "go", "rs", "kt"};
  return kExtensions[f % 5];
}

// One generated repository per share of annotated files, kept for the process.
struct Fixture {
  fs::path root;

  explicit Fixture(bool annotated) {
    char tmpl[] = "/tmp/ostrel-inline-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    for (int f = 0; f < kFiles; ++f) {
      write(root / ("pkg" + n(f % 40)) / ("mod" + n(f) + "." + extension(f)), source_file(f, annotated));
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_InlineScan(benchmark::State& state) {
  static Fixture plain(false);
  static Fixture annotated(true);
  const Fixture& f = state.range(0) == 0 ? plain : annotated;
  std::optional<wardline::WardlineReport> report;
  for (auto _ : state) {
    wardline::IngestLog log;
    report = wardline::synthesize_report(f.root, log);
    benchmark::DoNotOptimize(report);
  }
  state.counters["files"] = report ? static_cast<double>(report->source_files.value_or(0)) : 0;
  state.counters["annotations"] = report ? static_cast<double>(report->entry_count()) : 0;
}
BENCHMARK(BM_InlineScan)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string repeated(std::string_view line, int64_t count) {
  std::string out;
  out.reserve(line.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out += line;
  return out;
}

void parse_alone(benchmark::State& state, const std::string& text) {
  size_t records = 0;
  for (auto _ : state) {
    wardline::WardlineReport report;
    wardline::IngestLog log;
    const auto counts = wardline::parse_comment(text, "a.py", report, true, log);
    benchmark::DoNotOptimize(counts);
    records = report.entry_count();
  }
  state.counters["records"] = static_cast<double>(records);
  // Seconds per line of the file.
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_InlineAnnotatedLines(benchmark::State& state) {
  parse_alone(state, repeated("# @comment x\n", state.range(0)));
}
BENCHMARK(BM_InlineAnnotatedLines)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_InlineLongExposures(benchmark::State& state) {
  std::string line = "# @exposes #a to ";
  for (int i = 0; i < 1490; ++i) line += "a_";
  line += "a !\n";
  parse_alone(state, repeated(line, state.range(0)));
}
BENCHMARK(BM_InlineLongExposures)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
