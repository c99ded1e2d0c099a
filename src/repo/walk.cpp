#include "repo/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include "repo/git_facts.h"
#include "repo/ignore.h"
#include "repo/surface.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel::repo {

namespace fs = std::filesystem;

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

namespace {

// Ignore state of one directory on the way from "/" to the entry's parent.
// Paths are matched as absolute paths without their leading "/".
struct Level {
  std::string dir;
  IgnoreList dot_ignore;
  IgnoreList git_ignore;
  // The directory holds ".git": the top of a repository.
  bool has_git = false;
  IgnoreList git_exclude;
  IgnoreList global_excludes;
};

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

// "/a/b" → "a/b": the form ignore lists match against.
std::string match_form(const fs::path& absolute) {
  std::string s = absolute.string();
  while (!s.empty() && s.front() == '/') s.erase(s.begin());
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// In-tree ignore files are not followed through links, as git does not
// follow them.
std::optional<std::string> read_ignore_text(const fs::path& path, bool follow_links) {
  std::error_code ec;
  if (!follow_links && fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
  return read_regular_file(path, kProjectFileCap);
}

bool has_git_entry(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(dir / ".git", ec));
}

struct WalkState {
  const Walker& settings;
  // The text of each excludes file read so far, by path: read once per walk
  // (repositories may name their own).
  std::map<fs::path, std::optional<std::string>> excludes_texts;
  fs::path canonical_root;
  std::vector<Level> levels;
  // git's ignore rules compare ignoring case (core.ignoreCase of the
  // repository holding the root), as git's status does.
  bool fold_case = false;

  // The excludes file of the repository whose top is `dir`, as git reads it
  // there; info/exclude lies in the common git directory, which for a linked
  // worktree is behind its ".git" file.
  void load_git_excludes(const fs::path& dir_path, Level& level) {
    const auto layout = git_facts::discover(dir_path);
    if (!layout.has_value()) return;
    if (auto t = read_ignore_text(layout.value().common_dir / "info" / "exclude", true)) {
      level.git_exclude = IgnoreList::parse(*t, level.dir, fold_case);
    }
    const auto excludes = excludes_file(layout.value());
    if (!excludes) return;
    auto known = excludes_texts.find(*excludes);
    if (known == excludes_texts.end()) {
      known = excludes_texts.emplace(*excludes, read_ignore_text(*excludes, true)).first;
    }
    if (known->second) level.global_excludes = IgnoreList::parse(*known->second, level.dir, fold_case);
  }

  Level load_level(const fs::path& dir_path, std::string dir, bool read_ignores) {
    return load_level(dir_path, std::move(dir), read_ignores, has_git_entry(dir_path));
  }

  Level load_level(const fs::path& dir_path, std::string dir, bool read_ignores, bool has_git) {
    Level level;
    level.dir = std::move(dir);
    level.has_git = has_git;
    if (read_ignores && settings.dot_ignore) {
      if (auto t = read_ignore_text(dir_path / ".ignore", false)) {
        level.dot_ignore = IgnoreList::parse(*t, level.dir);
      }
    }
    if (read_ignores && settings.git_ignore) {
      if (auto t = read_ignore_text(dir_path / ".gitignore", false)) {
        level.git_ignore = IgnoreList::parse(*t, level.dir, fold_case);
      }
    }
    if (level.has_git && settings.git_ignore) load_git_excludes(dir_path, level);
    return level;
  }

  // Whether the walk is inside a git repository (the root or one of its
  // ancestors is the top of one).
  bool in_git() const {
    return std::any_of(levels.begin(), levels.end(), [](const Level& l) { return l.has_git; });
  }

  // .ignore files first, then git's rules from the deepest directory up to
  // the nearest repository top, its info/exclude and the global file. The
  // first list with a matching line decides.
  bool ignored(std::string_view path, bool is_dir) const {
    const auto decided = [](IgnoreMatch m) { return m != IgnoreMatch::None; };
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
      const IgnoreMatch m = it->dot_ignore.match(path, is_dir);
      if (decided(m)) return m == IgnoreMatch::Ignore;
    }
    if (!settings.git_ignore || (settings.require_git && !in_git())) return false;
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
      const IgnoreMatch m = it->git_ignore.match(path, is_dir);
      if (decided(m)) return m == IgnoreMatch::Ignore;
      if (it->has_git) break;
    }
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
      if (!it->has_git) continue;
      IgnoreMatch m = it->git_exclude.match(path, is_dir);
      if (!decided(m)) m = it->global_excludes.match(path, is_dir);
      return m == IgnoreMatch::Ignore;
    }
    return false;
  }

  // A link is reached only when it ends at a regular file inside the root.
  bool link_to_file_inside_root(const fs::path& link) const {
    std::error_code ec;
    const fs::path target = fs::canonical(link, ec);
    return !ec && fs::is_regular_file(target, ec) && is_within(canonical_root, target);
  }
};

