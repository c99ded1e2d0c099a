// The repository as a tree of files: the walk with git's ignore rules and the
// files of it that a build indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/config.h"

namespace ostrel::repo {

// The file name's extension as the walk sees it: the text after the last "."
// of the name, absent for names without one or starting with their only ".".
std::optional<std::string> file_extension(const std::filesystem::path& path);

// A file the walk reached.
struct WalkedFile {
  // The root joined with the relative path.
  std::filesystem::path path;
  // "/"-separated path below the root, as the file system spells it (bytes).
  std::string relative;
};

// What a walk found.
struct WalkResult {
  // The regular files the walk keeps, depth-first, each directory's entries
  // in name byte order.
  std::vector<WalkedFile> files;
  // With Walker::skip_nested_repositories: the directories left out for
  // being another repository, "/"-separated below the root, in walk order.
  std::vector<std::string> nested_repositories;
};

// A repository walk; adjust the settings, then call walk(). Symbolic links
// are never followed into directories; a link to a file is reached only when
// its real path lies inside the root.
struct Walker {
  std::filesystem::path root;
  // Names beginning with "." (which keeps the walk out of ".git").
  bool skip_hidden = true;
  // .gitignore files, .git/info/exclude and the user's global excludes file.
  bool git_ignore = true;
  // .ignore files (git's syntax, honoured with or without a repository,
  // before the git rules).
  bool dot_ignore = true;
  // Also the ignore files of the root's parent directories.
  bool parent_ignores = true;
  // git's rules only inside a git repository.
  bool require_git = true;
  // Inside a git repository, a directory below the root that holds its own
  // ".git" (a submodule or a checkout nested in the work tree) is not
  // entered: git reports no change inside it, so none of its files could
  // be checked against a graph. Outside git every directory is walked.
  bool skip_nested_repositories = true;
  // Directory names never entered, compared exactly with the entry's own
  // name at any depth below the root (the root itself is always walked).
  std::vector<std::string> skip_dirs;
  // Levels below the root the walk reaches: a file directly in the root is
  // at depth 1, and a directory at this depth is not entered. Unlimited by
  // default.
  size_t max_depth = SIZE_MAX;

  // The walk. Unreadable directories and ignore files are skipped.
  WalkResult walk() const;
  // walk().files.
  std::vector<WalkedFile> files() const;
};

// The paths among `relatives` (root-relative, "/"-separated, as a build
// stores them) that a walk of `root` with the settings of walk_builder would
// not reach because an ignore rule as it stands now leaves the path, or a
// directory on its way, out. Each directory's ignore files are read once;
// the paths need not exist. In the order given.
std::vector<std::string> ignored_paths(const std::filesystem::path& root, const std::vector<std::string>& relatives);

// The first ignore or attributes file (.gitignore, .gitattributes) of the
// work tree at `work_tree` (the top of a repository) that git would open and
// that is no regular file nor link: a FIFO, a socket or a device, on which
// git would wait without end. Looked for in every directory git's look for
// untracked files enters: hidden ones too, not ".git", not another
// repository, not a directory git's ignore rules leave out. Root-relative;
// none when there is none. The walk reads such a file as absent.
std::optional<std::string> blocking_work_tree_file(const std::filesystem::path& work_tree);

// Whether a root-relative path can be stored as the file system spells it:
// valid UTF-8 without a "\". Stored paths separate names with "/", so a name
// holding "\" would be read back as a path through a directory (and could
// share its path with a real one); such a file is neither built nor counted
// by the currency check.
bool is_storable_path(std::string_view relative);

// The walker with the settings of a repository walk.
Walker walk_builder(const std::filesystem::path& root);

// The walk's files on the indexed surface (repo::IndexedSurface), git asked
// once for the whole walk.
struct SourceFiles {
  // The files a build parses.
  std::vector<WalkedFile> kept;
  // Files left out because their root-relative path is not valid UTF-8, in
  // repaired form (U+FFFD for each ill-formed sequence), in walk order.
  std::vector<std::string> unnamed;
  // Files left out because their name holds a "\" (is_storable_path), in
  // walk order.
  std::vector<std::string> backslashed;
  // Repositories below the root left out (Walker::skip_nested_repositories)
  // where the walk would otherwise have looked for sources (not excluded,
  // not build output), in walk order.
  std::vector<std::string> nested_repositories;
  // Files left out only for being larger than the configuration's
  // max_file_size, root-relative (repaired when not valid UTF-8), in walk
  // order.
  std::vector<std::string> oversized;
};
SourceFiles source_files(const std::filesystem::path& root, const OstrelConfig& config);

// The kept files of source_files.
std::vector<WalkedFile> kept_source_files(const std::filesystem::path& root,
                                          const OstrelConfig& config);

}  // namespace ostrel::repo
