// Reading files on behalf of a repository: only regular files, bounded in
// size, and (for repository inputs) only those whose real path lies inside
// the repository root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace ostrel {

namespace fs = std::filesystem;

// Size cap for project files read by resolvers and ingestion (manifests,
// configurations, reports).
inline constexpr uint64_t kProjectFileCap = 16ull << 20;

// The bytes of a regular file (links followed) of at most max_bytes; nullopt
// otherwise. A FIFO or device never blocks the reader.
std::optional<std::string> read_regular_file(const fs::path& path, uint64_t max_bytes);

// Hands the bytes of a regular file (links followed) of at most max_bytes
// to `sink` in pieces, without holding them all; false when the file is no
// regular file, is larger, grows past the limit or fails to read (the sink
// may then have seen part of it).
bool read_regular_file_chunks(const fs::path& path, uint64_t max_bytes,
                              const std::function<void(std::string_view)>& sink);

// The entry names of a directory in byte order, names that are not valid
// UTF-8 passed over; none when it cannot be listed.
std::optional<std::vector<std::string>> sorted_entry_names(const fs::path& dir);

// The real path of `path`; `path` itself when it cannot be resolved.
fs::path canonical_or_given(const fs::path& path);

// True when `path` is `root` or lies below it, compared component by
// component (both taken as given; canonicalise first where links matter).
bool is_within(const fs::path& root, const fs::path& path);

// True when both name the same path component by component, so repeated or
// trailing separators make no difference (no link or ".." is resolved).
bool same_path(const fs::path& a, const fs::path& b);

// True when the real path of `path` (relative paths taken from `root`) lies
// inside the real path of `root` and is a regular file.
bool is_regular_file_in_root(const fs::path& root, const fs::path& path);

// The bytes of `path` when its real path lies inside the real path of
// `root` and it is a regular file of at most max_bytes.
std::optional<std::string> read_file_in_root(const fs::path& root, const fs::path& path,
                                             uint64_t max_bytes = kProjectFileCap);

// As read_file_in_root, with a one-line reason when the file is refused
// ("outside the repository root", "not a regular file", "larger than N
// bytes") or cannot be read (the operating system's error text).
Expected<std::string, std::string> read_file_in_root_explained(const fs::path& root,
                                                               const fs::path& path,
                                                               uint64_t max_bytes = kProjectFileCap);

}  // namespace ostrel
