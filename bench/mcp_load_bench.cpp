// Tool calls under load, as several clients see them at once: a generated
// git checkout of 1,700 Go files (committed, files older than the index),
// indexed by the real ostrel-build; eight real ostrel_mcp servers bound to
// it, each asked 500 calls over its pipes (callers, callees, search and
// structure in turn, on changing targets) by its own client thread, all
// eight at the same time. Each server's first call (which opens the graph
// and makes the first currency assessment) is made before timing.
//
// Before the eight, one server alone is asked the same 500 calls of the
// first client: one_server_p95_ms, and p95_over_one_server, the eight's p95
// over it (the goal is at most 2).
//
// Counters: p50_ms, p95_ms, p99_ms over all 4,000 calls beside the goal
// (goal_p95_ms: 50 on 8 cores); cpu_ms_per_call, the servers' own CPU time
// (user + system, their children included) per call, which a machine
// loaded by other work does not inflate as it does wall times; and the
// load average before and after the run.
//
// BM_RepeatedTools times repeated calls of the heavier tools on one
// server (medians of 20): dead_code_ms, callers_ms, query_one_hop_ms (the
// callers of the same symbol as a composed query), query_over_callers
// (goal: at most 2) and impact_ms.
//
// BM_RepeatedHeavyQuery asks one server the same heavy composed query (the
// whole graph, less a few excluded path fragments, 2,000 rows) 30 times in
// a row and reads the server's resident memory after each answer: memory
// must stay near what the largest single call needs, not grow with the
// number of calls. Counters: rss_first_mb (after the first call),
// rss_last_mb, rss_max_mb, rss_growth_mb (last less first), p50_ms and
// max_ms; the whole series goes to standard error.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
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

constexpr int kPackages = 34;
constexpr int kFilesPerPackage = 50;  // 1,700 files
constexpr int kFunctionsPerFile = 6;
constexpr int kServers = 8;
constexpr int kCallsPerServer = 500;
constexpr double kGoalP95 = 50;

std::string n(int i) { return std::to_string(i); }
std::string path_of(int pkg, int file) { return "pkg" + n(pkg) + "/file" + n(file) + ".go"; }
std::string function_of(int pkg, int file, int k) { return "Handle" + n(pkg) + "_" + n(file) + "_" + n(k); }

// Each function calls the next of its file; the last calls the first of the
// next file of the package, and every file's first function calls into the
// next package, which the file imports.
std::string source_of(int pkg, int file) {
  const int next_pkg = (pkg + 1) % kPackages;
  const int next_file = (file + 1) % kFilesPerPackage;
  std::string s = "package pkg" + n(pkg) + "\n\nimport \"example.com/load/pkg" + n(next_pkg) + "\"\n\n";
  s += "type Service" + n(file) + " struct {\n\tcount int\n}\n\n";
  for (int k = 0; k < kFunctionsPerFile; ++k) {
    const std::string callee =
        k + 1 < kFunctionsPerFile ? function_of(pkg, file, k + 1) : function_of(pkg, next_file, 0);
    s += "// " + function_of(pkg, file, k) + " does step " + n(k) + ".\nfunc " + function_of(pkg, file, k) +
         "(x int) int {\n";
    if (k == 0) s += "\tif x < 0 {\n\t\treturn pkg" + n(next_pkg) + "." + function_of(next_pkg, file, 1) + "(x)\n\t}\n";
    s += "\treturn " + callee + "(x + " + n(k) + ")\n}\n\n";
  }
  s += "func (s *Service" + n(file) + ") Run() int { s.count++; return " + function_of(pkg, file, 0) +
       "(s.count) }\n";
  return s;
}

// The checkout, committed and indexed, in a store and home of its own.
struct Fixture {
  ostrel::testing::IsolatedHome home;
  ostrel::testing::TempDir store;
  ostrel::testing::ScopedEnv store_env{"TARVIK_OSTREL_DIR", store.path().string()};
  ostrel::testing::TempDir checkout;

  Fixture() {
    ostrel::testing::write_file(checkout / "go.mod", "module example.com/load\n\ngo 1.21\n");
    for (int p = 0; p < kPackages; ++p) {
      for (int f = 0; f < kFilesPerPackage; ++f) ostrel::testing::write_file(checkout / path_of(p, f), source_of(p, f));
    }
    // Files older than the index, as in a checkout worked on for a while.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(checkout.path())) {
      fs::last_write_time(entry.path(), past);
    }
    fs::last_write_time(checkout.path(), past);
    ostrel::testing::init_repo(checkout.path());
    ostrel::testing::commit_all(checkout.path());
    const auto built = ostrel::run_process({OSTREL_BUILD_BIN, "--project-path", checkout.path().string()});
    if (!built.ok()) throw std::runtime_error("build failed: " + built.err);
    // Nothing written in the current second: the checkout can be trusted unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
};

