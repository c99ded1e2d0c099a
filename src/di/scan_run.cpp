/*
 * Finds and loads the source files that the framework scanners read. The root is walked once, on
 * first demand, and later requests filter that stored list by extension and, if given, file name.
 * A chosen file is then read into its text, relative path and line index, or passed over. Warnings
 * gather in the run, each distinct one once.
 */
#include <algorithm>

#include "di/sources.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel::di {

namespace fs = std::filesystem;

ScanRun::ScanRun(fs::path root, uint64_t max_file_bytes) : root_(std::move(root)), max_file_bytes_(max_file_bytes) {}

std::vector<repo::WalkedFile> ScanRun::files_with(std::initializer_list<std::string_view> extensions,
                                                  std::string_view file_name) {
  if (!walked_) {
    // Hidden and ignored files are walked too; the directory names in kSkipDirs are what is left
    // out.
    repo::Walker walker = repo::walk_builder(root_);
    walker.skip_hidden = false;
    walker.git_ignore = false;
    walker.dot_ignore = false;
    walker.parent_ignores = false;
    walker.skip_dirs = kSkipDirs;
    walked_ = walker.files();
  }
  std::vector<repo::WalkedFile> kept;
  for (const auto& file : *walked_) {
    // An empty name means no restriction by name.
    if (!file_name.empty() && file.path.filename() != file_name) continue;
    const auto ext = repo::file_extension(file.path);
    if (ext && std::find(extensions.begin(), extensions.end(), *ext) != extensions.end()) kept.push_back(file);
  }
  return kept;
}

std::optional<SourceFile> ScanRun::read(const repo::WalkedFile& file) {
  // The walk keeps only regular files, and links only when they end inside
  // the root: no second check of the real path is needed here.
  auto bytes = read_regular_file(file.path, max_file_bytes_);
  if (!bytes) return std::nullopt;
  std::string relative = text::repair_utf8(file.relative);
  if (!text::is_valid_utf8(*bytes)) {
    warn(relative, "not valid UTF-8");
    return std::nullopt;
  }
  // The index must be built before the bytes are moved away; it keeps offsets, not a view of the
  // text.
  LineIndex lines(*bytes);
  return SourceFile{std::move(relative), std::move(*bytes), std::move(lines)};
}

void ScanRun::warn(std::string_view relative, std::string_view reason) {
  std::string line = "Dependency-injection scan skipped ";
  line += relative;
  line += ": ";
  line += reason;
  // The set rejects repeats, and the vector keeps the order of first appearance.
  if (warned_.insert(line).second) warnings_.push_back(std::move(line));
}

}  // namespace ostrel::di
