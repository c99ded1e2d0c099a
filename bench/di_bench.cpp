// The dependency-injection step against the whole build, on one generated
// repository of 2,000 source files of three detected frameworks (Spring
// services and repositories, NestJS services and controllers, FastAPI
// routes with Depends).
//
//   BM_Build     the full build, the step included
//   BM_DiPhase   the step alone over the built graph (its edges removed
//                between runs, untimed); counters: build_ms (one build in
//                the same run) and di_over_build (goal: under 0.10)
//
// One file of constructs whose closer never comes, read by one scanner's
// file rules (time must grow with the file's lines, not faster; counter
// per_line: time per line):
//
//   BM_UnclosedSpring/N  N lines "@Bean public A<", then ">(" (so that the
//                        closer and the pattern's last literal are there,
//                        too far from every start but the last)
//   BM_UnclosedGo/N      N lines "func NewA(", then ")"
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "di/di_resolver.h"
#include "di/scanners.h"
#include "store/loader.h"
#include "indexer/pipeline.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr int kJavaPairs = 400;  // a service and a repository each: 800 files
constexpr int kTsPairs = 300;    // a service and a controller each: 600 files
// With the 800 Java and 600 TypeScript files this makes the 2,000 source files; the three
// manifests come on top.
constexpr int kPyFiles = 600;
// Shared by all the generators, because callers and callees are matched by number: step3 of a Java
// service calls count3, which exists only while the repository loop runs as far.
constexpr int kMethods = 8;

// The directories are made first, since an ofstream creates the file but not its parents. The
// stream is a temporary, so the file is flushed and closed when the statement ends.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string n(int i) { return std::to_string(i); }

// Gives one class two forms of injection: an annotated field (audit) and a constructor parameter
// (repo).
std::string java_service(int i) {
  // The modulo closes the ring: service 0 names Repository1 and service 399 names Repository0, so
  // the field's type always has a generated declaration.
  const std::string other = n((i + 1) % kJavaPairs);
  std::string s = "package com.acme.svc" + n(i) + ";\n\nimport org.springframework.stereotype.Service;\n\n";
  s += "/** Orders of batch " + n(i) + ". */\n@Service\npublic class Service" + n(i) + " {\n";
  s += "    @Autowired\n    private Repository" + other + " audit;\n\n    private final Repository" + n(i) + " repo;\n\n";
  // Only the first parameter has a type declared in the corpus; String and int stand beside it as
  // parameters with no generated class to bind to.
  s += "    public Service" + n(i) + "(final Repository" + n(i) + " repo, String region, int limit) {\n";
  s += "        this.repo = repo;\n    }\n\n";
  for (int k = 0; k < kMethods; ++k) {
    // Each method calls through both injected members, the constructor's repo in the branch and
    // the field's audit after it.
    s += "    public int step" + n(k) + "(int x) {\n        if (x > " + n(k) + ") {\n            return repo.count" +
         n(k) + "(x - 1);\n        }\n        return audit.count" + n(k) + "(x) + " + n(k) + ";\n    }\n\n";
  }
  return s + "}\n";
}

// Declares the package of the service with the same number, and the count methods that services i
// and i - 1 (399 for i = 0) call.
std::string java_repository(int i) {
  std::string s = "package com.acme.svc" + n(i) + ";\n\npublic interface Repository" + n(i) + " {\n";
  for (int k = 0; k < kMethods; ++k) s += "    int count" + n(k) + "(int x);\n";
  return s + "}\n";
}

std::string ts_service(int i) {
  // Mail is declared at the end of the same file, so one constructor parameter has a generated
  // class and the other is a plain string.
  std::string s = "import { Injectable } from '@nestjs/common';\n\n@Injectable()\nexport class Users" + n(i) +
                  "Service {\n  constructor(private readonly mail: Mail" + n(i) + ", private readonly name: string) {}\n\n";
  for (int k = 0; k < kMethods; ++k) {
    // The methods call each other in a ring: find0 calls find1, and find7 calls find0 because (7 +
    // 1) % 8 is 0.
    s += "  find" + n(k) + "(id: number): number {\n    return id > " + n(k) + " ? this.find" + n((k + 1) % kMethods) +
         "(id - 1) : id;\n  }\n\n";
  }
  return s + "}\n\nexport class Mail" + n(i) + " {}\n";
}

