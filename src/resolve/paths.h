// Path helpers shared by the resolvers: lexical normalisation, slash keys,
// specifier joining, extension tests and the bounded project-file walks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/files.h"

namespace ostrel {

namespace fs = std::filesystem;

// "." dropped, ".." removes the last name (dropped when there is none, also
// right after the root); no file-system access. "a/./b/../c" -> "a/c",
// "../x.h" -> "x.h", "/.." -> "/".
fs::path normalize_lexically(const fs::path& path);
// normalize_lexically of the path `path` spells, as its text: the same
// components without building a path of them.
std::string normalize_lexically_text(std::string_view path);

// normalize_lexically of a relative path, or none when the path is absolute
// or a ".." climbs above its start ("a/../../x"): such a path leaves the
// directory it is taken from.
std::optional<fs::path> normalize_within(const fs::path& path);

// Components joined with "/" (components that are not valid UTF-8 left out).
std::string slash_key(const fs::path& path);

// Appends each non-empty "/"-separated piece of text to base ("." and ".."
// kept for normalize_lexically); never makes the result absolute.
fs::path join_segments(const fs::path& base, std::string_view text);

// The text after the last '.' of the file name of a '/'-separated path;
// empty when the name has no '.' or its only '.' is its first character.
std::string_view path_extension(std::string_view path);

// The path without its last component; none for the empty path and the
// file-system root ("a" has the empty path as parent).
std::optional<fs::path> parent_dir(const fs::path& path);

// The number of components of a path ("/" counts as one).
size_t component_count(const fs::path& path);

// Extension (after the last '.', not a leading one) equal to one of the
// texts, ASCII case ignored.
bool extension_in(const fs::path& path, const std::vector<std::string_view>& extensions);

// The path with ".rb" appended unless its text already ends with it.
fs::path with_rb_suffix(const fs::path& path);

// One entry of a directory listing. `is_dir` is the entry's own type: a
// symbolic link is not a directory.
struct DirEntry {
  fs::path path;
  std::string name;
  bool is_dir;
};

// The entries of `dir` sorted by name bytes; entries whose type cannot be
// read and names that are not UTF-8 are left out; an unlistable directory
// gives none.
std::vector<DirEntry> list_directory_sorted(const fs::path& dir);

// A walk may enter a directory of this name: not hidden ('.' first) and not
// one of `skipped`.
bool enterable_dir(std::string_view name, std::initializer_list<std::string_view> skipped);

// Which directories a walk enters, given the directory's entry.
using DirFilter = std::function<bool(const DirEntry& dir)>;

// The directories a project-file walk from `base` enters: those the indexed
// surface of `base` (default configuration) walks into, so no hidden,
// dependency, cache or build-output directory (repo::IndexedSurface), and
// none named in `extra` (a language's own test data or tool output). Git is
// asked at most once per filter.
DirFilter source_dir_filter(const fs::path& base, std::initializer_list<std::string_view> extra = {});

// Depth-first walk from base (depth 0) down to max_depth levels below it.
// In each directory every entry that is not a directory goes to on_file, in
// name order; then each subdirectory that `enter` accepts is walked, in name
// order. Links to directories are never entered.
void walk_project_tree(const fs::path& base, int max_depth, const DirFilter& enter,
                       const std::function<void(const DirEntry&)>& on_file);

// The bytes of a project file when it is a regular file inside root (as
// read_file_in_root) and valid UTF-8.
std::optional<std::string> read_text_in_root(const fs::path& root, const fs::path& path,
                                             uint64_t max_bytes = kProjectFileCap);

// One file found by name below a walk's base: its directory relative to the
// base ("" for the base itself), and its bytes.
struct ProjectFile {
  fs::path dir;
  std::string bytes;
};

// Every file named `file_name` down to max_depth levels below base whose real
// path lies inside base, in sorted walk order, through the directories that
// source_dir_filter(base, extra) enters.
std::vector<ProjectFile> find_project_files(const fs::path& base, int max_depth,
                                            std::initializer_list<std::string_view> extra,
                                            std::string_view file_name);

// composer.json files down to 12 levels below base, through the directories
// source_dir_filter(base) enters; in sorted walk order.
std::vector<ProjectFile> find_composer_files(const fs::path& base);

// Ruby files down to 16 levels below base (hidden directories skipped), as
// base-relative "/"-separated texts without their ".rb" suffixes.
std::vector<std::string> find_ruby_files(const fs::path& base);

}  // namespace ostrel
