// The cost of a whole build against the parsing it cannot avoid, on one
// generated multi-file repository (Go, TypeScript and Python files calling
// each other across files, committed, with an origin remote), and the cost
// of finding a current graph again. OSTREL_BENCH_REPO=<checkout> measures an
// existing checkout instead; OSTREL_BENCH_GO_FILES=<n> generates a Go-only
// repository of n files in packages of 50, each file about 200 lines (the
// shape of a real Go service: structs, methods, calls within the file, into
// the package and into an imported package).
//
//   BM_Walk        the directory walk alone: the serial start of a build
//   BM_ParseOnly   the walk and parse of the repository on one worker,
//                  nothing stored
//   BM_Build       the full build on one worker, five times, each after a
//                  parse alone; counters: parse_only_ms and build_ms (the
//                  fastest of each), build_over_parse (their ratio; goal: at
//                  most 1.5) and build_over_parse_mean (of the totals)
//   BM_ReuseAuto   ensure in mode auto when the graph is current (goal: under
//                  50 ms)
//   BM_PeakMemory/N the real ostrel-build (--mode build) on the repository
//                  with --jobs N (0: the default, one per hardware thread);
//                  counter peak_rss_mb: the build process's peak resident
//                  memory
//   BM_ParseWorkers/N, BM_BuildWorkers/N
//                  the walk and parse, and the full build, with N workers
//                  (0: one per hardware thread); counter load1: the
//                  machine's one-minute load average when the run ended;
//                  parse_store_ms: the build's phase that walks, parses and
//                  stores the files
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "indexer/ensure.h"
#include "indexer/pipeline.h"
#include "extract/walk.h"
#include "repo/walk.h"
#include "store/loader.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr int kFilesPerLanguage = 120;
constexpr int kFunctionsPerFile = 12;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string n(int i) { return std::to_string(i); }

// Function names are unique to their file (as in most code bases); method
// names repeat from class to class (step0, step1 ...).
std::string fn(const char* base, int f, int k) { return std::string(base) + n(f) + "_" + n(k); }

std::string go_file(int f) {
  const int other = (f + 1) % kFilesPerLanguage;
  std::string s = "package pkg" + n(f) + "\n\nimport (\n\t\"fmt\"\n\t\"example.com/app/pkg" + n(other) + "\"\n)\n\n";
  s += "type Service" + n(f) + " struct {\n\tname  string\n\tcount int\n}\n\n";
  for (int k = 0; k < kFunctionsPerFile; ++k) {
    s += "// " + fn("Handle", f, k) + " does step " + n(k) + ".\nfunc " + fn("Handle", f, k) + "(x int) int {\n";
    s += "\tif x > " + n(k) + " {\n\t\treturn pkg" + n(other) + "." + fn("Handle", other, (k + 1) % kFunctionsPerFile) +
         "(x - 1)\n\t}\n";
    s += "\ty := " + fn("helper", f, k) + "(x)\n\tfmt.Println(\"step\", y)\n\treturn y + " + n(k) + "\n}\n\n";
    s += "func " + fn("helper", f, k) + "(x int) int { return x * " + n(k + 2) + " }\n\n";
    s += "func (s *Service" + n(f) + ") Run" + n(k) + "() int { s.count++; return " + fn("Handle", f, k) +
         "(s.count) }\n\n";
  }
  return s;
}

std::string ts_file(int f) {
  const int other = (f + 1) % kFilesPerLanguage;
  std::string s = "import { " + fn("handle", other, 0) + ", Widget" + n(other) + " } from \"./mod" + n(other) + "\";\n\n";
  s += "export class Widget" + n(f) + " {\n  private items: number[] = [];\n";
  for (int k = 0; k < kFunctionsPerFile; ++k) {
    s += "  step" + n(k) + "(x: number): number {\n    this.items.push(x);\n    return " + fn("handle", f, k) +
         "(x) + this.items.length;\n  }\n";
  }
  s += "}\n\n";
  for (int k = 0; k < kFunctionsPerFile; ++k) {
    s += "export function " + fn("handle", f, k) + "(x: number): number {\n";
    s += "  if (x > " + n(k) + ") { return " + fn("handle", other, 0) + "(x - 1); }\n";
    s += "  const w = new Widget" + n(other) + "();\n  return w.step" + n(k) + "(x) * " + n(k + 1) + ";\n}\n\n";
  }
  return s;
}