std::string ts_controller(int i) {
  // The import path has to agree with the file name the Corpus constructor gives the service,
  // which it writes into the same directory; change both together.
  std::string s = "import { Controller, Get } from '@nestjs/common';\nimport { Users" + n(i) + "Service } from './users" +
                  n(i) + ".service';\n\n@Controller('users" + n(i) + "')\nexport class Users" + n(i) +
                  "Controller {\n  constructor(private readonly users: Users" + n(i) + "Service) {}\n\n";
  for (int k = 0; k < kMethods; ++k) {
    s += "  @Get('" + n(k) + "')\n  show" + n(k) + "(): number {\n    return this.users.find" + n(k) + "(" + n(k) +
         ");\n  }\n\n";
  }
  return s + "}\n";
}

std::string py_routes(int i) {
  std::string s = "from fastapi import APIRouter, Depends\n\nrouter = APIRouter()\n\n\ndef get_db" + n(i) +
                  "():\n    return None\n\n\n";
  for (int k = 0; k < kMethods; ++k) {
    // All eight routes of a file depend on that file's own get_db, which makes 600 * 8 = 4,800
    // Depends sites over the corpus.
    s += "@router.get(\"/items" + n(k) + "\")\nasync def read_items" + n(i) + "_" + n(k) + "(db=Depends(get_db" +
         n(i) + ")):\n    total = " + n(k) + "\n    for x in range(10):\n        total += x\n    return total\n\n\n";
  }
  return s;
}

// Owns a temporary directory holding the repository, the store and the home directory, and removes
// all three together when it is destroyed.
struct Corpus {
  fs::path base;
  fs::path repo;

  Corpus() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ostrel-di-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    base = pattern;
    // The repository is a directory of its own under base, so the store and home beside it are
    // outside the tree that gets built.
    repo = base / "repo";
    ::setenv("TARVIK_OSTREL_DIR", (base / "store").c_str(), 1);
    ::setenv("HOME", (base / "home").c_str(), 1);
    // One manifest for each framework, naming Spring Boot, NestJS and FastAPI in the form its
    // ecosystem uses.
    write(repo / "pom.xml", "<project><parent><groupId>org.springframework.boot</groupId></parent></project>\n");
    write(repo / "package.json", "{\"dependencies\": {\"@nestjs/core\": \"^10.0.0\"}}\n");
    write(repo / "requirements.txt", "fastapi\nuvicorn\n");
    for (int i = 0; i < kJavaPairs; ++i) {
      const fs::path dir = repo / "src/main/java/com/acme" / ("svc" + n(i));
      write(dir / ("Service" + n(i) + ".java"), java_service(i));
      write(dir / ("Repository" + n(i) + ".java"), java_repository(i));
    }
    for (int i = 0; i < kTsPairs; ++i) {
      write(repo / "web/src" / ("users" + n(i) + ".service.ts"), ts_service(i));
      write(repo / "web/src" / ("users" + n(i) + ".controller.ts"), ts_controller(i));
    }
    for (int i = 0; i < kPyFiles; ++i) write(repo / "api/routes" / ("r" + n(i) + ".py"), py_routes(i));
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Corpus() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  std::string key() const { return loader::project_id_for_path(repo)->key; }
};

