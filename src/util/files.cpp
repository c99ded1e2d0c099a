/*
 * Reads bounded regular files, lists directories and compares paths. The readers all end in
 * stream_regular_file, which opens, checks and reads through one descriptor; the others either
 * gather its pieces into a string or pass them on. The in-root functions first resolve root and
 * path with real_path_in_root and then work on the resolved path. Reasons for a refusal travel as
 * text in Expected, and the plain variants reduce them to nullopt or false.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace ostrel {

namespace {

// Streams a regular file of at most max_bytes to `sink`, or says why not
// (the sink may then have seen part of it).
Expected<void, std::string> stream_regular_file(const fs::path& path, uint64_t max_bytes,
                                                const std::function<void(std::string_view)>& sink) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the type check
  // below could refuse it. O_CLOEXEC keeps the descriptor from programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unexpected(std::string(std::strerror(errno)));
  // Closes the descriptor on each way out from here on, including an exception thrown by the sink.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor and not the path, so the type and size belong to the very file that
  // is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return unexpected(std::string("not a regular file"));
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return unexpected(too_large);
  char buf[65536];
  uint64_t seen = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal before it got any data is no failure and is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(std::string(std::strerror(errno)));
    if (n == 0) return {};
    // Counted before the piece is handed on, so the sink never gets bytes past the limit. With a
    // limit of 100, a read of 90 is passed on; if 20 more then arrive, `seen` is 110 and that
    // piece is withheld.
    seen += static_cast<uint64_t>(n);
    if (seen > max_bytes) return unexpected(too_large);  // grew while we read
    sink(std::string_view(buf, static_cast<size_t>(n)));
  }
}

Expected<std::string, std::string> read_regular(const fs::path& path, uint64_t max_bytes) {
  std::string bytes;
  // On failure the pieces gathered so far are discarded with `bytes`; the caller sees the reason
  // alone.
  auto done = stream_regular_file(path, max_bytes, [&](std::string_view piece) { bytes.append(piece); });
  if (!done) return unexpected(std::move(done).error());
  return bytes;
}

}  // namespace

bool read_regular_file_chunks(const fs::path& path, uint64_t max_bytes,
                              const std::function<void(std::string_view)>& sink) {
  return stream_regular_file(path, max_bytes, sink).has_value();
}

std::optional<std::string> read_regular_file(const fs::path& path, uint64_t max_bytes) {
  auto bytes = read_regular(path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::vector<std::string>> sorted_entry_names(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (text::is_valid_utf8(name)) names.push_back(std::move(name));
  }
  // Directory iteration has no specified order, so sorting is what makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

fs::path canonical_or_given(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

// Comparing components keeps siblings apart: /a/bc is not within /a/b, though its text starts the
// same. A path shorter than the root runs out first and gives false.
bool is_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator of the root
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
  // Skips the empty component that a trailing separator leaves, so "a/b/" and "a/b" yield the same
  // parts.
  auto next_part = [](fs::path::iterator it, const fs::path::iterator end) {
    while (it != end && it->empty()) ++it;
    return it;
  };
  auto x = next_part(a.begin(), a.end());
  auto y = next_part(b.begin(), b.end());
  while (x != a.end() && y != b.end()) {
    if (*x != *y) return false;
    x = next_part(++x, a.end());
    y = next_part(++y, b.end());
  }
  // Both must be used up; otherwise "a/b" would equal "a/b/c".
  return x == a.end() && y == b.end();
}

namespace {

// The real path of `path` (relative paths taken from `root`) when it lies
// inside the real path of `root`, or why not.
Expected<fs::path, std::string> real_path_in_root(const fs::path& root, const fs::path& path) {
  // Root and path are both canonicalised before they are compared, so links and ".." are already
  // followed: with root /r, the path ../x resolves to /x and is refused. canonical needs an
  // existing path, so a missing file fails here with the system's message.
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return unexpected(ec.message());
  fs::path real = fs::canonical(path.is_absolute() ? path : root / path, ec);
  if (ec) return unexpected(ec.message());
  if (!is_within(real_root, real)) return unexpected(std::string("outside the repository root"));
  return real;
}

}  // namespace

bool is_regular_file_in_root(const fs::path& root, const fs::path& path) {
  const auto real = real_path_in_root(root, path);
  std::error_code ec;
  // The error_code overload makes a failed status query come out as false instead of an exception.
  return real && fs::is_regular_file(*real, ec);
}

Expected<std::string, std::string> read_file_in_root_explained(const fs::path& root,
                                                               const fs::path& path,
                                                               uint64_t max_bytes) {
  const auto real = real_path_in_root(root, path);
  if (!real) return unexpected(real.error());
  // Reads the resolved path that was checked, not the path as given.
  return read_regular(*real, max_bytes);
}

std::optional<std::string> read_file_in_root(const fs::path& root, const fs::path& path,
                                             uint64_t max_bytes) {
  auto bytes = read_file_in_root_explained(root, path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace ostrel
