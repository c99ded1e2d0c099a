/*
 * Path helpers that work on text alone, and directory walks that touch the disk. The lexical
 * helpers treat ".." as plain text, so a symbolic link is never followed in normalising. The walks
 * stack up: a sorted listing feeds a recursive walk, which hands files to a callback and asks a
 * filter before descending, and the finders wrap that walk with a depth limit and a name test.
 * Listing and reading errors shorten the result instead of being reported.
 */
#include "resolve/paths.h"

#include <algorithm>
#include <memory>

#include "repo/surface.h"

#include "util/files.h"
#include "util/text.h"

namespace ostrel {

namespace {

// Whether normalising `path` leaves it as it is: a root at most, then
// names none of which is empty, "." or "..".
bool lexically_normal(std::string_view path) {
  // Skipping the root slash here keeps it from counting as an empty component; the empty path and
  // "/" both pass as normal.
  size_t start = path.starts_with('/') ? 1 : 0;
  if (start == path.size()) return true;
  while (true) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    // A trailing slash shows up as an empty last part, so "a/" is not normal and is rebuilt as
    // "a".
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

}  // namespace

std::string normalize_lexically_text(std::string_view path) {
  if (lexically_normal(path)) return std::string(path);
  // A text of slashes alone is one component to the path library, the root
  // only when it is one slash.
  if (path.size() > 1 && path.find_first_not_of('/') == std::string_view::npos) return std::string(path);
  // The parts are views into `path`, which therefore has to stay alive until they are joined
  // below.
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // With nothing left to remove the ".." is dropped: "/a/../../b" pushes a, pops it, ignores
      // the second ".." and ends as "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = path.starts_with('/') ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

fs::path normalize_lexically(const fs::path& path) { return fs::path(normalize_lexically_text(path.native())); }

// The climb is checked before normalising because normalize_lexically would drop the extra ".."
// and hide it. For "a/../../x" the depth runs 1, 0, -1 and the answer is none; "a/../b" stays at 0
// or above and gives "b".
std::optional<fs::path> normalize_within(const fs::path& path) {
  if (path.has_root_path()) return std::nullopt;
  int depth = 0;
  for (const auto& c : path) {
    const std::string& s = c.native();
    if (s == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!s.empty() && s != ".") {
      ++depth;
    }
  }
  return normalize_lexically(path);
}

std::string slash_key(const fs::path& path) {
  std::string out;
  for (const auto& c : path) {
    const std::string& s = c.native();
    // Skipping the root and the empty component of a trailing slash makes "/a/b/" and "a/b" share
    // one key. "." and ".." are kept, so callers normalise first if they need to.
    if (s.empty() || s == "/" || !text::is_valid_utf8(s)) continue;
    if (!out.empty()) out.push_back('/');
    out += s;
  }
  return out;
}

fs::path join_segments(const fs::path& base, std::string_view text) {
  fs::path out = base;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    // Appending an absolute path with /= would replace the base, so the text goes on piece by
    // piece: "/a//b" on "src" gives "src/a/b".
    if (!piece.empty()) out /= fs::path(std::string(piece));
    start = end + 1;
  }
  return out;
}

std::string_view path_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The name is cut off first so that a dot in a directory, as in "v1.2/README", is not taken for
  // an extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<fs::path> parent_dir(const fs::path& path) {
  if (path.empty() || !path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

size_t component_count(const fs::path& path) {
  return static_cast<size_t>(std::distance(path.begin(), path.end()));
}

bool extension_in(const fs::path& path, const std::vector<std::string_view>& extensions) {
  // filename() returns a temporary, so the name is copied to keep the view `ext` below valid.
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](std::string_view e) { return text::iequals_ascii(e, ext); });
}

fs::path with_rb_suffix(const fs::path& path) {
  // The repaired text serves for the test and for the appended form, while a path that already has
  // the suffix goes back with its original bytes.
  const std::string t = text::repair_utf8(path.native());
  if (std::string_view(t).ends_with(".rb")) return path;
  return fs::path(t + ".rb");
}

std::vector<DirEntry> list_directory_sorted(const fs::path& dir) {
  std::vector<DirEntry> out;
  std::error_code ec;
  // An error while opening or advancing ends the loop, and the entries read up to then are still
  // returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name)) continue;
    // A separate error code keeps one unreadable entry from ending the whole listing through `ec`.
    std::error_code type_ec;
    const auto st = it->symlink_status(type_ec);
    if (type_ec) continue;
    out.push_back({it->path(), std::move(name), fs::is_directory(st)});
  }
  // Directory iteration order is unspecified; sorting makes each walk, and the results built from
  // it, repeatable.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

namespace {

void walk_tree(const fs::path& dir, int depth, int max_depth, const DirFilter& enter,
               const std::function<void(const DirEntry&)>& on_file) {
  if (depth > max_depth) return;
  // Subdirectories wait until every file here has been reported, so a file near the base comes
  // before those in the directories below it.
  std::vector<fs::path> subdirs;
  for (const DirEntry& e : list_directory_sorted(dir)) {
    if (!e.is_dir) {
      on_file(e);
    } else if (enter(e)) {
      subdirs.push_back(e.path);
    }
  }
  for (const auto& d : subdirs) walk_tree(d, depth + 1, max_depth, enter, on_file);
}

}  // namespace

bool enterable_dir(std::string_view name, std::initializer_list<std::string_view> skipped) {
  if (name.starts_with(".")) return false;
  return std::find(skipped.begin(), skipped.end(), name) == skipped.end();
}

DirFilter source_dir_filter(const fs::path& base, std::initializer_list<std::string_view> extra) {
  // The filter is a copyable std::function, so the surface is held by a shared pointer and all
  // copies use the same one.
  auto surface = std::make_shared<const repo::IndexedSurface>(base, OstrelConfig::oss());
  // The list is copied because an initializer_list's array does not outlive the call. The views
  // still point at the caller's characters, which must live as long as the filter, as string
  // literals do.
  std::vector<std::string_view> skipped(extra);
  return [base, surface, skipped](const DirEntry& dir) {
    if (std::find(skipped.begin(), skipped.end(), dir.name) != skipped.end()) return false;
    return surface->enters_dir(slash_key(dir.path.lexically_relative(base)));
  };
}

void walk_project_tree(const fs::path& base, int max_depth, const DirFilter& enter,
                       const std::function<void(const DirEntry&)>& on_file) {
  walk_tree(base, 0, max_depth, enter, on_file);
}

std::optional<std::string> read_text_in_root(const fs::path& root, const fs::path& path, uint64_t max_bytes) {
  auto bytes = read_file_in_root(root, path, max_bytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::vector<ProjectFile> find_project_files(const fs::path& base, int max_depth,
                                            std::initializer_list<std::string_view> extra,
                                            std::string_view file_name) {
  std::vector<ProjectFile> out;
  walk_project_tree(base, max_depth, source_dir_filter(base, extra), [&](const DirEntry& e) {
    if (e.name != file_name) return;
    auto bytes = read_file_in_root(base, e.path);
    if (!bytes) return;
    fs::path dir = e.path.parent_path().lexically_relative(base);
    // The parent of a file directly in base is "." relative to base; clearing it gives the empty
    // directory that ProjectFile promises.
    if (dir == ".") dir.clear();
    out.push_back({std::move(dir), std::move(*bytes)});
  });
  return out;
}

std::vector<ProjectFile> find_composer_files(const fs::path& base) {
  return find_project_files(base, 12, {}, "composer.json");
}

std::vector<std::string> find_ruby_files(const fs::path& base) {
  std::vector<std::string> out;
  const auto enter = [](const DirEntry& dir) { return enterable_dir(dir.name, {}); };
  walk_project_tree(base, 16, enter, [&](const DirEntry& e) {
    if (!e.name.ends_with(".rb")) return;
    std::string rel = text::repair_utf8(e.path.lexically_relative(base).native());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    while (std::string_view(rel).ends_with(".rb")) rel.resize(rel.size() - 3);
    // Files are listed by name without being read. The same text can occur twice, since "a.rb" and
    // "a.rb.rb" both become "a".
    out.push_back(std::move(rel));
  });
  return out;
}

}  // namespace ostrel
