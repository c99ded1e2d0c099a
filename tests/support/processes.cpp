/*
 * Waits on other processes through a process descriptor or through FIFOs, whose opening and
 * reading block until the other side acts. LockHolder uses one FIFO to learn that the lock is held
 * and a second to let it go.
 */
#include "support/processes.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace ostrel::testing {

bool ends_within(pid_t pid, std::chrono::seconds guard) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means no such process is left, which counts as ended; any other error reports false.
  if (fd < 0) return errno == ESRCH;
  pollfd watched{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(guard).count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready > 0;
}

void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

std::string read_fifo_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

LockHolder::LockHolder(const std::filesystem::path& file, const std::filesystem::path& scratch)
    : release_(scratch / "release-lock") {
  const auto held = scratch / "lock-held";
  make_fifo(held);
  make_fifo(release_);
  // The shell gets the two FIFO paths as $0 and $1. It starts only once flock has the lock, so its
  // "held" line proves the lock is taken, and its read from $1 then keeps the lock in place.
  holder_ = start_process({"flock", "-x", file.string(), "sh", "-c", "echo held > \"$0\"; read x < \"$1\"",
                           held.string(), release_.string()});
  if (read_fifo_line(held) != "held") throw std::runtime_error("the lock holder did not start");
}

LockHolder::~LockHolder() {
  // The line must go out before finish, because the shell ends only after its read returns.
  std::ofstream(release_) << "go\n";
  holder_.finish();
}

}  // namespace ostrel::testing