struct DirEntry {
  std::string name;
  unsigned char type;  // DT_* of the entry itself (links not followed)
};

// The directory's entries sorted by name bytes; empty when unreadable.
std::vector<DirEntry> list_directory(const fs::path& dir) {
  std::vector<DirEntry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return entries;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((dir / std::string(name)).c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    entries.push_back({std::string(name), type});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// One directory being listed: where it is and how far its entries have got.
struct Frame {
  fs::path path;
  std::string relative;
  std::vector<DirEntry> entries;
  size_t next = 0;
};

// The directory tree below a root, depth first, each directory's entries
// in name byte order. The directories being listed are kept on a stack of
// their own (no recursion, however deep the tree), and beside them their
// ignore levels on the walk state's, from the root down: a directory left
// takes its level with it. The caller decides which directories to enter.
class DirectoryTree {
 public:
  DirectoryTree(WalkState& state, const fs::path& root) : state_(state) {
    frames_.push_back({root, "", list_directory(root)});
  }

  // The next entry; none after the last. Directories whose entries have
  // all been given are left on the way.
  std::optional<DirEntry> next() {
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next < top.entries.size()) return top.entries[top.next++];
      frames_.pop_back();
      state_.levels.pop_back();
    }
    return std::nullopt;
  }

  // The directory listing the entry `next` gave last.
  const Frame& dir() const { return frames_.back(); }
  // The number of directories listed from the root down to that entry's:
  // the entry's depth below the root.
  size_t depth() const { return frames_.size(); }

  // Enters the directory `path` (the entry `next` gave last, at `relative`
  // below the root) with its ignore level: its entries come next.
  void enter(fs::path path, std::string relative, Level level) {
    state_.levels.push_back(std::move(level));
    std::vector<DirEntry> entries = list_directory(path);
    frames_.push_back({std::move(path), std::move(relative), std::move(entries)});
  }

 private:
  WalkState& state_;
  std::vector<Frame> frames_;
};

// Loads the ignore state of the root's ancestors (from "/" down) and of the
// root itself; the root's match form, or none when the root is no directory.
std::optional<std::string> load_root_levels(const Walker& settings, WalkState& state) {
  std::error_code ec;
  if (!fs::is_directory(settings.root, ec)) return std::nullopt;
  state.canonical_root = fs::canonical(settings.root, ec);
  if (ec) return std::nullopt;
  if (settings.git_ignore) {
    const auto layout = git_facts::discover(settings.root);
    state.fold_case = layout.has_value() && ignores_case(layout.value());
  }
  fs::path absolute_root = fs::absolute(settings.root, ec).lexically_normal();
  if (!absolute_root.has_filename() && absolute_root.has_relative_path()) {
    absolute_root = absolute_root.parent_path();  // "/x/repo/" → "/x/repo"
  }
  std::vector<fs::path> chain;
  for (fs::path p = absolute_root; ; p = p.parent_path()) {
    chain.push_back(p);
    if (p == p.parent_path() || p.empty()) break;
  }
  std::reverse(chain.begin(), chain.end());
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    state.levels.push_back(state.load_level(chain[i], match_form(chain[i]), settings.parent_ignores));
  }
  std::string root_form = match_form(absolute_root);
  state.levels.push_back(state.load_level(settings.root, root_form, true));
  return root_form;
}

}  // namespace

WalkResult Walker::walk() const {
  WalkResult result;
  std::vector<WalkedFile>& out = result.files;
  WalkState state{*this, {}, {}, {}};
  const auto root_form_found = load_root_levels(*this, state);
  if (!root_form_found) return result;
  const std::string& root_form = *root_form_found;
  // Fixed for the whole walk: a repository below the root does not make
  // the root's surroundings a repository.
  const bool apart = skip_nested_repositories && state.in_git();

  DirectoryTree tree(state, root);
  while (const std::optional<DirEntry> entry = tree.next()) {
    if (skip_hidden && entry->name.front() == '.') continue;
    const fs::path path = tree.dir().path / entry->name;
    const std::string relative = join(tree.dir().relative, entry->name);
    const std::string matched = join(root_form, relative);
    const bool is_dir = entry->type == DT_DIR;
    const size_t depth = tree.depth();
    if (depth > max_depth || (is_dir && depth == max_depth)) continue;
    if (is_dir && std::find(skip_dirs.begin(), skip_dirs.end(), entry->name) != skip_dirs.end()) continue;
    if (state.ignored(matched, is_dir)) continue;
    if (is_dir) {
      const bool has_git = has_git_entry(path);
      if (apart && has_git) {
        result.nested_repositories.push_back(relative);
        continue;
      }
      tree.enter(path, relative, state.load_level(path, matched, true, has_git));
    } else if (entry->type == DT_REG ||
               (entry->type == DT_LNK && state.link_to_file_inside_root(path))) {
      out.push_back({path, relative});
    }
  }
  return result;
}

