// A fixed set of threads running posted jobs in order of posting. A job that
// throws never takes a thread down: `run_guarded` turns the throw into a
// one-line description of the failure for the caller to report.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

class ThreadPool {
 public:
  explicit ThreadPool(size_t threads);
  // Runs every job already posted, then joins the threads.
  ~ThreadPool();
  // The same as the destructor, earlier: later posts are dropped. Idempotent.
  void join();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. Jobs posted after joining began are dropped.
  void post(std::function<void()> job);

  size_t size() const { return threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs `job`; when it throws, returns the description of the failure
// ("job panicked: <what>") instead of letting the exception escape.
std::optional<std::string> run_guarded(const std::function<void()>& job);

}  // namespace ostrel
