#include "store/root_memo.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"

namespace ostrel::root_memo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "ostrel root commits 1";
constexpr uint64_t kMaxFileBytes = 1u << 20;

bool is_commit_id(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Commit ids joined by ",", at least one.
bool is_commit_list(std::string_view s) {
  while (true) {
    const size_t comma = s.find(',');
    if (!is_commit_id(s.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

std::optional<Record> parse_line(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view head = line.substr(0, space);
  const std::string_view roots = line.substr(space + 1);
  if (!is_commit_id(head) || !is_commit_list(roots)) return std::nullopt;
  return Record{std::string(head), std::string(roots)};
}

std::vector<Record> read_records(const fs::path& file) {
  const auto text = read_regular_file(file, kMaxFileBytes);
  if (!text) return {};
  return parse(*text).value_or(std::vector<Record>{});
}

// Writes `text` to `file` through a temporary file (named by process and a
// per-process count, so concurrent writers never share one) renamed over it.
// When a step fails the temporary file is removed, `file` stays as it was
// and the answer is false.
bool replace_file(const fs::path& file, const std::string& text) {
  static std::atomic<uint64_t> written{0};
  const fs::path temporary =
      file.parent_path() / (file.filename().string() + "." + std::to_string(::getpid()) + "-" +
                            std::to_string(written.fetch_add(1, std::memory_order_relaxed)) + ".part");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) {
      std::error_code ec;
      fs::rename(temporary, file, ec);
      if (!ec) return true;
    }
  }
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return false;
}

std::atomic<int64_t> lock_wait_override_ms{-1};

std::chrono::milliseconds lock_wait() {
  const int64_t ms = lock_wait_override_ms.load(std::memory_order_relaxed);
  return ms < 0 ? kLockWait : std::chrono::milliseconds(ms);
}

// What tells that a writer finished with the memo since the last look: its
// file's inode and modification time (each writer renames a new file into
// place); zeros when there is no file.
std::pair<ino_t, int64_t> memo_written(const fs::path& memo) {
  struct stat st {};
  if (::stat(memo.c_str(), &st) != 0) return {0, 0};
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Takes the exclusive flock of `fd`, trying again while another holder
// keeps it (flock has no time limit of its own). Writers that come and go
// (each one writes `memo`) are waited for, as long as one finishes every
// `wait` and for at most kLockWaitTotal in all; a holder that writes
// nothing for `wait` is given up on. The answer: taken (0), or the errno
// of the last try (EWOULDBLOCK: still held by another).
int lock_within(int fd, const fs::path& memo, std::chrono::milliseconds wait) {
  const auto start = std::chrono::steady_clock::now();
  auto idle_until = start + wait;
  auto last_written = memo_written(memo);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const auto now = std::chrono::steady_clock::now();
    if (const auto written = memo_written(memo); written != last_written) {
      last_written = written;
      idle_until = now + wait;
    }
    const auto deadline = std::min(idle_until, start + kLockWaitTotal);
    if (now >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// The store's memo lock, held from construction to destruction: an
// exclusive flock of "root-commits.lock" in the store directory (never a
// link), waited for as lock_within says. Read, merge and rename run under
// it, so two writers never each rename a file that lacks the other's
// record.
class MemoLock {
 public:
  explicit MemoLock(const fs::path& dir) {
    const fs::path file = dir / (std::string(kFileName) + ".lock");
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return;
    const int taken = lock_within(fd_, dir / kFileName, lock_wait());
    if (taken != 0) {
      busy_ = taken == EWOULDBLOCK;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~MemoLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  MemoLock(const MemoLock&) = delete;
  MemoLock& operator=(const MemoLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Not held because another holder kept it past the wait.
  bool busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
};

// `fresh` (newest first) in front of `kept`, each HEAD once, at most
// kMaxRecords.
std::vector<Record> merged(const std::vector<Record>& fresh, std::vector<Record> kept) {
  std::vector<Record> out;
  for (const Record& r : fresh) {
    if (std::none_of(out.begin(), out.end(), [&](const Record& o) { return o.first == r.first; })) out.push_back(r);
  }
  std::erase_if(kept, [&](const Record& k) {
    return std::any_of(out.begin(), out.end(), [&](const Record& o) { return o.first == k.first; });
  });
  out.insert(out.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  if (out.size() > kMaxRecords) out.resize(kMaxRecords);
  return out;
}

bool is_record(const Record& r) { return is_commit_id(r.first) && is_commit_list(r.second); }

}  // namespace

std::optional<std::vector<Record>> parse(std::string_view text) {
  if (!text.starts_with(kHeader) || text.size() == kHeader.size() || text[kHeader.size()] != '\n') return std::nullopt;
  text.remove_prefix(kHeader.size() + 1);
  std::vector<Record> records;
  std::set<std::string, std::less<>> heads;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends with a newline
    auto record = parse_line(text.substr(0, end));
    if (!record || !heads.insert(record->first).second || records.size() == kMaxRecords) return std::nullopt;
    records.push_back(std::move(*record));
    text.remove_prefix(end + 1);
  }
  return records;
}

std::string render(const std::vector<Record>& records) {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [head, roots] : records) text += head + " " + roots + "\n";
  return text;
}

std::optional<std::string> StoreMemo::recall(std::string_view head) const {
  for (auto& [recorded, roots] : read_records(dir_ / kFileName)) {
    if (recorded == head) return std::move(roots);
  }
  return std::nullopt;
}

void StoreMemo::record(std::string_view head, std::string_view roots) const {
  // Best effort, as the interface states: a record that could not be
  // written only means the history is walked again next time.
  if (record_all({Record{std::string(head), std::string(roots)}}) != Recorded::Done) return;
}

Recorded StoreMemo::record_all(const std::vector<Record>& records) const {
  if (access_ == Access::ReadOnly || records.empty()) return Recorded::Done;
  if (!std::all_of(records.begin(), records.end(), is_record)) return Recorded::Failed;
  std::error_code ec;
  if (!fs::is_directory(dir_, ec)) return Recorded::Done;
  const MemoLock lock(dir_);
  if (!lock.held()) return lock.busy() ? Recorded::LockBusy : Recorded::Failed;
  const fs::path file = dir_ / kFileName;
  return replace_file(file, render(merged(records, read_records(file)))) ? Recorded::Done : Recorded::Failed;
}

std::optional<std::string> DeferredMemo::recall(std::string_view head) const {
  for (const auto& [recorded, roots] : pending_) {
    if (recorded == head) return roots;
  }
  return store_.recall(head);
}

void DeferredMemo::record(std::string_view head, std::string_view roots) const {
  pending_.insert(pending_.begin(), Record{std::string(head), std::string(roots)});
}

Recorded DeferredMemo::flush() {
  const Recorded written = store_.record_all(pending_);
  pending_.clear();
  return written;
}

std::optional<std::string> ConfirmedMemo::confirmed(std::string_view head) const {
  std::lock_guard lock(mutex_);
  for (const auto& [kept, roots] : confirmed_) {
    if (kept == head) return roots;
  }
  return std::nullopt;
}

void ConfirmedMemo::confirm(std::string_view head, std::string_view roots) const {
  std::lock_guard lock(mutex_);
  std::erase_if(confirmed_, [&](const Record& r) { return r.first == head; });
  confirmed_.insert(confirmed_.begin(), Record{std::string(head), std::string(roots)});
  if (confirmed_.size() > kKept) confirmed_.pop_back();
}

namespace detail {

void set_lock_wait(std::optional<std::chrono::milliseconds> wait) {
  lock_wait_override_ms.store(wait ? wait->count() : -1, std::memory_order_relaxed);
}

}  // namespace detail

}  // namespace ostrel::root_memo
