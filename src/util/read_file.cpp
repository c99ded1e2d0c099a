/*
 * Opens a path, checks the type and size of what was opened, then reads it to the end under the
 * byte cap. The checks use the descriptor, not the path, so replacing the file after the open
 * cannot change what they vouch for.
 */
#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

namespace {

// Closes the descriptor when the read is done, whichever way it ends.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Expected<std::string, ReadFileError> read_regular_file(const std::filesystem::path& path,
                                                       const ReadFileOptions& options) {
  // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Only the last component is covered: links in parent directories are still followed.
  if (!options.follow_links) flags |= O_NOFOLLOW;
  Fd f{::open(path.c_str(), flags)};
  if (f.fd < 0) return unexpected(ReadFileError::Unreadable);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return unexpected(ReadFileError::Unreadable);
  if (!S_ISREG(st.st_mode)) return unexpected(ReadFileError::NotRegular);
  if (static_cast<uint64_t>(st.st_size) > options.max_bytes) {
    return unexpected(ReadFileError::TooLarge);
  }

  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(ReadFileError::Unreadable);
    }
    if (n == 0) break;
    // The size from fstat is only a first answer, as the file may grow or report 0 bytes, as many
    // under /proc do. Exactly `max_bytes` bytes still pass.
    if (out.size() + static_cast<size_t>(n) > options.max_bytes) {
      return unexpected(ReadFileError::TooLarge);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace ostrel
