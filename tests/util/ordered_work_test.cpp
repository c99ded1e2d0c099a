#include "util/ordered_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// The per-thread state of these runs: none needed.
struct NoState {};

struct Taken {
  std::vector<size_t> consumed;
  std::vector<std::string> results;
  size_t most_waiting = 0;  // produced, not yet consumed
};

// Produces "item <i>" for `count` items on `workers` threads with a window
// of `window`, tracking how many results waited at once.
Taken run(size_t count, size_t workers, size_t window) {
  Taken out;
  std::atomic<size_t> produced = 0;
  for_each_in_order<NoState>(
      count, workers, window,
      [&](NoState&, size_t i) {
        ++produced;
        return "item " + std::to_string(i);
      },
      [&](size_t i, std::string result) {
        out.most_waiting = std::max(out.most_waiting, produced.load() - out.consumed.size());
        out.consumed.push_back(i);
        out.results.push_back(std::move(result));
      });
  return out;
}

TEST(OrderedWork, ResultsAreTakenInOrderWithinTheWindowWhateverTheThreads) {
  struct Case {
    size_t count, workers, window;
  };
  for (const Case& c : std::vector<Case>{{0, 4, 4}, {1, 4, 4}, {200, 1, 4}, {200, 4, 2}, {200, 8, 32}, {3, 8, 1}}) {
    const Taken out = run(c.count, c.workers, c.window);
    ASSERT_EQ(out.consumed.size(), c.count) << c.workers;
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(out.consumed[i], i);
      EXPECT_EQ(out.results[i], "item " + std::to_string(i));
    }
    // With one worker each item is consumed before the next is produced;
    // else the one consumed and at most a window of others.
    EXPECT_LE(out.most_waiting, c.workers <= 1 ? 1 : c.window + 1) << c.count << " " << c.workers;
  }
}

TEST(OrderedWork, AThrowingItemReachesTheCallerAfterTheItemsBeforeIt) {
  for (size_t workers : {1, 4}) {
    std::vector<size_t> consumed;
    EXPECT_THROW(for_each_in_order<NoState>(
                     50, workers, 8,
                     [](NoState&, size_t i) {
                       if (i == 17) throw std::runtime_error("bad item");
                       return i;
                     },
                     [&](size_t, size_t i) { consumed.push_back(i); }),
                 std::runtime_error);
    ASSERT_EQ(consumed.size(), 17u) << workers;
    EXPECT_EQ(consumed.back(), 16u);
  }
}

TEST(OrderedWork, AThrowingConsumerStopsTheWorkers) {
  std::atomic<size_t> produced = 0;
  EXPECT_THROW(for_each_in_order<NoState>(
                   10000, 4, 8, [&](NoState&, size_t i) { return ++produced, i; },
                   [](size_t i, size_t) {
                     if (i == 3) throw std::logic_error("stop");
                   }),
               std::logic_error);
  // The window held the rest back: the items up to the failing one and one
  // window beyond it.
  EXPECT_LE(produced.load(), 3 + 1 + 8u);
}

}  // namespace
}  // namespace ostrel