std::vector<WalkedFile> Walker::files() const { return walk().files; }

std::optional<std::string> blocking_work_tree_file(const fs::path& work_tree) {
  Walker settings;
  settings.root = work_tree;
  settings.skip_hidden = false;
  settings.dot_ignore = false;  // git reads no .ignore file
  settings.parent_ignores = false;
  WalkState state{settings, {}, {}, {}};
  const auto root_form = load_root_levels(settings, state);
  if (!root_form) return std::nullopt;
  DirectoryTree tree(state, work_tree);
  while (const std::optional<DirEntry> entry = tree.next()) {
    std::string relative = join(tree.dir().relative, entry->name);
    if (entry->name == ".gitignore" || entry->name == ".gitattributes") {
      // git opens neither through a link.
      if (entry->type != DT_REG && entry->type != DT_LNK && entry->type != DT_DIR) return relative;
      continue;
    }
    if (entry->type != DT_DIR || entry->name == ".git") continue;
    fs::path path = tree.dir().path / entry->name;
    const std::string matched = join(*root_form, relative);
    if (state.ignored(matched, true) || has_git_entry(path)) continue;
    Level level = state.load_level(path, matched, true, false);
    tree.enter(std::move(path), std::move(relative), std::move(level));
  }
  return std::nullopt;
}

std::vector<std::string> ignored_paths(const fs::path& root, const std::vector<std::string>& relatives) {
  const Walker settings = walk_builder(root);
  WalkState state{settings, {}, {}, {}};
  const auto root_form = load_root_levels(settings, state);
  if (!root_form) return {};
  const size_t base_levels = state.levels.size();
  // The directories below the root whose levels are loaded, in order, and
  // whether each one (or one above it) is ignored.
  std::vector<std::string> open_dirs;
  std::vector<bool> open_ignored;
  std::vector<std::string> ignored;
  for (const std::string& relative : relatives) {
    const auto parts = path_components(relative);
    if (parts.empty()) continue;
    const size_t dirs = parts.size() - 1;
    // Keep the loaded directories this path passes through; drop the rest.
    size_t kept = 0;
    while (kept < open_dirs.size() && kept < dirs && open_dirs[kept] == parts[kept]) ++kept;
    open_dirs.resize(kept);
    open_ignored.resize(kept);
    state.levels.resize(base_levels + kept);
    fs::path dir_path = root;
    std::string dir_relative;
    for (size_t i = 0; i < kept; ++i) {
      dir_path /= std::string(parts[i]);
      dir_relative = join(dir_relative, parts[i]);
    }
    for (size_t i = kept; i < dirs; ++i) {
      const bool above_ignored = !open_ignored.empty() && open_ignored.back();
      dir_path /= std::string(parts[i]);
      dir_relative = join(dir_relative, parts[i]);
      const std::string matched = join(*root_form, dir_relative);
      const bool now_ignored = above_ignored || state.ignored(matched, true);
      open_dirs.emplace_back(parts[i]);
      open_ignored.push_back(now_ignored);
      // Below an ignored directory nothing is read: the walk never enters it.
      state.levels.push_back(now_ignored ? Level{matched, {}, {}, false, {}, {}}
                                         : state.load_level(dir_path, matched, true));
    }
    const bool out = (!open_ignored.empty() && open_ignored.back()) ||
                     state.ignored(join(*root_form, relative), false);
    if (out) ignored.push_back(relative);
  }
  return ignored;
}

bool is_storable_path(std::string_view relative) {
  return text::is_valid_utf8(relative) && relative.find('\\') == std::string_view::npos;
}

Walker walk_builder(const fs::path& root) {
  Walker w;
  w.root = root;
  return w;
}

SourceFiles source_files(const fs::path& root, const OstrelConfig& config) {
  const IndexedSurface surface(root, config);
  SourceFiles found;
  WalkResult walked = walk_builder(root).walk();
  for (auto& file : walked.files) {
    const auto membership = surface.membership(file.relative, file.path);
    if (membership == IndexedSurface::Membership::TooLarge) found.oversized.push_back(text::repair_utf8(file.relative));
    if (membership != IndexedSurface::Membership::Indexed) continue;
    // A stored path is UTF-8; repairing the name could give two files one
    // path (and one node), so the file is left out and named instead.
    if (!text::is_valid_utf8(file.relative)) {
      found.unnamed.push_back(text::repair_utf8(file.relative));
      continue;
    }
    if (!is_storable_path(file.relative)) {
      found.backslashed.push_back(file.relative);
      continue;
    }
    found.kept.push_back(std::move(file));
  }
  for (auto& dir : walked.nested_repositories) {
    if (surface.enters_dir(dir)) found.nested_repositories.push_back(std::move(dir));
  }
  return found;
}

std::vector<WalkedFile> kept_source_files(const fs::path& root, const OstrelConfig& config) {
  return source_files(root, config).kept;
}

}  // namespace ostrel::repo
