// `ostrel_impact` as a client sees it on a real repository: the git checkout
// named by OSTREL_BENCH_REPO (the project's own when unset), indexed by the
// real ostrel-build into a store of its own, asked over the pipes of the
// real ostrel_mcp. When OSTREL_BENCH_MCP_BIN names another build of the
// server (the previous main, say), that one is started on the same graph and
// the two take turns call by call, so both figures come from one run under
// the same load.
//
// The symbol timed is OSTREL_BENCH_SYMBOL when set, else the node most
// called at the walk's confidence floor (0.5).
//
// BM_ImpactLatency: the median and 95th percentile of 200 impact calls
// (after one untimed call) beside the goal (median 3 ms), the server's CPU
// time per impact call (the untimed first one included), the median of
// `ostrel_callers` of the same symbol for comparison, the same figures of
// the other server under "before_", and the load average.
//
// BM_ImpactSameAnswers: the impact answers of the 24 most-called nodes
// (calls cut by the walk's row or depth bound among them) from both
// servers, compared byte for byte: differing_answers must be 0; the symbols
// of the first differences go to standard error.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "queries/graph_address.h"
#include "store/sqlite.h"
#include "support/git_repo.h"
#include "support/mcp_child.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using ostrel::Json;
using Clock = std::chrono::steady_clock;

constexpr int kTimedCalls = 200;
constexpr int kComparedSymbols = 24;
constexpr double kGoalMedianMs = 3;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// The most-called node ids at the impact walk's floor, most first.
std::vector<std::string> most_called(const fs::path& checkout, int count) {
  auto address = ostrel::queries::GraphAddress::for_path(checkout);
  if (!address) throw std::runtime_error("no graph address for " + checkout.string());
  auto db = ostrel::queries::resolve_graph_db(*address);
  if (!db) throw std::runtime_error("no graph file for " + checkout.string());
  auto conn = ostrel::sqlite::Connection::open(*db, ostrel::sqlite::OpenMode::ReadOnly);
  if (!conn) throw std::runtime_error("cannot open " + db->string() + ": " + conn.error().message);
  auto stmt = conn->prepare(
      "SELECT e.to_id FROM graph_edges e JOIN graph_nodes n ON n.id = e.to_id WHERE e.edge_type = 'calls' AND "
      "(e.confidence >= 0.5 OR e.confidence IS NULL) GROUP BY e.to_id ORDER BY COUNT(*) DESC, e.to_id LIMIT ?1");
  if (!stmt || !stmt->bind(1, int64_t{count})) throw std::runtime_error("cannot read the call counts");
  std::vector<std::string> ids;
  auto read = stmt->each_row([&](const ostrel::sqlite::Statement& row) {
    if (auto id = row.get<std::string>(0)) ids.push_back(std::move(*id));
  });
  if (!read || ids.empty()) throw std::runtime_error("the graph records no calls to time");
  return ids;
}

// The checkout indexed in a store and home of their own, and the symbols
// the benchmarks ask about.
struct Fixture {
  ostrel::testing::IsolatedHome home;
  ostrel::testing::TempDir store;
  ostrel::testing::ScopedEnv store_env{"TARVIK_OSTREL_DIR", store.path().string()};
  fs::path checkout = fs::canonical(env("OSTREL_BENCH_REPO").value_or(OSTREL_SOURCE_DIR));
  std::vector<std::string> symbols;  // most called first
  std::string timed;

