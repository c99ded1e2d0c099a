// Numbered work shared between threads whose results are taken in number
// order: the work of each item runs on any thread, what follows it runs on
// the caller's thread, item after item, so the outcome does not depend on the
// number of threads.
#pragma once

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

namespace detail {

// Items [0, count) produced on worker threads, each by the first worker
// free with that worker's own State, and handed out in order. A worker claims item i only once item
// i - window has been taken, so at most `window` results wait at a time.
// Destruction stops and joins the workers.
template <class T, class State, class Produce>
class OrderedWork {
 public:
  OrderedWork(size_t count, size_t workers, size_t window, Produce& produce)
      : count_(count), produce_(produce), slots_(std::max<size_t>(window, 1)) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;
  ~OrderedWork() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    space_.notify_all();
    threads_.clear();  // joins
  }

  // The result of item `index`, waiting for it; asked for in order, each
  // once. A produce that threw throws again here.
  T next(size_t index) {
    assert(index == taken_);
    Slot slot;
    {
      std::unique_lock lock(mutex_);
      Slot& waited = slots_[index % slots_.size()];
      ready_.wait(lock, [&] { return waited.ready; });
      slot = std::exchange(waited, Slot{});
      ++taken_;
    }
    space_.notify_one();
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    return std::move(*slot.value);
  }

 private:
  struct Slot {
    bool ready = false;
    std::optional<T> value;
    std::exception_ptr thrown;  // set instead of `value` when produce threw
  };

  // The next item to produce, or nothing when all are claimed or the work stops.
  std::optional<size_t> claim() {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return stopping_ || claimed_ >= count_ || claimed_ < taken_ + slots_.size(); });
    if (stopping_ || claimed_ >= count_) return std::nullopt;
    return claimed_++;
  }

  void work() {
    State state{};
    while (auto index = claim()) {
      Slot slot;
      try {
        slot.value.emplace(produce_(state, *index));
      } catch (...) {
        slot.thrown = std::current_exception();
      }
      slot.ready = true;
      {
        std::lock_guard lock(mutex_);
        slots_[*index % slots_.size()] = std::move(slot);
      }
      ready_.notify_one();
    }
  }

  const size_t count_;
  Produce& produce_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot was filled
  std::condition_variable space_;  // a slot was taken, or the work stops
  // Result of item i at i % size.
  std::vector<Slot> slots_;
  size_t claimed_ = 0;
  size_t taken_ = 0;
  bool stopping_ = false;
  // Last member: the threads end before the state they use goes.
  std::vector<std::jthread> threads_;
};

}  // namespace detail

// Calls produce(state, i) for every i in [0, count) and consume(i, result)
// on the caller's thread in order of i; `state` is a State of the thread
// that produces, made once per thread (a cache the items share). With
// `workers` <= 1 both run on the caller's thread, item after item; else
// produce runs on that many threads and at most `window` results wait to be
// consumed. An exception of
// produce(i) reaches the caller after the items before i were consumed; one
// of consume stops the workers and reaches the caller.
template <class State, class Produce, class Consume>
void for_each_in_order(size_t count, size_t workers, size_t window, Produce produce, Consume consume) {
  using T = std::invoke_result_t<Produce&, State&, size_t>;
  if (workers <= 1 || count <= 1) {
    State state{};
    for (size_t i = 0; i < count; ++i) consume(i, produce(state, i));
    return;
  }
  detail::OrderedWork<T, State, Produce> work(count, std::min(workers, count), window, produce);
  for (size_t i = 0; i < count; ++i) consume(i, work.next(i));
}

}  // namespace ostrel
