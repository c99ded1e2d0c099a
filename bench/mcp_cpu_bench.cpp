// Whole tool calls on a checkout of one's choice, comparing builds of the
// server in one run. Every server of OSTREL_CPU_SERVERS (program paths
// separated by ':'; the one built here when unset) is started on the
// checkout OSTREL_CPU_CHECKOUT (indexed already, in the store that
// TARVIK_OSTREL_DIR names) and each call goes to every server in turn, so
// that all of them see the same load. Each server's first call (which opens
// the graph and makes the first currency assessment) is made before timing.
//
// The calls: ostrel_callers and ostrel_callees of OSTREL_CPU_SYMBOL,
// ostrel_search of OSTREL_CPU_QUERY, ostrel_structure of the file scope
// OSTREL_CPU_PATH. Counters per server (s0_, s1_ ... in the order given):
// cpu_ms_per_call, the server's own CPU time (user and system, of all its
// threads and waited children, from /proc/<pid>/stat) over the timed calls
// divided by their number, which other work on the machine does not
// inflate as it does wall times; median_ms and p95_ms of the wall time of
// one call; and load1, the load average when the run ended.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/mcp_child.h"

namespace {

using ostrel::Json;
using Clock = std::chrono::steady_clock;

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::vector<std::string> server_programs() {
  std::vector<std::string> programs;
  std::stringstream list(env_or("OSTREL_CPU_SERVERS", OSTREL_MCP_BIN));
  for (std::string program; std::getline(list, program, ':');) {
    if (!program.empty()) programs.push_back(program);
  }
  return programs;
}

// User and system CPU of the process and its waited children, in ms.
double process_cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::vector<std::string> after_name{std::istream_iterator<std::string>(fields), {}};
  if (after_name.size() < 15) throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
  double ticks = 0;
  for (size_t i = 11; i <= 14; ++i) ticks += std::stod(after_name[i]);  // utime, stime, cutime, cstime
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The servers, started once and warmed by a first call each.
std::vector<std::unique_ptr<ostrel::testing::McpChild>>& servers() {
  static auto children = [] {
    const std::string checkout = env_or("OSTREL_CPU_CHECKOUT", "");
    if (checkout.empty()) throw std::runtime_error("OSTREL_CPU_CHECKOUT names no checkout");
    std::vector<std::unique_ptr<ostrel::testing::McpChild>> started;
    for (const auto& program : server_programs()) {
      started.push_back(std::make_unique<ostrel::testing::McpChild>(
          std::vector<std::string>{program, "--project-path", checkout}));
      started.back()->call("ostrel_structure", {{"scope", "file"}, {"path", env_or("OSTREL_CPU_PATH", "")}});
    }
    return started;
  }();
  return children;
}

double percentile(std::vector<double> ms, size_t percent) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, ms.size() * percent / 100)];
}

void time_calls(benchmark::State& state, const std::string& tool, const Json& arguments) {
  auto& children = servers();
  std::vector<std::vector<double>> ms(children.size());
  std::vector<double> cpu_before;
  for (const auto& child : children) cpu_before.push_back(process_cpu_ms(child->pid()));
  for (auto _ : state) {
    for (size_t i = 0; i < children.size(); ++i) {
      const auto start = Clock::now();
      const Json response = children[i]->call(tool, arguments);
      ms[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!response.contains("result") || response["result"].value("isError", false)) {
        state.SkipWithError(("the call failed: " + response.dump()).c_str());
        return;
      }
    }
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const std::string prefix = "s" + std::to_string(i) + "_";
    const double calls = static_cast<double>(ms[i].size());
    state.counters[prefix + "cpu_ms_per_call"] = (process_cpu_ms(children[i]->pid()) - cpu_before[i]) / calls;
    state.counters[prefix + "median_ms"] = percentile(ms[i], 50);
    state.counters[prefix + "p95_ms"] = percentile(ms[i], 95);
  }
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["load1"] = load;
}

Json symbol_arguments() { return {{"symbol", env_or("OSTREL_CPU_SYMBOL", "")}}; }

void BM_Callers(benchmark::State& state) { time_calls(state, "ostrel_callers", symbol_arguments()); }
void BM_Callees(benchmark::State& state) { time_calls(state, "ostrel_callees", symbol_arguments()); }
void BM_Search(benchmark::State& state) {
  time_calls(state, "ostrel_search", {{"query", env_or("OSTREL_CPU_QUERY", "")}});
}
void BM_Structure(benchmark::State& state) {
  time_calls(state, "ostrel_structure", {{"scope", "file"}, {"path", env_or("OSTREL_CPU_PATH", "")}});
}

BENCHMARK(BM_Callers)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Callees)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Structure)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