// The corpus is written at the first call and kept for the process, so both build benchmarks share
// it and a run of the scanner benchmarks alone writes no files.
Corpus& corpus() {
  static Corpus c;
  return c;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Build(benchmark::State& state) {
  // Comes before the config and the builder, so that the environment variables set by the Corpus
  // constructor are in place when those are made.
  const Corpus& c = corpus();
  const indexer::OstrelBuilder builder(OstrelConfig::defaults());
  size_t di_edges = 0;
  for (auto _ : state) {
    auto stats = builder.build(c.repo, c.key());
    if (!stats) throw std::runtime_error(stats.error().message());
    di_edges = stats->di_edges;
  }
  state.counters["di_edges"] = static_cast<double>(di_edges);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Builds once to get a complete graph and a reference time, then repeatedly deletes the injection
// edges and lets the step write them again. The library may call the function more than once while
// it settles on an iteration count, and each call builds anew.
void BM_DiPhase(benchmark::State& state) {
  const Corpus& c = corpus();
  const indexer::OstrelBuilder builder(OstrelConfig::defaults());
  const auto start = std::chrono::steady_clock::now();
  auto stats = builder.build(c.repo, c.key());
  const double build_seconds = seconds_since(start);
  if (!stats) throw std::runtime_error(stats.error().message());
  // The build's own connection settings: no syncing, foreign keys off.
  auto graph = Ostrel::open_or_create(stats->db_path, OstrelConfig::defaults(),
                                      "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; "
                                      "PRAGMA cache_size = -65536; PRAGMA foreign_keys = OFF;");
  if (!graph) throw std::runtime_error(graph.error().message());
  // The phase is also timed by hand, because the ratio to the build is computed here, inside the
  // benchmark body.
  double di_total = 0;
  int64_t runs = 0;
  DiOutcome outcome;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The inner scope ends the guard's life before resolve_di starts to work on the same graph.
      auto guard = graph->write_conn();
      // The compared prefix is exactly 10 characters long, so an edge goes only if its metadata
      // begins with the di key, written without spaces. Edges with null metadata stay, as the
      // comparison is then null.
      if (!guard || !guard->conn().execute_batch(
                        "DELETE FROM graph_edges WHERE substr(metadata_json, 1, 10) = '{\"di\":true'")) {
        throw std::runtime_error("could not remove the injection edges");
      }
    }
    state.ResumeTiming();
    const auto phase = std::chrono::steady_clock::now();
    outcome = di::resolve_di(*graph, c.repo);
    di_total += seconds_since(phase);
    ++runs;
  }
  state.counters["edges"] = static_cast<double>(outcome.edges);
  state.counters["injections"] = static_cast<double>(outcome.injections);
  state.counters["build_ms"] = build_seconds * 1000;
  // Mean step time over build time: 20 runs taking 1 s together average 0.05 s, which against a 1
  // s build gives 0.05. With no runs it reports 0 and does not divide.
  state.counters["di_over_build"] = runs > 0 ? di_total / static_cast<double>(runs) / build_seconds : 0;
}
BENCHMARK(BM_DiPhase)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Builds the text and its line index once, outside the timed loop, so only the rule and the
// setting up of its records are measured.
void scan_unclosed(benchmark::State& state, di::FileScan (*rule)(di::FileRecords&), std::string_view header,
                   std::string_view line, std::string_view trailer) {
  std::string text(header);
  for (int64_t i = 0; i < state.range(0); ++i) text += line;
  text += trailer;
  const di::SourceFile source{"a", text, di::LineIndex(text)};
  for (auto _ : state) {
    // Fresh records for each pass; reusing them would let one pass's results pile up on those of
    // the next.
    di::FileRecords file{source, {}};
    auto done = rule(file);
    if (!done) throw std::runtime_error(done.error().message());
    benchmark::DoNotOptimize(file.records);
  }
  // The flags multiply the line count by the iterations, divide by the time and invert, giving
  // seconds per line: 1,000 lines read 10 times in 0.02 s show as 2 microseconds.
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_UnclosedSpring(benchmark::State& state) {
  scan_unclosed(state, di::scan_spring_file, "@Service\npublic class C {\n", "@Bean public A<\n", ">(\n");
}
// Each size is four times the one before, so linear work costs about 4 times as much per step and
// quadratic work about 16; per_line stays flat only in the first case.
BENCHMARK(BM_UnclosedSpring)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// Every line opens a parameter list, and the one closing parenthesis comes after the last of them.
void BM_UnclosedGo(benchmark::State& state) {
  scan_unclosed(state, di::scan_go_file, "package a\n", "func NewA(\n", ")\n");
}
BENCHMARK(BM_UnclosedGo)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