  Fixture() {
    const auto built = ostrel::run_process({OSTREL_BUILD_BIN, "--project-path", checkout.string()});
    if (!built.ok()) throw std::runtime_error("build failed: " + built.err);
    symbols = most_called(checkout, kComparedSymbols);
    timed = env("OSTREL_BENCH_SYMBOL").value_or(symbols.front());
    // Nothing written in the current second: the checkout can be trusted unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// This build's server, and the other build's when one is named.
std::vector<std::string> servers() {
  std::vector<std::string> bins{OSTREL_MCP_BIN};
  if (auto other = env("OSTREL_BENCH_MCP_BIN")) bins.push_back(*other);
  return bins;
}

std::vector<std::unique_ptr<ostrel::testing::McpChild>> start_servers() {
  std::vector<std::unique_ptr<ostrel::testing::McpChild>> started;
  for (const auto& bin : servers()) {
    started.push_back(std::make_unique<ostrel::testing::McpChild>(
        std::vector<std::string>{bin, "--project-path", fixture().checkout.string()}));
  }
  return started;
}

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// The CPU time (user and system) a process has used so far, in ms, from
// /proc/<pid>/stat: what a busy machine does not inflate as it does wall time.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(end_of_name + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> ms, int p) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, ms.size() * static_cast<size_t>(p) / 100)];
}

bool failed(const Json& response) {
  return !response.contains("result") || response["result"].value("isError", false);
}

// The times of `kTimedCalls` calls of one tool on each server, the servers
// taking turns; the first call of each is untimed. Empty on a failed call.
std::vector<std::vector<double>> time_in_turns(std::vector<std::unique_ptr<ostrel::testing::McpChild>>& started,
                                               const std::string& tool, const Json& arguments, std::string& error) {
  std::vector<std::vector<double>> ms(started.size());
  for (int i = 0; i <= kTimedCalls; ++i) {
    for (size_t s = 0; s < started.size(); ++s) {
      const auto start = Clock::now();
      const Json response = started[s]->call(tool, arguments);
      if (i > 0) ms[s].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (failed(response)) {
        error = tool + " failed: " + response.dump().substr(0, 400);
        return {};
      }
    }
  }
  return ms;
}

void BM_ImpactLatency(benchmark::State& state) {
  const Json arguments = {{"symbol", fixture().timed}};
  for (auto _ : state) {
    auto started = start_servers();
    std::string error;
    const double load_before = load_average();
    std::vector<double> cpu_before;
    for (const auto& server : started) cpu_before.push_back(cpu_ms(server->pid()));
    const auto impact = time_in_turns(started, "ostrel_impact", arguments, error);
    std::vector<double> cpu_impact;
    for (size_t s = 0; s < started.size(); ++s) {
      cpu_impact.push_back((cpu_ms(started[s]->pid()) - cpu_before[s]) / (kTimedCalls + 1));
    }
    const auto callers = error.empty() ? time_in_turns(started, "ostrel_callers", arguments, error) : impact;
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (size_t s = 0; s < started.size(); ++s) {
      const std::string prefix = s == 0 ? "" : "before_";
      state.counters[prefix + "impact_median_ms"] = percentile(impact[s], 50);
      state.counters[prefix + "impact_p95_ms"] = percentile(impact[s], 95);
      state.counters[prefix + "callers_median_ms"] = percentile(callers[s], 50);
      state.counters[prefix + "impact_cpu_ms_per_call"] = cpu_impact[s];
    }
    state.counters["goal_median_ms"] = kGoalMedianMs;
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
    state.SetLabel(fixture().timed);
  }
}

// The tool's answer carried as the text of a call's result.
Json answer_of(const Json& result) { return Json::parse(result["content"][0].value("text", "{}")); }

void BM_ImpactSameAnswers(benchmark::State& state) {
  for (auto _ : state) {
    auto started = start_servers();
    if (started.size() < 2) {
      state.SkipWithError("OSTREL_BENCH_MCP_BIN names no other server to compare with");
      return;
    }
    int differing = 0, cut = 0;
    for (const auto& symbol : fixture().symbols) {
      const Json arguments = {{"symbol", symbol}};
      const Json ours = started[0]->call("ostrel_impact", arguments);
      const Json theirs = started[1]->call("ostrel_impact", arguments);
      if (ours.value("result", Json()).dump() != theirs.value("result", Json()).dump()) {
        if (++differing <= 3) std::fprintf(stderr, "differs: %s\n", symbol.c_str());
      }
      if (!failed(ours) && answer_of(ours["result"]).contains("truncated")) ++cut;
    }
    state.counters["compared"] = static_cast<double>(fixture().symbols.size());
    state.counters["cut_by_a_bound"] = cut;
    state.counters["differing_answers"] = differing;
  }
}

BENCHMARK(BM_ImpactLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImpactSameAnswers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
