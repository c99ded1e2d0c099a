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
//
// BM_FirstAndRepeatedHistoryAnswers asks ostrel_co_change and ostrel_codemap
// (the answers that join the checkout's mined history with the graph; the
// checkout should carry a long history) of fresh servers, every program in
// turn, in kRounds rounds: each server is warmed by one other call (which
// opens the graph), then asked the tool once (first_ms: mining and working
// the answer out) and kRepeatsPerRound more times (repeated_ms, their
// median). Counters per server and tool: first_ms and repeated_ms (medians
// over the rounds), ratio (repeated over first), and the load average.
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

constexpr int kRounds = 3;
constexpr int kRepeatsPerRound = 9;

double median(std::vector<double> ms) { return percentile(std::move(ms), 50); }

struct FirstAndRepeated {
  std::vector<double> first;
  std::vector<double> repeated;  // the median of each round
};

// One round for one program: a fresh server, warmed, asked `tool` once and
// then kRepeatsPerRound times. Throws when a call fails.
void one_round(const std::string& program, const std::string& tool, FirstAndRepeated& out) {
  ostrel::testing::McpChild child({program, "--project-path", env_or("OSTREL_CPU_CHECKOUT", "")});
  child.call("ostrel_structure", {{"scope", "file"}, {"path", env_or("OSTREL_CPU_PATH", "")}});
  std::vector<double> ms;
  for (int i = 0; i <= kRepeatsPerRound; ++i) {
    const auto start = Clock::now();
    const Json response = child.call(tool, Json::object());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!response.contains("result") || response["result"].value("isError", false)) {
      throw std::runtime_error(tool + " failed: " + response.dump().substr(0, 400));
    }
  }
  out.first.push_back(ms.front());
  out.repeated.push_back(median(std::vector<double>(ms.begin() + 1, ms.end())));
}

void BM_FirstAndRepeatedHistoryAnswers(benchmark::State& state) {
  const auto programs = server_programs();
  for (auto _ : state) {
    for (const std::string tool : {"ostrel_co_change", "ostrel_codemap"}) {
      std::vector<FirstAndRepeated> figures(programs.size());
      try {
        for (int round = 0; round < kRounds; ++round) {
          for (size_t i = 0; i < programs.size(); ++i) one_round(programs[i], tool, figures[i]);
        }
      } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
      }
      const std::string name = tool.substr(std::string("ostrel_").size());
      for (size_t i = 0; i < programs.size(); ++i) {
        const std::string prefix = "s" + std::to_string(i) + "_" + name + "_";
        const double first = median(figures[i].first);
        const double repeated = median(figures[i].repeated);
        state.counters[prefix + "first_ms"] = first;
        state.counters[prefix + "repeated_ms"] = repeated;
        state.counters[prefix + "ratio"] = repeated / first;
      }
    }
  }
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["load1"] = load;
}

BENCHMARK(BM_Callers)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Callees)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Structure)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_FirstAndRepeatedHistoryAnswers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
