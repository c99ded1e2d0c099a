// Whole tool calls as a client sees them: the real ostrel_mcp, bound to a
// generated git checkout of 1,000 Python files indexed by the real
// ostrel-build, asked over its pipes one call at a time. Each benchmark
// reports the median and 95th percentile of its calls (the first call of
// the server, which opens the graph and makes the first currency
// assessment, is made before timing) beside the goal: median 5 ms, p95
// 10 ms. The last one times `ostrel-build --mode auto` finding the graph
// current and reusing it, beside its goal of 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/git_repo.h"
#include "support/mcp_child.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using ostrel::Json;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
constexpr int kFilesPerPackage = 50;
constexpr int kFunctionsPerFile = 5;

std::string module_of(int file) { return "pkg_" + std::to_string(file / kFilesPerPackage) + ".mod_" + std::to_string(file); }
std::string path_of(int file) {
  return "pkg_" + std::to_string(file / kFilesPerPackage) + "/mod_" + std::to_string(file) + ".py";
}
std::string function_of(int file, int k) { return "f_" + std::to_string(file) + "_" + std::to_string(k); }

// Each function calls the next one of its file; the last calls into the
// next file, which the file imports.
std::string source_of(int file) {
  const int next = (file + 1) % kFiles;
  std::string text = "from " + module_of(next) + " import " + function_of(next, 0) + "\n\n";
  for (int k = 0; k < kFunctionsPerFile; ++k) {
    const std::string callee = k + 1 < kFunctionsPerFile ? function_of(file, k + 1) : function_of(next, 0);
    text += "def " + function_of(file, k) + "(value):\n    return " + callee + "(value + " + std::to_string(k) +
            ")\n\n";
  }
  return text;
}

// The checkout, committed and indexed, in a store and home of its own.
struct Fixture {
  ostrel::testing::IsolatedHome home;
  ostrel::testing::TempDir store;
  ostrel::testing::ScopedEnv store_env{"TARVIK_OSTREL_DIR", store.path().string()};
  ostrel::testing::TempDir checkout;

  Fixture() {
    for (int p = 0; p < kFiles / kFilesPerPackage; ++p) {
      ostrel::testing::write_file(checkout / ("pkg_" + std::to_string(p) + "/__init__.py"), "");
    }
    for (int f = 0; f < kFiles; ++f) ostrel::testing::write_file(checkout / path_of(f), source_of(f));
    ostrel::testing::init_repo(checkout.path());
    ostrel::testing::commit_all(checkout.path());
    const auto built = ostrel::run_process({OSTREL_BUILD_BIN, "--project-path", checkout.path().string()});
    if (!built.ok()) throw std::runtime_error("build failed: " + built.err);
    // A checkout being edited this very second cannot be trusted unchanged
    // (every call then checks it afresh): time it as a settled one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One server for the whole run, warmed by its first call.
ostrel::testing::McpChild& server() {
  static auto child = [] {
    auto c = std::make_unique<ostrel::testing::McpChild>(
        std::vector<std::string>{OSTREL_MCP_BIN, "--project-path", fixture().checkout.path().string()});
    const Json first = c->answer("ostrel_structure", {{"scope", "file"}, {"path", "pkg_0/"}});
    if (first.value("graph_currency", Json::object()).value("state", "") != "current") {
      throw std::runtime_error("the checkout is not current: " + first.dump());
    }
    return c;
  }();
  return *child;
}

void report(benchmark::State& state, std::vector<double> ms, double goal_median, double goal_p95) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.counters["goal_median_ms"] = goal_median;
  if (goal_p95 > 0) state.counters["goal_p95_ms"] = goal_p95;
}

void time_calls(benchmark::State& state, const std::string& tool, const Json& arguments) {
  auto& child = server();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    const Json response = child.call(tool, arguments);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!response.contains("result") || response["result"].value("isError", false)) {
      state.SkipWithError(("the call failed: " + response.dump()).c_str());
      return;
    }
  }
  report(state, std::move(ms), 5, 10);
}

void BM_Callers(benchmark::State& state) {
  time_calls(state, "ostrel_callers", {{"symbol", path_of(500) + "::" + function_of(500, 0)}, {"depth", 2}});
}
void BM_Callees(benchmark::State& state) {
  time_calls(state, "ostrel_callees", {{"symbol", path_of(500) + "::" + function_of(500, 4)}});
}
void BM_Search(benchmark::State& state) { time_calls(state, "ostrel_search", {{"query", "f_500"}}); }
void BM_Structure(benchmark::State& state) {
  time_calls(state, "ostrel_structure", {{"scope", "file"}, {"path", "pkg_10/"}});
}

void BM_AutoReuse(benchmark::State& state) {
  const std::string checkout = fixture().checkout.path().string();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto run = ostrel::run_process({OSTREL_BUILD_BIN, "--project-path", checkout, "--mode", "auto"});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!run.ok()) {
      state.SkipWithError(("ostrel-build failed: " + run.err).c_str());
      return;
    }
  }
  report(state, std::move(ms), 50, 0);
}

BENCHMARK(BM_Callers)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Callees)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Structure)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_AutoReuse)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
