#include "store/directory_watch.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ostrel::working_tree {

namespace {

// Every change that can alter the stat data of a directory or an entry.
constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_CLOSE_WRITE;
// Events that make or remove an entry of the directory.
constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Events after which the watch tells nothing more.
constexpr uint32_t kLostEvents = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// Whether `dir` lies on a file system of this machine's own, whose every
// change passes through this kernel. On network and user-space file
// systems another host or process can change files unseen by a watch.
bool on_local_file_system(const std::filesystem::path& dir) {
  struct statfs info {};
  if (::statfs(dir.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case 0x2FC12FC1UL:  // zfs, not named in the kernel's headers
      return true;
    default:
      return false;
  }
}

std::atomic<detail::WatchFault> g_fault{detail::WatchFault::None};

}  // namespace

void DirectoryInterest::merge(const DirectoryInterest& other) {
  any_entry = any_entry || other.any_entry;
  names.insert(other.names.begin(), other.names.end());
}

bool DirectoryInterest::matters(uint32_t mask, const std::string& name) const {
  if ((mask & kLostEvents) != 0 || name.empty()) return true;
  if (names.contains(name)) return true;
  return any_entry && (mask & kEntryEvents) != 0;
}

DirectoryWatch::DirectoryWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirectoryWatch::add(const std::filesystem::path& dir, const DirectoryInterest& interest) {
  if (fd_ < 0 || g_fault.load() == detail::WatchFault::AddFails || !on_local_file_system(dir)) return false;
  const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return false;
  std::lock_guard lock(mutex_);
  by_watch_[wd].merge(interest);
  return true;
}

bool DirectoryWatch::add_file(const std::filesystem::path& file) {
  // The file system is the one of the file's directory.
  if (fd_ < 0 || g_fault.load() == detail::WatchFault::AddFails || !on_local_file_system(file.parent_path())) {
    return false;
  }
  constexpr uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
  const int wd = ::inotify_add_watch(fd_, file.c_str(), kFileMask | IN_DONT_FOLLOW);
  if (wd < 0) return false;
  std::lock_guard lock(mutex_);
  by_watch_[wd];  // events of a file's own watch carry no name: each one matters
  return true;
}

bool DirectoryWatch::quiet() {
  std::lock_guard lock(mutex_);
  if (!dirty_) drain();
  if (g_fault.load() == detail::WatchFault::Overflow) dirty_ = true;
  return !dirty_;
}

void DirectoryWatch::drain() {
  alignas(inotify_event) char buffer[16 * 1024];
  while (!dirty_) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      dirty_ = true;  // the instance is unreadable: nothing can be vouched for
      return;
    }
    for (ssize_t at = 0; at < got && !dirty_;) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      const std::string name = event.len > 0 ? std::string(buffer + at + sizeof event) : std::string();
      const auto found = by_watch_.find(event.wd);
      dirty_ = (event.mask & IN_Q_OVERFLOW) != 0 || found == by_watch_.end() || found->second.matters(event.mask, name);
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

namespace detail {
void set_watch_fault(WatchFault fault) { g_fault.store(fault); }
}  // namespace detail

}  // namespace ostrel::working_tree