std::string py_file(int f) {
  const int other = (f + 1) % kFilesPerLanguage;
  std::string s = "from lib.mod" + n(other) + " import " + fn("handle", other, 0) + ", Worker" + n(other) + "\n\n\n";
  s += "class Worker" + n(f) + ":\n    def __init__(self):\n        self.items = []\n\n";
  for (int k = 0; k < kFunctionsPerFile; ++k) {
    s += "    def step" + n(k) + "(self, x):\n        self.items.append(x)\n        return " + fn("handle", f, k) +
         "(x) + len(self.items)\n\n";
  }
  s += "\n";
  for (int k = 0; k < kFunctionsPerFile; ++k) {
    s += "def " + fn("handle", f, k) + "(x):\n    if x > " + n(k) + ":\n        return " + fn("handle", other, 0) +
         "(x - 1)\n";
    s += "    w = Worker" + n(other) + "()\n    return w.step" + n(k) + "(x) * " + n(k + 1) + "\n\n\n";
  }
  return s;
}

constexpr int kGoFilesPerPackage = 50;
constexpr int kGoFunctionsPerFile = 14;

std::string go_name(int file, int k) { return "Process" + n(file) + "_" + n(k); }

// File `f` of a Go-only repository of `total` files: its package is f / 50;
// it imports the next package and calls into it, calls the next file of its
// own package and its own functions, and has a struct with methods.
std::string go_service_file(int f, int total) {
  const int packages = (total + kGoFilesPerPackage - 1) / kGoFilesPerPackage;
  const int pkg = f / kGoFilesPerPackage;
  const int next_pkg = (pkg + 1) % packages;
  const int same_pkg_file = pkg * kGoFilesPerPackage + (f % kGoFilesPerPackage + 1) % kGoFilesPerPackage;
  const int sibling = same_pkg_file < total ? same_pkg_file : pkg * kGoFilesPerPackage;
  const int far = std::min(next_pkg * kGoFilesPerPackage + f % kGoFilesPerPackage, total - 1);
  std::string s = "package pkg" + n(pkg) + "\n\nimport (\n\t\"errors\"\n\t\"fmt\"\n\t\"strings\"\n\n\t\"example.com/svc/pkg" +
                  n(next_pkg) + "\"\n)\n\n";
  s += "// Store" + n(f) + " keeps the records of one service.\ntype Store" + n(f) +
       " struct {\n\tname    string\n\trecords map[string]int\n\tlimit   int\n}\n\n";
  s += "// NewStore" + n(f) + " makes an empty store.\nfunc NewStore" + n(f) + "(name string) *Store" + n(f) +
       " {\n\treturn &Store" + n(f) + "{name: name, records: map[string]int{}, limit: 100}\n}\n\n";
  for (int k = 0; k < kGoFunctionsPerFile; ++k) {
    const std::string next = k + 1 < kGoFunctionsPerFile ? go_name(f, k + 1) : go_name(sibling, 0);
    s += "// " + go_name(f, k) + " handles step " + n(k) + " of the request.\n";
    s += "func " + go_name(f, k) + "(input string, depth int) (int, error) {\n";
    s += "\tif depth <= 0 {\n\t\treturn 0, errors.New(\"too deep\")\n\t}\n";
    s += "\tparts := strings.Split(input, \",\")\n\ttotal := 0\n";
    s += "\tfor i, part := range parts {\n\t\tif part == \"\" {\n\t\t\tcontinue\n\t\t}\n";
    s += "\t\tvalue, err := " + next + "(strings.TrimSpace(part), depth-1)\n";
    s += "\t\tif err != nil {\n\t\t\treturn 0, fmt.Errorf(\"part %d: %w\", i, err)\n\t\t}\n";
    s += "\t\ttotal += value\n\t}\n";
    if (k % 4 == 0) s += "\tif total > " + n(k * 10) + " {\n\t\ttotal = pkg" + n(next_pkg) + "." + go_name(far, k) + "Count(total)\n\t}\n";
    s += "\treturn total + len(parts), nil\n}\n\n";
    s += "// " + go_name(f, k) + "Count bounds a total.\nfunc " + go_name(f, k) + "Count(total int) int {\n";
    s += "\tif total > 1000 {\n\t\treturn 1000\n\t}\n\treturn total\n}\n\n";
    s += "// Put" + n(k) + " stores a value under a key.\nfunc (s *Store" + n(f) + ") Put" + n(k) +
         "(key string, value int) error {\n";
    s += "\tif len(s.records) >= s.limit {\n\t\treturn fmt.Errorf(\"store %s is full\", s.name)\n\t}\n";
    s += "\tcount, err := " + go_name(f, k) + "(key, 3)\n\tif err != nil {\n\t\treturn err\n\t}\n";
    s += "\ts.records[key] = value + count\n\treturn nil\n}\n\n";
  }
  return s;
}

