// Whole MCP tool calls in process against a generated graph in a scratch
// store, with and without a git checkout of the indexed files bound.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server.h"
#include "util/json.h"

namespace ostrel::bench {

// The path and the text of the checkout's nth file.
using CheckoutFile = std::function<std::pair<std::string, std::string>(int)>;

// Writes `files` files into `dir` and commits them to a new git repository
// there, for the currency judgement. Throws when git fails.
void make_checkout(const std::filesystem::path& dir, int files, const CheckoutFile& file);

// The store, the checkout and the servers, made once for every benchmark of
// a program: `generate` writes the graph file it is given, `checkout` fills
// the folder it is given. Points TARVIK_OSTREL_DIR at the scratch store.
class ToolWorld {
 public:
  ToolWorld(std::string_view name, const std::function<void(const std::filesystem::path&)>& generate,
            const std::function<void(const std::filesystem::path&)>& checkout);
  ~ToolWorld();
  ToolWorld(const ToolWorld&) = delete;
  ToolWorld& operator=(const ToolWorld&) = delete;

  // One whole tool call, bound to the checkout or addressed by key alone;
  // the answer's text. Throws when it is refused.
  std::string call(bool with_checkout, std::string_view tool, const Json& args) const;
  // Replaces the graph file by a copy of itself renamed into place, as a
  // rebuild does, dated an hour back (as a graph built a while ago): the
  // next call reads it as a new file.
  void rebuild_graph() const;

 private:
  std::filesystem::path root_;
  std::unique_ptr<mcp::Runtime> runtime_;
  std::unique_ptr<mcp::OstrelMcpServer> bound_;    // to the checkout
  std::unique_ptr<mcp::OstrelMcpServer> unbound_;  // addressed by key alone
};

// Runs the calls of `tool` with the arguments `make_args(i)` of the ith
// call, timing each; argument 0 of the benchmark says whether the call is
// bound to the checkout. Reports the median and 90th percentile in ms and
// the mean answer size. `before` runs untimed before each call.
template <class MakeArgs, class Before = void (*)()>
void time_calls(benchmark::State& state, const ToolWorld& world, std::string_view tool, MakeArgs make_args,
                Before before = [] {}) {
  std::vector<double> ms;
  size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    before();
    const Json args = make_args(i++);
    const auto start = std::chrono::steady_clock::now();
    const std::string text = world.call(state.range(0) == 1, tool, args);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    bytes += text.size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(ms.size());
}

}  // namespace ostrel::bench
