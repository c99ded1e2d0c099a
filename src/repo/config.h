// Which source files belong to the indexed surface of a repository, and how
// many threads a build parses them with. There is no configuration file:
// every configuration starts from the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repo/types.h"

namespace ostrel {

struct OstrelConfig {
  // Languages to index by name (ASCII case ignored); empty means all.
  std::vector<std::string> languages;
  // Path patterns matched as whole runs of path components, always applied.
  std::vector<std::string> exclude_patterns;
  // Directory names of build output, left out only where they are output
  // (untracked by git, or outside git beside a project manifest); the rule
  // lives in repo::IndexedSurface, which needs the file system and git.
  std::vector<std::string> build_output_dirs;
  // Exclude patterns and build-output names equal to one of these are not
  // applied (package entry dirs).
  std::vector<std::string> entry_point_dirs;
  // Files larger than this are not indexed; exactly this size is.
  uint64_t max_file_size = 1048576;
  // Threads that read, parse and extract files in a build; 0 means one per
  // hardware thread. The stored graph does not depend on it.
  uint32_t workers = 0;

  static OstrelConfig oss();
  static OstrelConfig defaults() { return oss(); }

  // Whether a root-relative path falls under an exclude pattern (build
  // output is not decided here).
  bool should_exclude(std::string_view path) const;
  // Whether `name` is a build-output directory name the configuration
  // applies (one of build_output_dirs that no entry point dir lifts).
  bool is_build_output_name(std::string_view name) const;
  bool is_language_enabled(Language lang) const;
};

// Splits at "/" and "\", dropping empty and "." pieces (".." is kept).
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace ostrel
