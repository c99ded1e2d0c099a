/*
 * Keeps an append-only store in a file without a name, which the system reclaims once its
 * descriptor is closed. `append` returns the offset where its bytes begin, and the caller hands
 * that offset back to `read`. Both use explicit positions, so the descriptor's own file position
 * plays no part; `size_` alone marks where the valid bytes end.
 */
#include "util/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace ostrel {

namespace {

std::string system_reason(int err) { return std::error_code(err, std::generic_category()).message(); }

// A named file made with a fresh name and unlinked at once, for file
// systems without unnamed files.
int named_then_unlinked(const std::filesystem::path& directory) {
  std::string pattern = (directory / ".ostrel-scratch-XXXXXX").native();
  // mkostemp writes the chosen name over the X's in `pattern`, so the unlink below removes the
  // file just made.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

Expected<ScratchFile, std::string> ScratchFile::create(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These errors can mean that O_TMPFILE is not supported: an older kernel, for one, sees a
  // directory opened for writing and says EISDIR. Others, such as a missing directory, are
  // reported directly.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd = named_then_unlinked(directory);
  if (fd < 0) return unexpected("cannot make a scratch file in " + directory.string() + ": " + system_reason(errno));
  return ScratchFile(fd);
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<uint64_t, std::string> ScratchFile::append(std::string_view bytes) {
  const uint64_t start = size_;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (wrote < 0 && errno == EINTR) continue;
    // Nothing counts as appended: the next append writes over what part
    // of these bytes did land.
    if (wrote < 0) return unexpected(system_reason(errno));
    if (wrote == 0) return unexpected(std::string("the scratch file took no bytes"));
    done += static_cast<size_t>(wrote);
  }
  // Reached only when every byte is written: with 100 bytes stored, appending 50 returns 100 and
  // leaves the size at 150.
  size_ += bytes.size();
  return start;
}

Expected<void, std::string> ScratchFile::read(uint64_t offset, size_t size, std::string& out) const {
  // Subtracting avoids the overflow that `offset + size` could have. With 100 bytes stored, 20
  // from offset 90 are refused since only 10 remain.
  if (offset > size_ || size > size_ - offset) {
    return unexpected(std::string("a read past the end of the scratch file"));
  }
  // `out` is resized before reading, so after a failed read its contents are not meaningful.
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unexpected(system_reason(errno));
    if (got == 0) return unexpected(std::string("the scratch file ended early"));
    done += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace ostrel
