#include "resolve/php.h"

#include <algorithm>
#include <map>

#include "resolve/paths.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel {

namespace {

// Space, tab, line feed, form feed, carriage return.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string psr4_prefix(std::string key) {
  std::replace(key.begin(), key.end(), '\\', '/');
  key.erase(0, std::min(key.find_first_not_of('/'), key.size()));
  if (!key.empty() && !key.ends_with('/')) key.push_back('/');
  return key;
}

// The base directories one psr-4 member lists; empty when it lists none.
std::vector<fs::path> psr4_dirs(const Json& value, const fs::path& composer_dir) {
  std::vector<std::string> listed;
  if (value.is_string()) {
    listed.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const Json& v : value) {
      if (v.is_string()) listed.push_back(v.get<std::string>());
    }
  }
  std::vector<fs::path> dirs;
  for (const std::string& d : listed) {
    if (!d.empty()) dirs.push_back(normalize_lexically(composer_dir / d));
  }
  return dirs;
}

// Every (prefix, directories) record of the composer files, gathered by prefix
// in file order. One file's autoload and autoload-dev sections make one
// record, as Composer merges them: a prefix both map (`Monolog\\` to
// src/Monolog and to tests/Monolog) is searched in the directories of both,
// those of autoload first.
std::map<std::string, std::vector<std::vector<fs::path>>> gather_records(std::vector<ProjectFile> files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const ProjectFile& a, const ProjectFile& b) { return a.dir < b.dir; });
  std::map<std::string, std::vector<std::vector<fs::path>>> records;
  for (const ProjectFile& f : files) {
    const Json doc = json::parse_or_discarded(f.bytes);
    if (!doc.is_object()) continue;
    std::map<std::string, std::vector<fs::path>> merged;
    for (const char* section : {"autoload", "autoload-dev"}) {
      const auto s = doc.find(section);
      if (s == doc.end() || !s->is_object()) continue;
      const auto psr4 = s->find("psr-4");
      if (psr4 == s->end() || !psr4->is_object()) continue;
      for (const auto& [key, value] : psr4->items()) {  // keys in ascending order
        std::vector<fs::path>& dirs = merged[psr4_prefix(key)];
        for (fs::path& dir : psr4_dirs(value, f.dir)) {
          if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
        }
      }
    }
    for (auto& [prefix, dirs] : merged) {
      if (!dirs.empty()) records[prefix].push_back(std::move(dirs));
    }
  }
  return records;
}

// The text before a " as " alias (any letter case), trailing space trimmed.
std::string_view cut_alias(std::string_view s) {
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (!is_ascii_space(s[i]) || (s[i + 1] | 0x20) != 'a' || (s[i + 2] | 0x20) != 's') continue;
    if (i + 3 == s.size() || is_ascii_space(s[i + 3])) return text::trim_end(s.substr(0, i));
  }
  return s;
}

// `word` followed by a white-space character (`use function`, `use const`).
bool starts_with_keyword(std::string_view s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  const std::string_view rest = s.substr(word.size());
  return !rest.empty() && text::trim_start(rest).size() < rest.size();
}

std::vector<fs::path> relative_include(std::string_view s, const fs::path& from_file) {
  const auto parent = parent_dir(from_file);
  if (!parent) return {};
  fs::path p = normalize_lexically(join_segments(*parent, s));
  if (p.filename().empty()) return {};
  if (!p.has_extension()) p += ".php";
  return {p};
}

}  // namespace

PhpResolver::PhpResolver(const fs::path& root) {
  for (auto& [prefix, lists] : gather_records(find_composer_files(root))) {
    const bool agree =
        std::all_of(lists.begin(), lists.end(), [&](const auto& l) { return l == lists.front(); });
    if (agree) prefixes_.push_back({prefix, lists.front()});
  }
  std::stable_sort(prefixes_.begin(), prefixes_.end(), [](const Psr4Prefix& a, const Psr4Prefix& b) {
    return a.prefix.size() > b.prefix.size();  // the map gave ascending bytes already
  });
}

std::vector<fs::path> PhpResolver::resolve(std::string_view specifier, const fs::path& from_file,
                                           const std::vector<fs::path>&) const {
  const std::string_view trimmed = text::trim(specifier);
  if (starts_with_keyword(trimmed, "function") || starts_with_keyword(trimmed, "const")) return {};
  std::string_view s = cut_alias(trimmed);
  while (s.starts_with('/')) s.remove_prefix(1);
  s = text::trim(s);
  if (s.empty()) return {};
  if (trimmed.starts_with('.')) s = trimmed;  // include paths keep their text
  if (s.starts_with("./") || s.starts_with("../")) return relative_include(s, from_file);
  if (s.find('.') != std::string_view::npos) return {};

  std::vector<fs::path> out;
  for (const Psr4Prefix& entry : prefixes_) {
    std::string_view p = entry.prefix;
    if (!p.empty()) p.remove_suffix(1);
    std::string_view rest = s;
    if (!p.empty()) {
      if (p.size() >= s.size() || !s.starts_with(p) || s[p.size()] != '/') continue;
      rest = s.substr(p.size() + 1);
    }
    if (rest.empty()) continue;
    for (const fs::path& dir : entry.dirs) {
      fs::path candidate = join_segments(dir, rest);
      candidate += ".php";
      out.push_back(std::move(candidate));
    }
  }
  return out;
}

}  // namespace ostrel
