/*
 * Tests that a thread pool finishes its queued jobs before it joins and survives jobs that throw.
 */
#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace ostrel {
namespace {

TEST(ThreadPool, RunsEveryPostedJobBeforeJoining) {
  std::atomic<int> done = 0;
  {
    // The pool's destructor joins at the end of this block, so done is final when it is checked.
    ThreadPool pool(3);
    for (int i = 0; i < 100; ++i) pool.post([&] { ++done; });
  }
  EXPECT_EQ(done, 100);
}

TEST(ThreadPool, AThrowingJobIsDescribedNotFatal) {
  EXPECT_EQ(run_guarded([] {}), std::nullopt);
  EXPECT_EQ(run_guarded([] { throw std::runtime_error("boom"); }), "job panicked: boom");
  EXPECT_EQ(run_guarded([] { throw 7; }), "job panicked with a non-standard exception");

  std::atomic<int> done = 0;
  // With a single worker, the second job runs only if that thread outlives the first one's
  // exception.
  ThreadPool pool(1);
  pool.post([] { throw std::runtime_error("careless"); });
  pool.post([&] { ++done; });
  pool.join();
  EXPECT_EQ(done, 1);
  pool.post([&] { ++done; });  // after joining: dropped
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace ostrel
