#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

bool read_regular_file_chunks(const fs::path& path, uint64_t max_bytes,
                              const std::function<void(std::string_view)>& sink) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max_bytes) {
    char buf[65536];
    uint64_t seen = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        ok = true;
        break;
      }
      seen += static_cast<uint64_t>(n);
      if (seen > max_bytes) break;  // grew while we read
      sink(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  ::close(fd);
  return ok;
}

std::optional<std::string> read_regular_file(const fs::path& path, uint64_t max_bytes) {
  std::string bytes;
  if (!read_regular_file_chunks(path, max_bytes, [&](std::string_view piece) { bytes.append(piece); })) {
    return std::nullopt;
  }
  return bytes;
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

std::optional<std::string> read_file_in_root(const fs::path& root, const fs::path& path,
                                             uint64_t max_bytes) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path real = fs::canonical(path.is_absolute() ? path : root / path, ec);
  if (ec || !is_within(real_root, real)) return std::nullopt;
  return read_regular_file(real, max_bytes);
}

}  // namespace ostrel
