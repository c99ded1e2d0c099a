// The server's memory of mined history. Reading a long history costs a
// second or more per call while the answer only changes with the
// repository, so the server keeps what it mined for its whole life: keyed
// exactly by everything that decides what `git log` prints (the checkout,
// the arguments, the HEAD commit, the shallow boundary, the configuration
// files git reads and the work tree's .mailmap), bounded by total bytes
// with the least recently used entries dropped first, and never written to
// disk. Where something that decides the output cannot be keyed (included
// configuration files, a mailmap named by configuration, grafts, replace
// references), nothing is kept and git runs every time.
//
// A log read with a time window starts at "now" less the window, so the
// start moves with every second. A kept log read from an earlier start T0
// still answers for a later start T1 exactly when the history walk met no
// commit dated in [T0, T1): the walk then visits and prints the same
// commits. The first time a kept log is asked for a later start, one
// `git rev-list` lists the commit times of the walk from T0 (merges and
// commits the log leaves out included) and the oldest is kept with the
// log: every later start up to it is answered from memory, with no git
// run, and the first start past it reads the log again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "history/log_parser.h"
#include "history/mining.h"

namespace ostrel::history {

// What the cache keeps: a whole mining pass or one parsed log.
using LogValue = std::variant<Mined, std::vector<RawCommit>>;

// What decides `git log` output in a checkout besides its directory and arguments.
struct LogInputs {
  std::string head;    // the HEAD commit id
  std::string digest;  // of the shallow boundary, configuration files and .mailmap
};

// The inputs of the checkout at `root`; none when one of them cannot be
// keyed exactly or read (see the file comment), or HEAD is no commit.
std::optional<LogInputs> log_inputs(const std::filesystem::path& root);

// A thread-safe map from exact keys to kept logs, least recently used
// dropped first once the total of the entries' byte estimates exceeds the
// capacity. Capacity 0 keeps nothing.
class LogCache {
 public:
  struct Entry {
    std::optional<int64_t> since;  // the window start the log was read with
    std::shared_ptr<const LogValue> value;
    size_t bytes = 0;
    // The oldest commit time at or after `since` among the commits the
    // walk from `since` meets (INT64_MAX when it meets none), once worked
    // out: the log answers for every window start from `since` up to it.
    std::optional<int64_t> floor;
  };

  explicit LogCache(size_t capacity = 0) : capacity_(capacity) {}

  // A new bound; entries beyond it are dropped at once (all of them at 0).
  void set_capacity(size_t bytes);
  bool enabled() const;
  // The entry of `key`, now the most recently used; none when absent.
  std::optional<Entry> find(const std::string& key);
  // Keeps `entry` under `key` (replacing what was there); an entry larger
  // than the capacity is not kept.
  void put(const std::string& key, Entry entry);
  // The total byte estimate of the entries kept.
  size_t bytes() const;

 private:
  void shrink_to(size_t bytes);  // caller holds mutex_

  mutable std::mutex mutex_;
  size_t capacity_;
  size_t bytes_ = 0;
  std::list<std::pair<std::string, Entry>> order_;  // most recently used first
  std::map<std::string, std::list<std::pair<std::string, Entry>>::iterator, std::less<>> index_;
};

// The server's bound on kept history: a 20,000-commit pass of a large
// repository takes some tens of megabytes.
inline constexpr size_t kServerLogCacheBytes = size_t{256} << 20;

// The process's cache, shared by every history analysis and the code map;
// off until the server sets a capacity.
LogCache& process_log_cache();

// The bytes a kept value takes, roughly (strings, vectors and map nodes).
size_t estimated_bytes(const LogValue& value);

// A prepared lookup of one log in the process cache.
struct LogLookup {
  std::filesystem::path root;
  std::string key;
  LogInputs inputs;
  std::optional<int64_t> since;
};

// The lookup of the log `what` names (its kind and arguments without the
// window start) in `root` read from `since`; none when the cache is off or
// the checkout's inputs cannot be keyed.
std::optional<LogLookup> prepare_lookup(const std::filesystem::path& root, std::string_view what,
                                        std::optional<int64_t> since);

// What the cache holds for a lookup.
struct Recalled {
  // The kept value that answers the lookup exactly (see the file comment);
  // null when none does.
  std::shared_ptr<const LogValue> value;
  // Its walk's oldest commit time at or after the window start it was read
  // with (Entry::floor), when that was worked out.
  std::optional<int64_t> floor;
};

// The kept value that answers `lookup`. A value kept from an earlier window
// start is re-kept under this one, with its floor.
Recalled recall(const LogLookup& lookup);

// Keeps `value` for `lookup` unless the checkout's inputs changed while it
// was read (then what was read may belong to neither state).
void keep(const LogLookup& lookup, LogValue value);

// The arguments of a log run without its window start, one per line: the
// part of a cache key that names the run.
std::string args_key(const std::vector<std::string>& args);

}  // namespace ostrel::history
