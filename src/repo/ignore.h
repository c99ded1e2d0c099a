// git's ignore-file rules (.gitignore, .git/info/exclude, the global excludes
// file, and .ignore files, which share the syntax): parsing one file and
// matching paths against it, with git's own wildcard semantics.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/git_facts.h"

namespace ostrel {

// Verdict of one ignore file for one path: no line matched, the last
// matching line ignores it, or the last matching line is a "!" re-include.
enum class IgnoreMatch { None, Ignore, Include };

// One pattern line after git's parsing (comment, blank and trailing-space
// rules already applied).
struct IgnorePattern {
  // The pattern without its "!" and its trailing "/".
  std::string pattern;
  bool negated = false;
  // A trailing "/": only directories match.
  bool dir_only = false;
  // No "/" inside: matched against the last path component at any depth.
  bool basename_only = false;
  // Bytes before the first wildcard or backslash (compared literally).
  size_t literal_prefix = 0;
};

// The patterns of one ignore file, anchored at the directory holding it.
class IgnoreList {
 public:
  IgnoreList() = default;
  // `base`: the directory of the file, "/"-separated, relative to the same
  // reference as the paths later matched ("" for the reference itself).
  // With `fold_case`, patterns and paths are compared ignoring ASCII case,
  // as git compares them under core.ignoreCase.
  static IgnoreList parse(std::string_view text, std::string base, bool fold_case = false);

  // The last line matching `path` (relative to the reference, no leading or
  // trailing "/"); paths outside the base never match.
  IgnoreMatch match(std::string_view path, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }
  const std::vector<IgnorePattern>& patterns() const { return patterns_; }

 private:
  bool matches(const IgnorePattern& p, std::string_view path, std::string_view rel,
               bool is_dir) const;

  std::string base_;
  std::vector<IgnorePattern> patterns_;
  bool fold_case_ = false;
};

// git's wildcard match: "*", "?", "[...]" classes (with "!"/"^", ranges and
// [:name:] classes), backslash escapes, and, when `pathname` is set, "*" and
// "?" never crossing "/" while "**" between slashes spans directories. With
// `fold_case`, ASCII letters match in either case, with git's own rules for
// it (an escaped letter and a bracket's single members still compare as
// written).
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname, bool fold_case = false);

// Whether git compares paths ignoring case in the repository of `layout`
// (core.ignoreCase), read from the configuration files where they can be
// read with certainty, else asked of git; false when unset or unknown.
bool ignores_case(const git_facts::RepoLayout& layout);

// The user's global excludes file as git finds it: core.excludesFile from
// /etc/gitconfig, $XDG_CONFIG_HOME/git/config (or ~/.config/git/config) and
// ~/.gitconfig, the later winning, else $XDG_CONFIG_HOME/git/ignore (or
// ~/.config/git/ignore). Read from the files directly (includes are not
// followed); absent when there is no home to look in.
std::optional<std::filesystem::path> global_excludes_file();

// The excludes file git reads in the repository of `layout`: core.excludesFile
// as git's own configuration order gives it (the repository's setting over
// the user's over the system's), "~/" expanded and a relative path taken
// from the top of the work tree, else the XDG default. Read from the files
// where they can be read with certainty; otherwise (an include, a worktree's
// own configuration, a construct the readers do not follow) git is asked.
// Absent when no file is read (an empty setting, no home).
std::optional<std::filesystem::path> excludes_file(const git_facts::RepoLayout& layout);

// Whether a git configuration text has an [include] or [includeIf] section,
// which makes git read settings from another file.
bool includes_other_files(std::string_view config_text);

// The value of core.excludesFile in one git configuration text, if set
// (the last assignment wins; "~/" is left for the caller to expand).
std::optional<std::string> excludes_file_setting(std::string_view config_text);

}  // namespace ostrel
