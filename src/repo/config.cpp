#include "repo/config.h"

#include <algorithm>

#include "util/text.h"

namespace ostrel {

OstrelConfig OstrelConfig::oss() {
  OstrelConfig c;
  c.exclude_patterns = {"node_modules", "target",  "build",         "dist", ".git",
                        ".svn",         "__pycache__", ".pytest_cache", "venv", ".venv",
                        "vendor",       "coverage", ".nyc_output",  ".next",  ".nuxt"};
  return c;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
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
    if (std::find(entry_point_dirs.begin(), entry_point_dirs.end(), pattern) != entry_point_dirs.end()) {
      continue;
    }
    const auto pat = path_components(pattern);
    if (pat.empty() || pat.size() > comps.size()) continue;
    for (size_t start = 0; start + pat.size() <= comps.size(); ++start) {
      if (std::equal(pat.begin(), pat.end(), comps.begin() + static_cast<std::ptrdiff_t>(start))) {
        return true;
      }
    }
  }
  return false;
}

bool OstrelConfig::is_language_enabled(Language lang) const {
  if (languages.empty()) return true;
  const std::string_view name = to_text(lang);
  return std::any_of(languages.begin(), languages.end(),
                     [&](const std::string& entry) { return text::iequals_ascii(entry, name); });
}

}  // namespace ostrel
