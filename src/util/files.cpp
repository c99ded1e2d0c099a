#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel {

namespace {

// Reads a regular file of at most max_bytes, or says why not.
Expected<std::string, std::string> read_regular(const fs::path& path, uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unexpected(std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return unexpected(std::string("not a regular file"));
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return unexpected(too_large);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > max_bytes) return unexpected(too_large);  // grew while we read
  }
  return bytes;
}

}  // namespace

std::optional<std::string> read_regular_file(const fs::path& path, uint64_t max_bytes) {
  auto bytes = read_regular(path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool is_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator of the root
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

Expected<std::string, std::string> read_file_in_root_explained(const fs::path& root,
                                                               const fs::path& path,
                                                               uint64_t max_bytes) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return unexpected(ec.message());
  const fs::path real = fs::canonical(path.is_absolute() ? path : root / path, ec);
  if (ec) return unexpected(ec.message());
  if (!is_within(real_root, real)) return unexpected(std::string("outside the repository root"));
  return read_regular(real, max_bytes);
}

std::optional<std::string> read_file_in_root(const fs::path& root, const fs::path& path,
                                             uint64_t max_bytes) {
  auto bytes = read_file_in_root_explained(root, path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace ostrel