// Made once, on first use, for every benchmark of the program.
const Fixture& shared_fixture() {
  static const Fixture fixture;
  return fixture;
}

// The i-th call of a client: the four tools in turn, each on a target that
// moves through the repository.
std::pair<std::string, Json> call_of(int client, int i) {
  const int pkg = (client * 5 + i) % kPackages;
  const int file = (client * 7 + i * 3) % kFilesPerPackage;
  switch (i % 4) {
    case 0:
      return {"ostrel_callers", {{"symbol", path_of(pkg, file) + "::" + function_of(pkg, file, 2)}, {"depth", 2}}};
    case 1:
      return {"ostrel_callees", {{"symbol", path_of(pkg, file) + "::" + function_of(pkg, file, 0)}}};
    case 2:
      return {"ostrel_search", {{"query", "Handle" + n(pkg) + "_" + n(file)}}};
    default:
      return {"ostrel_structure", {{"scope", "file"}, {"path", "pkg" + n(pkg) + "/"}}};
  }
}

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One client's calls, timed; the first failure is kept in `error`.
void drive(ostrel::testing::McpChild& server, int client, std::vector<double>& ms, std::string& error) {
  for (int i = 0; i < kCallsPerServer; ++i) {
    const auto [tool, arguments] = call_of(client, i);
    const auto start = Clock::now();
    const Json response = server.call(tool, arguments);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (error.empty() && (!response.contains("result") || response["result"].value("isError", false))) {
      error = tool + " failed: " + response.dump();
    }
  }
}

double percentile(const std::vector<double>& sorted, int p) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * static_cast<size_t>(p) / 100)];
}

// The server program measured: OSTREL_BENCH_MCP_BIN when set (another
// build of it, for a before-and-after figure in one run), else this build's.
std::string server_bin() {
  const char* other = std::getenv("OSTREL_BENCH_MCP_BIN");
  return other && *other ? std::string(other) : std::string(OSTREL_MCP_BIN);
}

// What `servers` servers answered at once, each driven by its own client.
struct Round {
  std::vector<double> ms;  // every call's time, sorted
  std::string error;       // the first failure; empty when none
};

// Starts `count` servers on the checkout, makes each one's first call
// untimed, then drives them all at once and collects the times.
Round run_round(const std::string& checkout, int count) {
  Round round;
  std::vector<std::unique_ptr<ostrel::testing::McpChild>> servers;
  for (int s = 0; s < count; ++s) {
    servers.push_back(std::make_unique<ostrel::testing::McpChild>(
        std::vector<std::string>{server_bin(), "--project-path", checkout}));
    const Json first = servers.back()->answer("ostrel_structure", {{"scope", "file"}, {"path", "pkg0/"}});
    if (first.value("graph_currency", Json::object()).value("state", "") != "current") {
      round.error = "the checkout is not current: " + first.dump();
      return round;
    }
  }
  std::vector<std::vector<double>> ms(count);
  std::vector<std::string> errors(count);
  std::vector<std::thread> clients;
  for (int s = 0; s < count; ++s) {
    ms[s].reserve(kCallsPerServer);
    clients.emplace_back(drive, std::ref(*servers[s]), s, std::ref(ms[s]), std::ref(errors[s]));
  }
  for (auto& c : clients) c.join();
  for (int s = 0; s < count; ++s) {
    round.ms.insert(round.ms.end(), ms[s].begin(), ms[s].end());
    if (round.error.empty()) round.error = errors[s];
  }
  std::sort(round.ms.begin(), round.ms.end());
  return round;
}

void BM_EightServersConcurrent(benchmark::State& state) {
  const std::string checkout = shared_fixture().checkout.path().string();
  for (auto _ : state) {
    // One server alone first, the yardstick of the eight at once in the same run.
    const Round alone = run_round(checkout, 1);
    if (!alone.error.empty()) {
      state.SkipWithError(alone.error.c_str());
      return;
    }
    const double cpu_before = children_cpu_ms();
    const double load_before = load_average();
    const Round all = run_round(checkout, kServers);  // the servers exit and are waited for: their CPU time is counted
    if (!all.error.empty()) {
      state.SkipWithError(all.error.c_str());
      return;
    }
    state.counters["calls"] = static_cast<double>(all.ms.size());
    state.counters["p50_ms"] = percentile(all.ms, 50);
    state.counters["p95_ms"] = percentile(all.ms, 95);
    state.counters["p99_ms"] = percentile(all.ms, 99);
    state.counters["one_server_p95_ms"] = percentile(alone.ms, 95);
    state.counters["p95_over_one_server"] = percentile(all.ms, 95) / percentile(alone.ms, 95);
    state.counters["goal_p95_ms"] = kGoalP95;
    state.counters["cpu_ms_per_call"] = (children_cpu_ms() - cpu_before) / static_cast<double>(all.ms.size());
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
    state.counters["cores"] = std::thread::hardware_concurrency();
  }
}

