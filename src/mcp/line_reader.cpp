/*
 * Cuts a byte stream into lines within a fixed memory bound. next() loops between searching the
 * buffer and calling fill() until it has something to report, and `drop_` tells both of them
 * whether the bytes at hand belong to an over-long line. The buffer can exceed the limit by at
 * most one 64 KiB chunk before it is cleared.
 */
#include "mcp/line_reader.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ostrel::mcp {

LineReader::LineReader(int fd, size_t max_line)
    : LineReader([fd](char* buffer, size_t size) { return ::read(fd, buffer, size); }, max_line) {}

LineReader::LineReader(ReadBytes read, size_t max_line) : read_(std::move(read)), max_line_(max_line) {}

LineReader::Status LineReader::next(std::string& line) {
  for (;;) {
    if (drop_ == Drop::Dropped) {
      drop_ = Drop::None;
      return Status::TooLong;
    }
    if (failed_) return Status::Failed;
    if (drop_ == Drop::None) {
      if (const auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        // `nl` is the line's length without its newline: with a limit of 10, a line of 10 bytes is
        // returned and one of 11 is reported as too long.
        const bool too_long = nl > max_line_;
        if (!too_long) line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        if (too_long) return Status::TooLong;
        return Status::Line;
      }
      scanned_ = buffer_.size();
      if (buffer_.size() > max_line_) {
        buffer_.clear();
        scanned_ = 0;
        drop_ = Drop::Dropping;
      }
    }
    if (ended_) {
      if (drop_ == Drop::Dropping) {
        drop_ = Drop::None;
        return Status::TooLong;
      }
      // An unfinished last line reaching this point is already within the limit, since the check
      // above would have switched to dropping.
      if (buffer_.empty()) return Status::End;
      line = std::exchange(buffer_, {});  // a last line without its newline
      scanned_ = 0;
      return Status::Line;
    }
    fill();
  }
}

void LineReader::fill() {
  char chunk[65536];
  ssize_t n;
  do {
    n = read_(chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_ = std::strerror(errno);
    failed_ = true;
    return;
  }
  if (n == 0) {
    ended_ = true;
    return;
  }
  const size_t size = static_cast<size_t>(n);
  if (drop_ != Drop::Dropping) {
    buffer_.append(chunk, size);
    return;
  }
  // Only what follows the over-long line's newline is kept.
  assert(buffer_.empty());
  const void* nl = std::memchr(chunk, '\n', size);
  if (nl == nullptr) return;
  const size_t after = static_cast<size_t>(static_cast<const char*>(nl) - chunk) + 1;
  buffer_.append(chunk + after, size - after);
  drop_ = Drop::Dropped;
}

}  // namespace ostrel::mcp
