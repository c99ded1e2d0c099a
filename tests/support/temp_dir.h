// Scratch directories and small file helpers for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::testing {

namespace fs = std::filesystem;

// A fresh directory under the system temp dir, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The canonical path (no symbolic links), so comparisons with resolved
  // paths hold.
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Writes a file, creating parent directories.
void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);

// Sets the modification time of `path` an hour back (links not followed).
void age(const fs::path& path);
// Ages `root` and everything below it.
void age_tree(const fs::path& root);

// Rewrites the file in place (same inode) with `content`, which must be of
// the same size, and puts its modification time back: an edit that only
// the change time shows. The write waits for the file system's clock to
// pass the second of the file's change time first: git built without
// nanosecond stat data (as distributions ship it) compares whole seconds, so
// an edit in the same second as the change time it recorded goes unseen.
void rewrite_keeping_size_and_time(const fs::path& path, std::string_view content);

}  // namespace ostrel::testing
