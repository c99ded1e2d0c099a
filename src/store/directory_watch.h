// Kernel notice of changes to a set of directories (inotify), so that a
// reader learns that something changed instead of re-reading stat data.
// Each watched directory names what matters in it: any entry made, removed
// or renamed (its own stat data would change), and the changes to some
// entries by name. A watch that can no longer vouch for quiet (an event
// that matters, a lost queue, a watch the kernel dropped) stays dirty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ostrel::working_tree {

// What matters in one watched directory.
struct DirectoryInterest {
  // Any entry made, removed or renamed in it matters.
  bool any_entry = false;
  // Entries whose every change (contents, attributes, presence) matters.
  std::set<std::string> names;

  // Adds what `other` names.
  void merge(const DirectoryInterest& other);
  // Whether an event of `mask` on the entry `name` ("" for the directory
  // itself) matters.
  bool matters(uint32_t mask, const std::string& name) const;
};

// One inotify instance with its watches; closed with the object. Safe to
// share between threads.
class DirectoryWatch {
 public:
  // A new instance with no watch; `usable()` false when the kernel gave none.
  DirectoryWatch();
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Whether the instance exists.
  bool usable() const { return fd_ >= 0; }
  // Watches the directory `dir` (not followed when it is a link) for what
  // `interest` names. False when the watch could not be set (no such
  // directory, the per-user limit reached, no instance) or could miss a
  // change (a network or user-space file system): the caller cannot rely
  // on this object then.
  bool add(const std::filesystem::path& dir, const DirectoryInterest& interest);
  // Watches the regular file `file` itself (not followed when it is a
  // link): any change to its contents or attributes, its link count
  // included, matters, whichever name it was made through. False as for
  // `add`.
  bool add_file(const std::filesystem::path& file);
  // Whether nothing that matters happened since the watches were set: reads
  // the queued events without waiting. Once false, false for good.
  bool quiet();

 private:
  // Reads what is queued; sets `dirty_` on an event that matters.
  void drain();

  int fd_ = -1;
  std::mutex mutex_;
  bool dirty_ = false;
  std::map<int, DirectoryInterest> by_watch_;  // by watch descriptor
};

namespace detail {
// A fault forced on every DirectoryWatch, for tests of the fallback.
enum class WatchFault {
  None,
  AddFails,  // `add` fails as when the per-user limit is reached
  Overflow,  // `quiet` sees a lost queue
};
// Sets the fault in force from now on (None by default).
void set_watch_fault(WatchFault fault);
}  // namespace detail

}  // namespace ostrel::working_tree
