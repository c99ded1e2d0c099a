// Throughput of the answer writer: every tool answer passes through it.
#include <benchmark/benchmark.h>

#include "util/json.h"

namespace {

ostrel::Json sample_answer(int rows) {
  // Starting from an explicit array makes zero rows give an empty list, not null.
  ostrel::Json callers = ostrel::Json::array();
  for (int i = 0; i < rows; ++i) {
    // File names repeat every 50 rows: rows 3 and 53 both name src/module_3.rs.
    callers.push_back({{"name", "caller_" + std::to_string(i)},
                       {"file", "src/module_" + std::to_string(i % 50) + ".rs"},
                       {"line", i},
                       {"confidence", 0.949999988079071},
                       {"direct", i % 2 == 0}});
  }
  return {{"symbol", "parse"}, {"count", rows}, {"callers", callers}};
}

void BM_WriteAnswer(benchmark::State& state) {
  // Built before the loop, so only the writing is timed.
  const auto answer = sample_answer(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = ostrel::json::write(answer);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  // The library wants the total over all iterations, hence the running sum.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteAnswer)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
