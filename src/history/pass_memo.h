// Results computed from one kept mining pass and one opened graph, kept so
// that a repeated question is not worked out again. An entry holds its
// pass's identity weakly: once the server's log cache drops the pass (a new
// HEAD, configuration or window start that changed the commits, or
// eviction), no call can name that identity again and the entry is dead.
// The memo itself lives with the graph's read-only connection
// (sqlite::Connection::derived), so a rebuilt or replaced graph file, which
// is opened anew, starts with an empty one.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "history/mining.h"

namespace ostrel::history {

// A thread-safe, least-recently-used list of at most `capacity` results,
// each under (the pass it was computed from, a key naming the question).
// A result computed with no pass (history not asked for) is kept under a
// null pass and found only by a lookup with none.
class PassMemo {
 public:
  explicit PassMemo(size_t capacity) : capacity_(capacity) {}

  // The result kept for `pass` and `key`, now the most recently used; null
  // when absent, or when `pass` is present but carries no identity.
  template <class T>
  std::shared_ptr<const T> find(const Mined* pass, const std::string& key) const {
    return std::static_pointer_cast<const T>(find_any(pass, key));
  }
  // Keeps `value` for `pass` and `key`, dropping dead entries and then the
  // least recently used beyond the capacity. Nothing is kept for a pass
  // without an identity (one the log cache does not hold).
  void put(const Mined* pass, std::string key, std::shared_ptr<const void> value) const;
  // The number of entries kept, dead ones included (test seam).
  size_t size() const;

 private:
  struct Entry {
    bool has_pass = false;
    std::weak_ptr<const void> pass;
    std::string key;
    std::shared_ptr<const void> value;
  };

  std::shared_ptr<const void> find_any(const Mined* pass, const std::string& key) const;
  static bool names(const Entry& entry, const Mined* pass, const std::string& key);

  size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::list<Entry> entries_;  // most recently used first
};

}  // namespace ostrel::history