void write_go_corpus(const fs::path& repo, int files) {
  write(repo / "go.mod", "module example.com/svc\n\ngo 1.21\n");
  for (int f = 0; f < files; ++f) {
    write(repo / ("pkg" + n(f / kGoFilesPerPackage)) / ("service" + n(f) + ".go"), go_service_file(f, files));
  }
}

void write_mixed_corpus(const fs::path& repo) {
  write(repo / "go.mod", "module example.com/app\n\ngo 1.21\n");
  for (int f = 0; f < kFilesPerLanguage; ++f) {
    write(repo / ("pkg" + n(f)) / ("service" + n(f) + ".go"), go_file(f));
    write(repo / "web" / ("mod" + n(f) + ".ts"), ts_file(f));
    write(repo / "lib" / ("mod" + n(f) + ".py"), py_file(f));
  }
}

void git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com",
                                   "-c", "commit.gpgsign=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.cwd = dir;
  if (!run_process(argv, options).ok()) throw std::runtime_error("git failed in " + dir.string());
}

// The generated repository (a committed git checkout) and a private store.
struct Corpus {
  fs::path base;
  fs::path repo;
  fs::path store;

  Corpus() {
    char pattern[] = "/tmp/ostrel-build-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    base = pattern;
    store = base / "store";
    ::setenv("TARVIK_OSTREL_DIR", store.c_str(), 1);
    // OSTREL_BENCH_REPO names an existing checkout to measure instead.
    if (const char* given = ::getenv("OSTREL_BENCH_REPO")) {
      repo = fs::canonical(given);
      return;
    }
    repo = base / "repo";
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "home").c_str(), 1);
    if (const char* go_files = ::getenv("OSTREL_BENCH_GO_FILES")) {
      write_go_corpus(repo, std::max(1, std::atoi(go_files)));
    } else {
      write_mixed_corpus(repo);
    }
    // Files older than the index, as in a checkout worked on for a while:
    // git then trusts the index instead of hashing every file again.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(repo)) fs::last_write_time(entry.path(), past);
    git(repo, {"init", "-q", "-b", "main"});
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "generated"});
    // Like most checkouts, one with an origin: its identity is read from
    // the configuration file, without running git.
    git(repo, {"remote", "add", "origin", "https://example.com/acme/app.git"});
  }
  ~Corpus() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  std::string key() const { return loader::project_id_for_path(repo)->key; }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

