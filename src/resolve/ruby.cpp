/*
 * Resolves Ruby requires against load paths worked out once, when the resolver is built. The
 * constructor detects the layout, derives the load paths from it, then scans them for features
 * that more than one provides. Resolving only reads that state: relative names go straight to a
 * file beside the importer, while other names become one candidate per load path, or none when the
 * feature is ambiguous.
 */
#include "resolve/ruby.h"

#include <algorithm>
#include <map>

#include "resolve/paths.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// A text file of the project as UTF-8, or nothing.
std::optional<std::string> read_text(const fs::path& root, const fs::path& rel) {
  return read_text_in_root(root, root / rel);
}

bool is_gemspec(std::string_view name) { return path_extension(name) == "gemspec"; }

// Rails is tested first, so an application that also has a gemspec in its root counts as Rails.
RubyLayout detect_layout(const fs::path& root, const std::vector<DirEntry>& root_entries) {
  const auto app = read_text(root, "config/application.rb");
  if (app && app->find("Rails::Application") != std::string::npos) return RubyLayout::Rails;
  for (const DirEntry& e : root_entries) {
    if (is_gemspec(e.name)) return RubyLayout::Gem;
  }
  return RubyLayout::Plain;
}

// Candidate load paths of the layout, in order, before the directory test.
std::vector<fs::path> layout_load_paths(const fs::path& root, RubyLayout layout,
                                        const std::vector<DirEntry>& root_entries) {
  // "lib" leads in every layout, which also makes its candidate the first one when it exists.
  std::vector<fs::path> out{"lib"};
  if (layout == RubyLayout::Rails) {
    for (const DirEntry& e : list_directory_sorted(root / "app")) {
      if (!e.is_dir || !enterable_dir(e.name, {"views", "assets", "webpacker", "javascript"})) continue;
      out.push_back(fs::path("app") / e.name);
      // Each "concerns" directory is a load path of its own, so its files are named without the
      // "concerns/" part. It is listed unchecked, as the constructor drops directories that do not
      // exist.
      out.push_back(fs::path("app") / e.name / "concerns");
    }
  } else if (layout == RubyLayout::Gem) {
    for (const DirEntry& e : root_entries) {  // sorted by name
      if (!is_gemspec(e.name)) continue;
      const auto text = read_text(root, e.name);
      if (!text) continue;
      for (const std::string& p : gemspec_require_paths(*text)) out.emplace_back(p);
    }
  }
  return out;
}

// "lib/" names the same load path as "lib".
fs::path without_trailing_slash(fs::path p) {
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

// A load path must be a directory whose real path stays inside the root.
bool is_project_dir(const fs::path& real_root, const fs::path& dir) {
  std::error_code ec;
  // canonical follows links and fails on a missing path, so a link leading out of the repository
  // is judged by its target.
  const fs::path real = fs::canonical(dir, ec);
  return !ec && fs::is_directory(real, ec) && is_within(real_root, real);
}

}  // namespace

std::vector<std::string> gemspec_require_paths(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines(text)) {
    line = text::trim(line);
    // The longer name is tried first because "require_path" is a prefix of it and would match both
    // spellings.
    size_t at = line.find("require_paths");
    size_t len = 13;
    if (at == std::string_view::npos) {
      at = line.find("require_path");
      len = 12;
    }
    if (at == std::string_view::npos) continue;
    const size_t eq = line.find('=', at + len);
    if (eq == std::string_view::npos) continue;
    std::string_view rest = line.substr(eq + 1);
    while (!rest.empty()) {
      const size_t cut = rest.find_first_of("[](),");
      const std::string_view piece = text::trim(rest.substr(0, cut));
      rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
      const std::string_view word = text::trim_chars(text::trim_chars(piece, "\""), "'");
      // A word counts only if trimming removed quotes from it. `s.require_paths = ["lib", "ext"]`
      // gives lib and ext, while the empty pieces around the brackets and any unquoted word are
      // dropped.
      if (!word.empty() && word.size() != piece.size()) out.emplace_back(word);
    }
  }
  return out;
}

