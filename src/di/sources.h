// What every dependency-injection scanner shares: one walk of the
// repository's source files, reading them as UTF-8 text, and the small text
// rules (line numbers, base types, built-in type names, a file's first
// class) that the scanners apply alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "di/injection.h"
#include "util/pattern.h"
#include "repo/walk.h"

namespace ostrel::di {

// Directory names the scanners' walk never enters, at any depth below the
// root; compared exactly and case-sensitively.
extern const std::vector<std::string> kSkipDirs;

// True for the 39 type names that name no injectable class ("String",
// "int", "Promise", "Observable" ...); exact and case-sensitive.
bool is_builtin_type(std::string_view name);

// The type text before its first "<" ("Repository<User, Long>" gives
// "Repository"); all of it when there is none.
std::string_view base_type(std::string_view type);

// The text after the last "." (all of it when there is none).
std::string_view last_dotted_part(std::string_view value);

// 1 + the number of line feeds before `offset` (carriage returns do not
// count).
uint64_t line_at(std::string_view text, size_t offset);

// The line numbers of one text, for many offsets: line_at without
// rescanning the text from its start each time.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  // As line_at(text, offset).
  uint64_t line_at(size_t offset) const;

 private:
  std::vector<size_t> feeds_;  // offsets of the line feeds, ascending
};

// One source file as a scanner reads it.
struct SourceFile {
  std::string relative;  // repository-relative, invalid UTF-8 replaced
  std::string text;      // the whole file, valid UTF-8
  LineIndex lines;
};

// Bytes a scanner's pattern reads ahead for one stretch whose end it looks
// for (a parameter list up to its ")", type arguments up to their ">", a
// list setting up to its "]"): a stretch that does not end within them is
// not read. Without the bound a missing closer sent every match start to
// the end of the file; with it each start costs at most this many bytes.
inline constexpr size_t kLookAhead = 1000;

// The pattern with every ",L}" of a bounded repeat ("[^)]{0,L}") written
// as kLookAhead.
std::string bounded(std::string_view pattern);

// Group 1 of the leftmost match of `(?:export\s+)?class\s+(\w+)`, or none.
Expected<std::optional<std::string>, PatternError> first_class_name(std::string_view text);

// The records of one file, and how a scanner adds to them.
struct FileRecords {
  const SourceFile& source;
  std::vector<DiInjection> records;

  void add(std::string consumer, std::string injected, uint64_t line, std::string_view framework,
           std::string mechanism) {
    records.push_back(
        {std::move(consumer), std::move(injected), source.relative, line, std::string(framework),
         std::move(mechanism)});
  }
};

// The files of one run: the root walked once (no ignore files, hidden
// entries included, kSkipDirs never entered, links never followed into
// directories nor out of the root, entries in name byte order), each
// scanner taking the files of its extensions. Files that cannot be read or
// are over the size cap are passed over; a file that is not valid UTF-8, or
// on which a search fails, is skipped with a warning.
class ScanRun {
 public:
  ScanRun(std::filesystem::path root, uint64_t max_file_bytes);

  // Runs scan_file(FileRecords&) -> Expected<void, PatternError> on every
  // walked file whose extension is one of `extensions` (exact,
  // case-sensitive), in walk order; the records of the files it finished.
  template <class F>
  std::vector<DiInjection> collect(std::initializer_list<std::string_view> extensions, F&& scan_file) {
    return collect_named({}, extensions, std::forward<F>(scan_file));
  }
  // The same over the files whose name is exactly `file_name` (any name
  // when empty).
  template <class F>
  std::vector<DiInjection> collect_named(std::string_view file_name,
                                         std::initializer_list<std::string_view> extensions, F&& scan_file) {
    std::vector<DiInjection> out;
    for (const auto& walked : files_with(extensions, file_name)) {
      auto source = read(walked);
      if (!source) continue;
      FileRecords file{*source, {}};
      if (auto done = scan_file(file); !done) {
        warn(source->relative, done.error().message());
        continue;
      }
      for (auto& record : file.records) out.push_back(std::move(record));
    }
    return out;
  }

  // One line per skipped file, each once, in the order met.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::vector<repo::WalkedFile> files_with(std::initializer_list<std::string_view> extensions,
                                          std::string_view file_name);
  std::optional<SourceFile> read(const repo::WalkedFile& file);
  void warn(std::string_view relative, std::string_view reason);

  std::filesystem::path root_;
  uint64_t max_file_bytes_;
  std::optional<std::vector<repo::WalkedFile>> walked_;  // the walk, taken at first use
  std::vector<std::string> warnings_;
  std::set<std::string, std::less<>> warned_;
};

}  // namespace ostrel::di
