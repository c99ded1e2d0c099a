/*
 * Worker threads share one queue guarded by mutex_: `post` adds at the back, `work` takes from the
 * front, and `join` sets stopping_, which refuses new jobs but lets the workers drain the queue
 * before they return.
 */
#include "util/thread_pool.h"

#include <exception>

namespace ostrel {

ThreadPool::ThreadPool(size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() { join(); }

void ThreadPool::join() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker about to sleep cannot miss the change.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      // Taken out under the lock but run after its release, so jobs overlap and may themselves
      // call `post`.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job is expected to guard itself; this keeps a careless one from
    // ending the process.
    run_guarded(job);
  }
}

std::optional<std::string> run_guarded(const std::function<void()>& job) {
  try {
    job();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string("job panicked: ") + e.what();
  } catch (...) {
    return std::string("job panicked with a non-standard exception");
  }
}

}  // namespace ostrel
