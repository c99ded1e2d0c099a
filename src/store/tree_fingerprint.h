// What a working-tree currency answer depends on, as stat data: the graph
// file, the git files that decide what `status` reports (HEAD, the reference
// it names, the packed references, the index, the configuration and exclude
// files), the checkout's ancestors and package manifest, and every directory
// and file of the indexed surface. Equal stat data taken later proves that the answer still
// holds, so a reader may answer from its last assessment without running git.
// While kernel watches on the directories of those paths report nothing, the
// stat data need not even be read again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "repo/config.h"
#include "store/directory_watch.h"
#include "store/working_tree.h"

namespace ostrel::working_tree {

// The stat data of one path (links followed for files, not for
// directories); `present` false when it could not be stat'ed.
struct StatData {
  bool present = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  // Hard links to the inode: a file of more than one can be written under
  // another name, in a directory no watch looks at.
  uint64_t links = 0;

  bool operator==(const StatData&) const = default;
};

struct FingerprintEntry {
  std::filesystem::path path;
  bool follow = true;  // stat (true) or lstat (false)
  StatData data;
};

struct Fingerprint {
  std::vector<FingerprintEntry> entries;
  // Modification times from here on are too recent to trust.
  int64_t racy_from_ns = 0;
  // False when some entry was modified too close to the moment the
  // fingerprint was taken (git's "racily clean" rule): a later change in
  // the same clock tick could leave its stat data unchanged.
  bool trusted = true;

  // Whether every entry still has the same stat data.
  bool still_holds() const;
  // Records the stat data of `path` now.
  void add(std::filesystem::path path, bool follow);
};

// A fingerprint begun now, with the graph file's stat data. Entries whose
// modification time is not strictly older than the whole second in which
// it is begun make it untrusted (whole seconds, because some file systems
// keep no more).
Fingerprint begin_fingerprint(const std::filesystem::path& graph);

// Adds what an assessment of `checkout` reads besides the graph: the git
// files, the checkout's ancestors, its package manifest, the surface's
// directories and candidate files, and the files of `indexed` (the graph's inventory; null when it
// could not be read). Take it before assessing: a change made meanwhile
// then shows in the next fingerprint.
void add_checkout(Fingerprint& fingerprint, const std::filesystem::path& checkout, const Inventory* indexed,
                  const OstrelConfig& config);

class CurrencyMemo;

namespace detail {
// How a memo answered so far.
struct MemoCounts {
  uint64_t watch_reuses = 0;  // reused on the watches' word alone
  uint64_t stat_reuses = 0;   // reused after reading the stat data
  uint64_t assessments = 0;   // assessed anew
};
MemoCounts memo_counts(const CurrencyMemo& memo);
}  // namespace detail

// What the watches on a fingerprint's directories cannot vouch for.
struct WatchPlan {
  std::map<std::filesystem::path, DirectoryInterest> directories;
  // Regular files (no links) watched on their own inode: a hard link made
  // later in a directory no watch looks at changes the inode's link count,
  // which only the inode's own watch reports.
  std::vector<std::filesystem::path> files;
  // Entries stat'ed on every check all the same: links followed to a target
  // that may lie outside every watched directory, and files of more than
  // one hard link, which can be written under a name no watch looks at.
  std::vector<size_t> restat;

  // The kernel watches the plan sets.
  size_t watches() const { return directories.size() + files.size(); }
};

// The most kernel watches one memo sets: TARVIK_OSTREL_MAX_WATCHES when it
// is a number, else 16,384; never more than an eighth of the user's limit
// (fs.inotify.max_user_watches), so that several servers leave watches for
// the user's other programs. Beyond it the stat data is read on every check.
size_t watch_budget();

// The directories whose watches report every change to the stat data of
// `fingerprint`: each entry's directory (or, for an absent one, its nearest
// present ancestor) with the entry's name, and every directory entry itself
// for any entry made or removed in it. None when some directory is reached
// through a link (a watch would follow the link as it is now).
std::optional<WatchPlan> plan_watches(const Fingerprint& fingerprint);

// The last currency assessment of one checkout, reused while its
// fingerprint holds: without reading stat data while the kernel watches on
// its directories report nothing, by its stat data when they cannot be set
// or have reported something. Safe to share between threads.
class CurrencyMemo {
 public:
  // The answer `assess(graph, checkout, config)` would give now. One memo
  // serves one configuration.
  Currency assess(const std::filesystem::path& graph, const std::filesystem::path& checkout,
                  const OstrelConfig& config);

 private:
  friend detail::MemoCounts detail::memo_counts(const CurrencyMemo& memo);

  struct Entry {
    std::filesystem::path graph;
    std::filesystem::path checkout;
    std::shared_ptr<const Fingerprint> fingerprint;
    Currency answer;
    std::shared_ptr<DirectoryWatch> watch;  // null: checked by stat data alone
    std::vector<size_t> restat;             // entries the watch cannot vouch for
    bool unwatchable = false;               // a watch could not be set: not tried again
  };

  // Whether the entry's watch vouches that its fingerprint still holds.
  static bool watch_vouches(const Entry& entry);
  // Sets watches on the entry's directories; then, when its fingerprint
  // still holds, the entry's answer holds until they report a change.
  // Answers whether the fingerprint held.
  static bool arm(Entry& entry);
  // A fresh assessment, kept when it can be trusted.
  Currency assess_anew(const std::filesystem::path& graph, const std::filesystem::path& checkout,
                       const OstrelConfig& config);
  void keep(std::shared_ptr<const Entry> entry);

  std::mutex mutex_;
  std::shared_ptr<const Entry> last_;  // replaced whole, never changed in place
  std::atomic<uint64_t> watch_reuses_{0};
  std::atomic<uint64_t> stat_reuses_{0};
  std::atomic<uint64_t> assessments_{0};
};

}  // namespace ostrel::working_tree
