// The store's memo of root commits: one small file, "root-commits", beside
// the graphs, mapping HEAD commit ids to their root commits, so that a
// checkout's identity is derived without walking its history once its HEAD
// commit has been seen. Only a cache: a missing, unreadable or malformed
// file is ignored and the history is walked as before.
#pragma once

#include <cstddef>
#include <filesystem>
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

// The memo file of the store directory `dir`. Recording (ReadWrite only)
// writes a temporary file beside it and renames it into place; it writes
// nothing when `dir` does not exist (the store is created by a build, not by
// its identity).
class StoreMemo final : public RootCommitMemo {
 public:
  StoreMemo(std::filesystem::path dir, Access access) : dir_(std::move(dir)), access_(access) {}

  std::optional<std::string> recall(std::string_view head) const override;
  void record(std::string_view head, std::string_view roots) const override;

 private:
  std::filesystem::path dir_;
  Access access_;
};

// The records of a memo file's text, newest first; none when any part of it
// is malformed (wrong first line, a line not "<commit> <commit>[,<commit>...]"
// in lower-case hex, a commit twice, or more than kMaxRecords records).
std::optional<std::vector<Record>> parse(std::string_view text);

// The file's text for `records` (in their order).
std::string render(const std::vector<Record>& records);

}  // namespace ostrel::root_memo
