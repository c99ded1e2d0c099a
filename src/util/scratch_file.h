// A scratch file for data a process sets aside and reads back later in the
// same run: it has no name (it is gone when the process closes it or dies),
// is only appended to, and is read back by offset from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace ostrel {

class ScratchFile {
 public:
  // A new empty scratch file on the file system of `directory` (an unnamed
  // file where the system supports one, else one made and unlinked at
  // once); the error names the directory and the system's reason.
  static Expected<ScratchFile, std::string> create(const std::filesystem::path& directory);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Appends `bytes` and returns the offset they start at. On failure (a
  // full disk) the error is the system's reason and nothing counts as
  // appended; what was appended before stays readable.
  Expected<uint64_t, std::string> append(std::string_view bytes);

  // Reads `size` bytes at `offset` into `out` (resized to fit); safe on
  // several threads at once. Reading past what was appended is an error.
  Expected<void, std::string> read(uint64_t offset, size_t size, std::string& out) const;

  // The bytes appended so far.
  uint64_t size() const { return size_; }

 private:
  explicit ScratchFile(int fd) : fd_(fd) {}

  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace ostrel
