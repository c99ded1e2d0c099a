/*
 * Decides from names alone, without the file system, what the index leaves out. should_exclude
 * looks for a pattern's components as an unbroken run inside the path's, while the other checks
 * look a name up in a list. An entry in entry_point_dirs lifts the equal pattern or build-output
 * name.
 */
#include "repo/config.h"

#include <algorithm>

#include "repo/surface.h"
#include "util/text.h"

namespace ostrel {

OstrelConfig OstrelConfig::oss() {
  OstrelConfig c;
  c.exclude_patterns.assign(repo::kNonSourceDirNames.begin(), repo::kNonSourceDirNames.end());
  c.build_output_dirs.assign(repo::kBuildOutputDirNames.begin(), repo::kBuildOutputDirNames.end());
  return c;
}

namespace {

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// The pieces are views into `path`, whose text must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running one step past the end flushes the last piece: "./src//a.cc" gives "src" and "a.cc".
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      const std::string_view piece = path.substr(start, i - start);
      if (!piece.empty() && piece != ".") parts.push_back(piece);
      start = i + 1;
    }
  }
  return parts;
}

bool OstrelConfig::should_exclude(std::string_view path) const {
  const auto comps = path_components(path);
  for (const auto& pattern : exclude_patterns) {
    if (contains(entry_point_dirs, pattern)) continue;
    const auto pat = path_components(pattern);
    // A pattern without components, such as "./", would otherwise match every path, since
    // std::equal on an empty range is true.
    if (pat.empty() || pat.size() > comps.size()) continue;
    for (size_t start = 0; start + pat.size() <= comps.size(); ++start) {
      if (std::equal(pat.begin(), pat.end(), comps.begin() + static_cast<std::ptrdiff_t>(start))) {
        return true;
      }
    }
  }
  return false;
}

bool OstrelConfig::is_build_output_name(std::string_view name) const {
  return contains(build_output_dirs, name) && !contains(entry_point_dirs, name);
}

bool OstrelConfig::is_language_enabled(Language lang) const {
  if (languages.empty()) return true;
  const std::string_view name = to_text(lang);
  return std::any_of(languages.begin(), languages.end(),
                     [&](const std::string& entry) { return text::iequals_ascii(entry, name); });
}

}  // namespace ostrel
