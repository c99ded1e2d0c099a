/*
 * Turns a Go import path into the one directory its package should lie in. The constructor parses
 * the repository's go.mod files into a flat list of module paths with their directories, local
 * replacements included, and notes the shallowest go.mod. resolve_package then tries, in order, a
 * relative import, the longest matching module path and the vendor directory. Its answer is
 * computed from text alone, without checking that the directory exists.
 */
#include "resolve/go.h"

#include <iterator>

#include "resolve/paths.h"
#include "util/text.h"

namespace ostrel {

namespace {

// The first white-space separated word of a text, quotes removed from both ends.
std::string_view first_word(std::string_view s) {
  s = text::trim_start(s);
  return text::trim_chars(s.substr(0, text::find_white_space(s)), "\"");
}

bool is_local_target(std::string_view t) {
  return t.starts_with("./") || t.starts_with("../") || t.starts_with("/") || t == "." || t == "..";
}

// Keeps only the first word on each side, which drops versions: "a.com/x v1.0.0 => ../x" is stored
// as "a.com/x" and "../x". A replacement by another module path names no directory here and is
// dropped.
void add_replace(std::string_view entry, GoModFile& out) {
  const size_t arrow = entry.find("=>");
  if (arrow == std::string_view::npos) return;
  const std::string_view from = first_word(entry.substr(0, arrow));
  const std::string_view to = first_word(entry.substr(arrow + 2));
  if (from.empty() || to.empty() || !is_local_target(to)) return;
  out.replaces.emplace_back(std::string(from), std::string(to));
}

// The go.mod files down to 12 levels below the root that are UTF-8 text,
// in walk order; Go's test data holds no modules of the repository's own.
std::vector<ProjectFile> find_go_mods(const fs::path& root) {
  auto found = find_project_files(root, 12, {"testdata"}, "go.mod");
  std::erase_if(found, [](const ProjectFile& f) { return !text::is_valid_utf8(f.bytes); });
  return found;
}

}  // namespace

GoModFile parse_go_mod(std::string_view text) {
  GoModFile out;
  bool in_replace_block = false;
  for (std::string_view line : text::lines(text)) {
    // The comment is cut before trimming, so a line holding nothing else becomes empty and is
    // skipped.
    if (const size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
    line = text::trim(line);
    if (line.empty()) continue;
    // Inside a block each line is an entry without the keyword, until one starts with ')'.
    if (in_replace_block) {
      if (line.starts_with(')')) {
        in_replace_block = false;
      } else {
        add_replace(line, out);
      }
      continue;
    }
    if (line.size() < 6) continue;
    if (line.starts_with("module")) {
      const std::string_view rest = text::trim(line.substr(6));
      // The first module line with a path wins; later ones are ignored.
      if (!rest.empty() && !out.module_path)
        out.module_path = std::string(text::trim_chars(text::trim(rest), "\""));
    } else if (line.size() >= 7 && line.starts_with("replace")) {
      const std::string_view rest = text::trim(line.substr(7));
      if (rest.starts_with('(')) {
        in_replace_block = true;
      } else {
        add_replace(rest, out);
      }
    }
  }
  return out;
}

GoResolver::GoResolver(const fs::path& root) {
  for (const auto& [dir, text] : find_go_mods(root)) {
    const GoModFile mod = parse_go_mod(text);
    if (mod.module_path) modules_.push_back({*mod.module_path, dir});
    for (const auto& [replaced, target] : mod.replaces) {
      // A local target is relative to the go.mod that names it: "../lib" in the go.mod of "app"
      // becomes "lib".
      modules_.push_back({replaced, normalize_lexically(dir / target)});
    }
    // The comparison is strict, so among equally shallow files the first one found stays.
    if (!root_module_dir_ || component_count(dir) < component_count(*root_module_dir_)) {
      root_module_dir_ = dir;
    }
  }
}

std::vector<fs::path> GoResolver::resolve_package(std::string_view specifier, const fs::path& from_file,
                                                  const std::vector<fs::path>&) const {
  const std::string_view spec = text::trim(specifier);
  if (spec.empty()) return {};
  if (spec.starts_with('.')) {
    const auto parent = parent_dir(from_file);
    if (!parent) return {};
    return {normalize_lexically(join_segments(*parent, spec))};
  }
  // The first path element decides: "net/http" has no dot in "net" and stops here, while
  // "example.com/x" goes on.
  if (spec.substr(0, spec.find('/')).find('.') == std::string_view::npos) return {};  // standard library

  const GoModule* best = nullptr;
  bool ambiguous = false;
  for (const GoModule& m : modules_) {
    const std::string& mp = m.module_path;
    if (mp.empty() || !spec.starts_with(mp)) continue;
    // The match must end at a path boundary, so module "a.com/lib" does not claim "a.com/library".
    if (spec.size() != mp.size() && spec[mp.size()] != '/') continue;
    if (!best || mp.size() > best->module_path.size()) {
      best = &m;
      // A longer match replaces the shorter ones, and with them any tie between them.
      ambiguous = false;
    } else if (mp.size() == best->module_path.size() && m.dir != best->dir) {
      // Duplicates that agree on the directory do no harm; only differing directories for the same
      // longest path leave no single answer.
      ambiguous = true;
    }
  }
  if (best) {
    if (ambiguous) return {};
    std::string_view rest = spec.substr(best->module_path.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // With module "a.com/lib" in "lib", the import "a.com/lib/io" gives "lib/io".
    return {normalize_lexically(join_segments(best->dir, rest))};
  }
  if (!root_module_dir_) return {};
  return {normalize_lexically(join_segments(*root_module_dir_ / "vendor", spec))};
}

bool GoResolver::includes_member(const fs::path& path) const {
  const std::string name = path.filename().native();
  if (!text::is_valid_utf8(name) || name.size() < 3) return false;
  return name.ends_with(".go") && !name.ends_with("_test.go");
}

}  // namespace ostrel