double parse_only_seconds(const fs::path& repo) {
  const auto start = std::chrono::steady_clock::now();
  ExtractOptions options;
  options.config.workers = 1;
  auto run = walk_and_parse(options, repo);
  benchmark::DoNotOptimize(run);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The directory walk alone (ignore rules, kept files, sorted): the serial
// part of a build before the parse workers start.
void BM_Walk(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t files = 0;
  for (auto _ : state) {
    auto sources = repo::source_files(c.repo, OstrelConfig::defaults());
    files = sources.kept.size();
    benchmark::DoNotOptimize(sources);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t files = 0;
  for (auto _ : state) {
    ExtractOptions options;
    options.config.workers = 1;
    auto run = walk_and_parse(options, c.repo);
    files = run.parsed_files.size();
    benchmark::DoNotOptimize(run);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Build(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::string key = c.key();
  OstrelConfig one_worker = OstrelConfig::defaults();
  one_worker.workers = 1;
  const indexer::OstrelBuilder builder(one_worker);
  double parse_total = 0;
  double build_total = 0;
  double parse_best = 0;
  double build_best = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double parse = parse_only_seconds(c.repo);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto stats = builder.build(c.repo, key);
    const double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!stats) {
      state.SkipWithError(stats.error().message().c_str());
      return;
    }
    parse_total += parse;
    build_total += build;
    parse_best = runs == 0 ? parse : std::min(parse_best, parse);
    build_best = runs == 0 ? build : std::min(build_best, build);
    ++runs;
    state.counters["nodes"] = static_cast<double>(stats->nodes);
    state.counters["edges"] = static_cast<double>(stats->edges);
  }
  state.counters["parse_only_ms"] = parse_best * 1000.0;
  state.counters["build_ms"] = build_best * 1000.0;
  // The fastest of each over the runs: a shared machine only ever adds
  // time, so the minima are the figures least disturbed by it.
  state.counters["build_over_parse"] = build_best / parse_best;
  state.counters["build_over_parse_mean"] = build_total / parse_total;
}
// Alternating runs, each a parse alone and then a build.
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReuseAuto(benchmark::State& state) {
  const Corpus& c = corpus();
  indexer::EnsureOptions first;
  first.mode = indexer::EnsureMode::Auto;
  if (auto built = indexer::ensure_graph(c.repo, first); !built) {
    state.SkipWithError(indexer::message(built.error()).c_str());
    return;
  }
  for (auto _ : state) {
    indexer::EnsureOptions options;
    options.mode = indexer::EnsureMode::Auto;
    auto outcome = indexer::ensure_graph(c.repo, std::move(options));
    if (!outcome || outcome->was_built) {
      state.SkipWithError("the current graph was not reused");
      return;
    }
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ReuseAuto)->Unit(benchmark::kMillisecond);

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void BM_ParseWorkers(benchmark::State& state) {
  const Corpus& c = corpus();
  ExtractOptions options;
  options.config.workers = static_cast<uint32_t>(state.range(0));
  size_t files = 0;
  for (auto _ : state) {
    auto run = walk_and_parse(options, c.repo);
    files = run.parsed_files.size();
    benchmark::DoNotOptimize(run);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["load1"] = load_average();
}
BENCHMARK(BM_ParseWorkers)->Arg(1)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_BuildWorkers(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::string key = c.key();
  OstrelConfig config = OstrelConfig::defaults();
  config.workers = static_cast<uint32_t>(state.range(0));
  const indexer::OstrelBuilder builder(config);
  double parse_store_ms = 0;
  for (auto _ : state) {
    auto stats = builder.build(c.repo, key);
    if (!stats) {
      state.SkipWithError(stats.error().message().c_str());
      return;
    }
    state.counters["files"] = static_cast<double>(stats->files);
    for (const auto& phase : stats->phases) {
      if (phase.name == "parse_and_store") parse_store_ms += phase.milliseconds;
    }
  }
  state.counters["parse_store_ms"] = parse_store_ms / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["load1"] = load_average();
}
BENCHMARK(BM_BuildWorkers)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The peak resident memory in KiB of the program `args` runs, its output
// discarded; -1 when it could not run or failed.
long spawned_peak_kib(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;  // in KiB
}

// Linux counts the peak memory of the process a child was spawned from
// (their memory is shared until the child runs its program) as the child's
// own, so this benchmark, which has held whole builds itself, would report
// its own peak. A fresh copy of it, run with this flag, spawns the build
// instead and prints the build's peak in KiB.
constexpr std::string_view kPeakOfFlag = "--peak-kib-of";

// Runs the real ostrel-build and returns its peak resident memory in MiB,
// or -1 when it could not run or failed.
double build_process_peak_mib(const Corpus& c, int jobs) {
  std::vector<std::string> args = {"/proc/self/exe", std::string(kPeakOfFlag), OSTREL_BUILD_BIN,
                                   "--project-path", c.repo.string(), "--mode", "build"};
  if (jobs > 0) {
    args.push_back("--jobs");
    args.push_back(n(jobs));
  }
  const ProcessResult measured = run_process(args);
  if (!measured.ok()) return -1;
  return std::strtod(measured.out.c_str(), nullptr) / 1024.0;
}

void BM_PeakMemory(benchmark::State& state) {
  const Corpus& c = corpus();
  double peak = 0;
  for (auto _ : state) {
    const double mib = build_process_peak_mib(c, static_cast<int>(state.range(0)));
    if (mib < 0) {
      state.SkipWithError("ostrel-build failed");
      return;
    }
    peak = std::max(peak, mib);
  }
  state.counters["peak_rss_mb"] = peak;
  state.counters["load1"] = load_average();
}
BENCHMARK(BM_PeakMemory)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && argv[1] == kPeakOfFlag) {
    const long kib = spawned_peak_kib(std::vector<std::string>(argv + 2, argv + argc));
    std::printf("%ld\n", kib);
    return kib < 0 ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
