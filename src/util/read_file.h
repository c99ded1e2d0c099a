// Reading a whole file that must be a regular file of bounded size: the one
// way the builder reads files on behalf of a repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/expected.h"

namespace ostrel {

enum class ReadFileError {
  // Missing, unreadable, or a symbolic link where links are refused.
  Unreadable,
  // A directory, device, FIFO or socket.
  NotRegular,
  // More bytes than the cap.
  TooLarge,
};

struct ReadFileOptions {
  uint64_t max_bytes = UINT64_MAX;
  // False: a symbolic link at the path itself is refused.
  bool follow_links = true;
};

// Reads the whole file. Never blocks on a FIFO; a file that grows past the
// cap while it is read is TooLarge.
Expected<std::string, ReadFileError> read_regular_file(const std::filesystem::path& path,
                                                       const ReadFileOptions& options = {});

}  // namespace ostrel
