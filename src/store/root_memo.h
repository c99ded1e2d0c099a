// The store's memo of root commits: one small file, "root-commits", beside
// the graphs, mapping HEAD commit ids to their root commits, so that a
// checkout's identity is derived without walking its history once its HEAD
// commit has been seen. Only a cache: a missing, unreadable or malformed
// file is ignored and the history is walked as before.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repo/project_id.h"

namespace ostrel::root_memo {

// The memo file's name inside the store directory.
inline constexpr std::string_view kFileName = "root-commits";
// The most HEAD commits the file remembers; the oldest records go first.
inline constexpr size_t kMaxRecords = 256;

// One remembered HEAD commit and its root commits ("," between them).
using Record = std::pair<std::string, std::string>;

// Whether a memo may write the file: readers of the store never write it.
enum class Access { ReadOnly, ReadWrite };

// How long a writer waits for the memo lock that another process holds
// without writing the memo. Writing it takes a writer a moment; a lock
// held that long with nothing written is held by something stuck or
// hostile, and a build does not wait on it: the records are left unwritten
// (the next run walks the history again). Writers that come and go, each
// writing the memo, are waited for up to kLockWaitTotal in all.
inline constexpr std::chrono::milliseconds kLockWait{2000};
inline constexpr std::chrono::milliseconds kLockWaitTotal{60000};

// What recording came to.
enum class Recorded {
  Done,      // written, or nothing to write (a read-only memo, no store)
  Failed,    // the file could not be written
  LockBusy,  // another process held the memo lock past the wait (kLockWait)
};

// The memo file of the store directory `dir`. Recording (ReadWrite only)
// merges the record into the file under the store's memo lock (a file
// "root-commits.lock" beside it, held with flock, waited for as kLockWait
// says), writing a temporary file and renaming it into place, so
// concurrent writers keep each other's records and readers never see half
// a file. It writes nothing when `dir` does not exist (the store is
// created by a build, not by its identity).
class StoreMemo final : public RootCommitMemo {
 public:
  StoreMemo(std::filesystem::path dir, Access access) : dir_(std::move(dir)), access_(access) {}

  std::optional<std::string> recall(std::string_view head) const override;
  void record(std::string_view head, std::string_view roots) const override;
  // Records several at once (the first given is the newest). Nothing is
  // written for a read-only memo or a missing store directory, which is
  // Done.
  Recorded record_all(const std::vector<Record>& records) const;

 private:
  std::filesystem::path dir_;
  Access access_;
};

// A memo that reads the store's file but keeps what is recorded in memory
// until `flush`: whoever derives an identity before knowing whether the
// store will be kept (a build that may fail, a reuse that may be refused)
// records only once it does, and a store created meanwhile gets the record.
class DeferredMemo final : public RootCommitMemo {
 public:
  explicit DeferredMemo(std::filesystem::path dir) : store_(std::move(dir), Access::ReadWrite) {}

  std::optional<std::string> recall(std::string_view head) const override;
  void record(std::string_view head, std::string_view roots) const override;
  // Writes the pending records into the store's file and forgets them;
  // records not written are walked again by a later derivation.
  Recorded flush();

 private:
  StoreMemo store_;
  mutable std::vector<Record> pending_;  // newest first
};

// The store's memo read-only, and the root commits it has seen confirmed
// kept for its own life: a server keeps one with each opened graph, so a
// checkout's remembered roots are checked against the repository once per
// graph, not at every history call.
class ConfirmedMemo final : public RootCommitMemo {
 public:
  explicit ConfirmedMemo(std::filesystem::path dir) : store_(std::move(dir), Access::ReadOnly) {}

  std::optional<std::string> recall(std::string_view head) const override { return store_.recall(head); }
  void record(std::string_view, std::string_view) const override {}
  std::optional<std::string> confirmed(std::string_view head) const override;
  void confirm(std::string_view head, std::string_view roots) const override;

 private:
  // At most this many HEAD commits are kept (the oldest confirmed goes
  // first): one server follows one checkout through its commits.
  static constexpr size_t kKept = 64;
  StoreMemo store_;
  mutable std::mutex mutex_;
  mutable std::vector<Record> confirmed_;  // newest first
};

// The records of a memo file's text, newest first; none when any part of it
// is malformed (wrong first line, a line not "<commit> <commit>[,<commit>...]"
// in lower-case hex, a commit twice, or more than kMaxRecords records).
std::optional<std::vector<Record>> parse(std::string_view text);

// The file's text for `records` (in their order).
std::string render(const std::vector<Record>& records);

namespace detail {
// Replaces kLockWait for this process (test seam); none restores it.
void set_lock_wait(std::optional<std::chrono::milliseconds> wait);
}  // namespace detail

}  // namespace ostrel::root_memo