BENCHMARK(BM_EightServersConcurrent)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

constexpr int kRepeats = 20;

// The median time of `kRepeats` calls of one tool after one untimed call.
double repeated_median_ms(ostrel::testing::McpChild& server, const std::string& tool, const Json& arguments,
                          std::string& error) {
  std::vector<double> ms;
  for (int i = 0; i <= kRepeats; ++i) {
    const auto start = Clock::now();
    const Json response = server.call(tool, arguments);
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (error.empty() && (!response.contains("result") || response["result"].value("isError", false))) {
      error = tool + " failed: " + response.dump().substr(0, 400);
    }
  }
  std::sort(ms.begin(), ms.end());
  return percentile(ms, 50);
}

// Repeated calls of the heavier tools on one server: the median of 20
// `ostrel_dead_code` calls, of a one-hop composed query that asks for the
// callers of a symbol beside `ostrel_callers` of the same symbol at depth 1
// (query_over_callers: their ratio, the goal at most 2), and of
// `ostrel_impact` of it.
void BM_RepeatedTools(benchmark::State& state) {
  const std::string checkout = shared_fixture().checkout.path().string();
  const std::string symbol = path_of(3, 4) + "::" + function_of(3, 4, 1);
  const Json one_hop = {{"query",
                         {{"select", {{"from", "symbol"}, {"symbol", symbol}}},
                          {"traverse", {{"edges", {"calls"}}, {"direction", "in"}, {"max_hops", 1}, {"include_seed", false}}}}}};
  for (auto _ : state) {
    ostrel::testing::McpChild server({server_bin(), "--project-path", checkout});
    std::string error;
    const double dead_code = repeated_median_ms(server, "ostrel_dead_code", Json::object(), error);
    const double callers = repeated_median_ms(server, "ostrel_callers", {{"symbol", symbol}, {"depth", 1}}, error);
    const double query = repeated_median_ms(server, "ostrel_query", one_hop, error);
    const double impact = repeated_median_ms(server, "ostrel_impact", {{"symbol", symbol}}, error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["dead_code_ms"] = dead_code;
    state.counters["callers_ms"] = callers;
    state.counters["query_one_hop_ms"] = query;
    state.counters["query_over_callers"] = query / callers;
    state.counters["impact_ms"] = impact;
    state.counters["load"] = load_average();
  }
}

BENCHMARK(BM_RepeatedTools)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

constexpr int kHeavyCalls = 30;

// The resident set of a process in MB (VmRSS of /proc/<pid>/status).
double resident_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// Every node of the graph but those under a few path fragments, the most
// rows one answer carries, each with its security column.
Json heavy_query() {
  return {{"query",
           {{"select", {{"from", "all"}}},
            {"filter", {{"exclude_path_contains", {"/vendor/", "_test.go", "/testdata/", "pkg33/"}}}},
            {"limit", 2000}}}};
}

void BM_RepeatedHeavyQuery(benchmark::State& state) {
  const std::string checkout = shared_fixture().checkout.path().string();
  for (auto _ : state) {
    ostrel::testing::McpChild server({server_bin(), "--project-path", checkout});
    std::vector<double> rss;
    std::vector<double> ms;
    for (int i = 0; i < kHeavyCalls; ++i) {
      const auto start = Clock::now();
      const Json response = server.call("ostrel_query", heavy_query());
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!response.contains("result") || response["result"].value("isError", false)) {
        state.SkipWithError(("ostrel_query failed: " + response.dump().substr(0, 400)).c_str());
        return;
      }
      rss.push_back(resident_mb(server.pid()));
    }
    std::string series;
    for (const double mb : rss) series += " " + std::to_string(static_cast<int>(mb + 0.5));
    std::fprintf(stderr, "resident MB after each of %d calls:%s\n", kHeavyCalls, series.c_str());
    state.counters["rss_first_mb"] = rss.front();
    state.counters["rss_last_mb"] = rss.back();
    state.counters["rss_max_mb"] = *std::max_element(rss.begin(), rss.end());
    state.counters["rss_growth_mb"] = rss.back() - rss.front();
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = percentile(ms, 50);
    state.counters["max_ms"] = ms.back();
    state.counters["load"] = load_average();
  }
}

BENCHMARK(BM_RepeatedHeavyQuery)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
