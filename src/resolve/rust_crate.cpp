/*
 * Finds the Cargo manifests under a root and turns each one that names a package into a crate
 * record. Discovery hands each manifest's text to the line reader, whose optional fields then
 * choose the crate's name and root files. Each root path passes the same existence and containment
 * check, so the record lists files that were present when it was built. No state is kept between
 * calls.
 */
#include "resolve/rust_crate.h"

#include <algorithm>

#include "resolve/paths.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel {

namespace {

void keep_first(std::optional<std::string>& slot, std::string_view value) {
  if (!slot) slot = std::string(value);
}

// dir joined with a manifest path, normalised, when it names a regular file
// inside the repository; none for paths that leave it (absolute, too many
// "..", or a link pointing out).
std::optional<fs::path> existing_root_file(const fs::path& root, const fs::path& dir, std::string_view path) {
  // Joining an absolute path discards dir, so the check has to run on the joined result rather
  // than on the manifest's text.
  const auto rel = normalize_within(dir / fs::path(std::string(path)));
  if (!rel || rel->empty() || !is_regular_file_in_root(root, *rel)) return std::nullopt;
  return rel;
}

}  // namespace

CargoManifest read_cargo_manifest(std::string_view text) {
  CargoManifest m;
  std::string section;  // none before the first header: no key there matches
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a newline, end is the text size, so start moves one past it and the
    // loop ends.
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    if (line.front() == '[') {
      while (!line.empty() && line.front() == '[') line.remove_prefix(1);
      // Dotted headers stay whole: "[package.metadata]" becomes "package.metadata", so its keys
      // are not taken for those of "package".
      section = std::string(text::trim(line.substr(0, line.find(']'))));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, eq));
    const std::string_view value = text::trim_chars(text::trim_chars(text::trim(line.substr(eq + 1)), "\""), "'");
    // An empty value must not fill a first-wins slot; after `name = ""` a later name in the same
    // section still counts.
    if (value.empty()) continue;
    if (section == "package" && key == "name") {
      keep_first(m.package_name, value);
    } else if (section == "lib" && key == "name") {
      keep_first(m.lib_name, value);
    } else if (section == "lib" && key == "path") {
      keep_first(m.lib_path, value);
    } else if ((section == "bin" || section == "test" || section == "bench" || section == "example") &&
               key == "path") {
      m.target_paths.emplace_back(value);
    }
  }
  return m;
}

std::vector<ManifestFile> find_cargo_manifests(const fs::path& root) {
  // Test data holds no crates of the repository's own (nor, by the shared
  // directory filter, build output and vendored dependencies).
  std::vector<ManifestFile> out;
  for (ProjectFile& f : find_project_files(root, 12, {"fixtures", "testdata"}, "Cargo.toml")) {
    if (text::is_valid_utf8(f.bytes)) out.push_back({std::move(f.dir), std::move(f.bytes)});
  }
  return out;
}

std::optional<RustCrate> make_rust_crate(const fs::path& root, const ManifestFile& manifest) {
  const CargoManifest m = read_cargo_manifest(manifest.text);
  if (!m.package_name) return std::nullopt;
  RustCrate c;
  // A package "my-tool" without a [lib] name becomes "my_tool", the spelling Rust paths use, since
  // '-' cannot occur in an identifier.
  c.name = m.lib_name.value_or(*m.package_name);
  std::replace(c.name.begin(), c.name.end(), '-', '_');
  if (c.name.empty()) return std::nullopt;
  c.dir = normalize_lexically(manifest.dir);
  // The default applies only when no [lib] path is given; a given path that does not exist leaves
  // lib_root empty.
  c.lib_root = existing_root_file(root, c.dir, m.lib_path.value_or("src/lib.rs"));
  if (c.lib_root) c.roots.push_back(*c.lib_root);
  // The search keeps a target that repeats the library root, or lists src/main.rs itself, from
  // being added twice.
  auto add_root = [&](std::string_view path) {
    auto file = existing_root_file(root, c.dir, path);
    if (file && std::find(c.roots.begin(), c.roots.end(), *file) == c.roots.end()) c.roots.push_back(*file);
  };
  for (const auto& path : m.target_paths) add_root(path);
  add_root("src/main.rs");
  // With dir "a" and library path "lib/core.rs" this is "a/lib"; without a library root it is
  // "a/src".
  c.src_dir = c.lib_root ? c.lib_root->parent_path() : c.dir / "src";
  return c;
}

std::vector<RustCrate> discover_rust_crates(const fs::path& root) {
  std::vector<RustCrate> crates;
  for (const auto& manifest : find_cargo_manifests(root)) {
    if (auto c = make_rust_crate(root, manifest)) crates.push_back(std::move(*c));
  }
  return crates;
}

}  // namespace ostrel
