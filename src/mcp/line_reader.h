// Splitting the server's input into lines, one JSON-RPC message per line.
// A line longer than the limit is never held whole: it is reported once and
// everything up to its newline (or the end of input) is dropped, so no part
// of it can be taken for a message of its own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace ostrel::mcp {

// Longest line accepted by the server.
inline constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;

// Reads up to `size` bytes into `buffer`: the count read, 0 at the end of
// input, or -1 with errno set on failure (EINTR is retried by the reader).
using ReadBytes = std::function<ssize_t(char* buffer, size_t size)>;

class LineReader {
 public:
  // Reads `fd` with read(2).
  explicit LineReader(int fd, size_t max_line = kMaxLineBytes);
  explicit LineReader(ReadBytes read, size_t max_line = kMaxLineBytes);

  enum class Status {
    Line,     // `line` holds the next line, without its newline
    TooLong,  // a line over the limit was dropped whole
    End,      // input ended; every line has been returned
    Failed,   // reading failed; error() says why
  };

  // The next line of input. After End or Failed, every call says the same.
  Status next(std::string& line);

  const std::string& error() const { return error_; }

 private:
  // Reads once: the bytes go into the buffer, or are dropped up to the
  // newline that ends an over-long line.
  void fill();

  ReadBytes read_;
  size_t max_line_;
  std::string buffer_;
  size_t scanned_ = 0;     // bytes of buffer_ known to hold no newline
  // Where an over-long line stands: being dropped, or dropped and not yet reported.
  enum class Drop { None, Dropping, Dropped };
  Drop drop_ = Drop::None;
  bool ended_ = false;   // the end of input was seen
  bool failed_ = false;  // reading failed
  std::string error_;
};

}  // namespace ostrel::mcp