// Works in two passes: "::" first becomes "/", then capitals are lowered and split into words.
// "Admin::UserV2" becomes "Admin/UserV2" and then "admin/user_v2".
std::string constant_to_feature(std::string_view constant) {
  std::string s;
  for (size_t i = 0; i < constant.size(); ++i) {
    if (constant.substr(i).starts_with("::")) {
      s.push_back('/');
      ++i;
    } else {
      s.push_back(constant[i]);
    }
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '-') {
      out.push_back('_');
    } else if (!is_upper(c)) {
      out.push_back(c);
    } else {
      if (i > 0) {
        const char before = s[i - 1];
        const bool after_lower = i + 1 < s.size() && is_lower(s[i + 1]);
        // A capital starts a word after a lower-case letter or digit, or when it ends a run of
        // capitals and a lower-case letter follows. In "HTMLParser" only the P qualifies, giving
        // "html_parser".
        if (is_lower(before) || is_digit(before) || (is_upper(before) && after_lower)) out.push_back('_');
      }
      out.push_back(to_lower(c));
    }
  }
  return out;
}

RubyResolver::RubyResolver(const fs::path& root) {
  const std::vector<DirEntry> root_entries = list_directory_sorted(root);
  layout_ = detect_layout(root, root_entries);
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  for (const fs::path& listed : layout_load_paths(root, layout_, root_entries)) {
    const fs::path rel = without_trailing_slash(listed);
    // `ec` still holds the outcome of resolving the root; if that failed, no load path is
    // accepted.
    if (ec || !is_project_dir(real_root, root / rel)) continue;
    // A gemspec often names "lib" again. Kept twice, it would provide each of its features under
    // two indexes and make them all ambiguous.
    if (std::find(load_paths_.begin(), load_paths_.end(), rel) == load_paths_.end())
      load_paths_.push_back(rel);
  }
  std::map<std::string, size_t> provider;  // feature name -> first load path providing it
  for (size_t i = 0; i < load_paths_.size(); ++i) {
    for (std::string& feature : find_ruby_files(root / load_paths_[i])) {
      const auto [it, added] = provider.emplace(std::move(feature), i);
      // Two hits in the same load path do not conflict. With "app/models/user.rb" and
      // "lib/user.rb" the feature "user" has two providers and is marked. The name is read from
      // the map because `feature` may have been moved from.
      if (!added && it->second != i) ambiguous_.insert(it->first);
    }
  }
}

std::vector<fs::path> RubyResolver::resolve(std::string_view specifier, const fs::path& from_file,
                                            const std::vector<fs::path>&) const {
  const std::string_view s = text::trim(specifier);
  if (s.empty() || s.starts_with('/')) return {};
  if (s.starts_with('.')) {
    const auto parent = parent_dir(from_file);
    if (!parent) return {};
    // Relative names bypass the load paths and the ambiguity check: "../foo" from "lib/a/b.rb"
    // gives "lib/foo.rb".
    return {with_rb_suffix(normalize_lexically(join_segments(*parent, s)))};
  }
  const bool constant_like = s.find("::") != std::string_view::npos || is_upper(s.front());
  // Only Rails maps constants to file names; in the other layouts a name like "User" is looked up
  // as written.
  if (layout_ == RubyLayout::Rails && s.find('/') == std::string_view::npos && constant_like) {
    return load_path_candidates(constant_to_feature(s));
  }
  return load_path_candidates(s);
}

std::vector<fs::path> RubyResolver::load_path_candidates(std::string_view name) const {
  while (name.ends_with(".rb")) name.remove_suffix(3);
  // Suffixes and outer slashes are removed so that the name has the form find_ruby_files produced,
  // which the lookup in ambiguous_ depends on. This also drops the leading slash that "::User"
  // leaves.
  name = text::trim_chars(name, "/");
  if (name.empty() || ambiguous_.count(std::string(name)) != 0) return {};
  std::vector<fs::path> out;
  for (const fs::path& lp : load_paths_) out.push_back(with_rb_suffix(join_segments(lp, name)));
  return out;
}

}  // namespace ostrel
