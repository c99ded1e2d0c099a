/*
 * Decides which files of a project belong to the index and which directories a walk enters.
 * Construction widens the configuration with the output directories that package.json points into;
 * after that, each question is answered from the path's text, the configuration and, for files,
 * the size on disk. A directory named like build output is judged by git's list of tracked files,
 * or by the manifests beside it when that list cannot be had. Both kinds of answer are gathered on
 * first use by const methods, without a lock, and kept for the object's life, so later changes on
 * disk do not alter them.
 */
#include "repo/surface.h"

#include <algorithm>
#include <system_error>

#include "repo/git_cmd.h"
#include "repo/git_facts.h"
#include "repo/types.h"
#include "repo/walk.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::repo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestNames[] = {
    "package.json",    "Cargo.toml",     "pom.xml",        "build.gradle",   "build.gradle.kts",
    "settings.gradle", "settings.gradle.kts", "go.mod",    "pyproject.toml", "setup.py",
    "composer.json",   "Gemfile",        "CMakeLists.txt", "Makefile",       "meson.build"};

constexpr std::string_view kManifestExtensions[] = {".csproj", ".fsproj", ".vbproj", ".sln"};

// "." and ".." are no hidden names; path_components already drops ".".
bool is_hidden(std::string_view component) { return component.starts_with('.') && component != ".."; }

// The first `count` components joined with "/".
std::string joined(const std::vector<std::string_view>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Every string inside a JSON value, depth first (arrays in order, objects by
// key), without recursion: "exports" may nest without bound.
void collect_strings(const Json& value, std::vector<std::string>& out) {
  std::vector<const Json*> stack = {&value};
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      out.push_back(v->get<std::string>());
    } else if (v->is_array() || v->is_object()) {
      // Only the children just pushed are reversed, so the first one lands on top: for ["a", "b"]
      // the stack ends in b, a and "a" is popped first. What was waiting below the mark keeps its
      // place.
      const size_t mark = stack.size();
      for (const Json& child : *v) stack.push_back(&child);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
  }
}

// The texts of the manifest's entry fields, in field order.
std::vector<std::string> entry_texts(const Json& manifest) {
  std::vector<std::string> texts;
  const auto add = [&](const Json& v) {
    if (v.is_string()) texts.push_back(v.get<std::string>());
  };
  for (const char* key : {"main", "module", "browser", "types", "typings"}) {
    if (const auto it = manifest.find(key); it != manifest.end()) add(*it);
  }
  if (const auto bin = manifest.find("bin"); bin != manifest.end()) {
    // "bin" may be one string or an object of names to paths; `add` ignores the object itself, and
    // the next line takes its values.
    add(*bin);
    if (bin->is_object()) std::for_each(bin->begin(), bin->end(), add);  // values in ascending key order
  }
  if (const auto files = manifest.find("files"); files != manifest.end() && files->is_array()) {
    std::for_each(files->begin(), files->end(), add);
  }
  if (const auto exports = manifest.find("exports"); exports != manifest.end()) collect_strings(*exports, texts);
  return texts;
}

// The configuration with the root's package entry points added to its own.
OstrelConfig with_entry_points(OstrelConfig config, const fs::path& root) {
  for (std::string& dir : package_entry_points(root)) {
    auto& dirs = config.entry_point_dirs;
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
  return config;
}

// Indexed when the size can be read and is not larger than the limit.
IndexedSurface::Membership by_size(const fs::path& absolute, uint64_t limit) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(absolute, ec);
  if (ec) return IndexedSurface::Membership::Outside;
  return size <= limit ? IndexedSurface::Membership::Indexed : IndexedSurface::Membership::TooLarge;
}

}  // namespace

// Names are compared exactly, case included. An extension needs something before it, so "App.sln"
// is a manifest and ".sln" alone is not.
bool is_project_manifest(std::string_view file_name) {
  if (std::find(std::begin(kManifestNames), std::end(kManifestNames), file_name) != std::end(kManifestNames)) {
    return true;
  }
  return std::any_of(std::begin(kManifestExtensions), std::end(kManifestExtensions), [&](std::string_view ext) {
    return file_name.size() > ext.size() && file_name.ends_with(ext);
  });
}

// Finds which of "out", "dist" and "build" the manifest's entries begin in, each once, in order of
// first mention. A package.json that is missing, unreadable, not UTF-8 or not an object gives an
// empty list rather than an error.
std::vector<std::string> package_entry_points(const fs::path& root) {
  const auto bytes = read_file_in_root(root, root / "package.json");
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  const Json manifest = json::parse_or_discarded(*bytes);
  if (!manifest.is_object()) return {};
  std::vector<std::string> out;
  for (const std::string& t : entry_texts(manifest)) {
    std::string_view head = t;
    while (head.starts_with("./")) head.remove_prefix(2);
    // Only the first component counts: "./dist/index.js" gives "dist", a bare "dist" is taken
    // whole, and "lib/dist/a.js" gives "lib", which the next test drops.
    std::string dir = text::ascii_lower(head.substr(0, head.find_first_of("/\\")));
    if ((dir == "out" || dir == "dist" || dir == "build") && std::find(out.begin(), out.end(), dir) == out.end()) {
      out.push_back(std::move(dir));
    }
  }
  return out;
}

// root_ has to be declared before config_ in the class: members are initialised in declaration
// order, and with_entry_points reads root_ after the parameter was moved from.
IndexedSurface::IndexedSurface(fs::path root, OstrelConfig config)
    : root_(std::move(root)), config_(with_entry_points(std::move(config), root_)) {}

// The tests on the path's text come first and the file's size is read last, so most rejected paths
// cost no disk access for it. `relative` and `absolute` must name the same file; nothing here
// checks that.
IndexedSurface::Membership IndexedSurface::membership(std::string_view relative, const fs::path& absolute) const {
  constexpr Membership kOut = Membership::Outside;
  const auto parts = path_components(relative);
  // A hidden name anywhere in the path excludes the file, so ".cache/a.py" is outside just as
  // ".a.py" is.
  if (parts.empty() || std::any_of(parts.begin(), parts.end(), is_hidden)) return kOut;
  const auto extension = file_extension(fs::path(std::string(parts.back())));
  if (!extension || !text::is_valid_utf8(*extension)) return kOut;
  const Language language = language_from_extension(*extension);
  if (language == Language::Unknown || !config_.is_language_enabled(language)) return kOut;
  // The exclude rules are asked only about valid UTF-8; a path with other bytes skips them and
  // goes on to the remaining tests.
  if (text::is_valid_utf8(relative) && config_.should_exclude(relative)) return kOut;
  if (inside_build_output(relative, false)) return kOut;
  return by_size(absolute, config_.max_file_size);
}

// Only the last component is tested for a hidden name, which is enough for a walk that starts at
// the root and asks about each directory before going below it.
bool IndexedSurface::enters_dir(std::string_view relative) const {
  const auto parts = path_components(relative);
  if (!parts.empty() && is_hidden(parts.back())) return false;
  return !config_.should_exclude(relative) && !inside_build_output(relative, true);
}

// Tests each directory on the path from the top down, so for the file "app/build/gen/a.ts" with
// "build" as an output name, "app/build" is the directory judged. The file's own name is left out
// unless `last_is_dir` is set.
bool IndexedSurface::inside_build_output(std::string_view relative, bool last_is_dir) const {
  const auto parts = path_components(relative);
  const size_t dirs = last_is_dir ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
  for (size_t i = 0; i < dirs; ++i) {
    if (is_output_name(parts[i]) && is_build_output(joined(parts, i + 1))) return true;
  }
  return false;
}

bool IndexedSurface::is_output_name(std::string_view name) const { return config_.is_build_output_name(name); }

bool IndexedSurface::is_build_output(std::string_view dir) const {
  const Tracked& known = tracked();
  // With git's list at hand, a directory is output exactly when no tracked file lies below it. An
  // empty list is still an answer and makes each such directory output; only an absent one leads
  // to the manifests.
  if (known.dirs) return !known.dirs->contains(dir);
  return manifest_beside(dir);
}

// The answer is stored under the parent, so "app/build" and "app/dist" share one reading of "app".
// A parent that cannot be read counts as having no manifest, and that is remembered too.
bool IndexedSurface::manifest_beside(std::string_view dir) const {
  const size_t slash = dir.rfind('/');
  const std::string parent(slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash));
  if (const auto it = manifests_.find(parent); it != manifests_.end()) return it->second;
  const auto names = sorted_entry_names(parent.empty() ? root_ : root_ / parent);
  const bool found = names && std::any_of(names->begin(), names->end(),
                                          [](const std::string& n) { return is_project_manifest(n); });
  manifests_.emplace(parent, found);
  return found;
}

const IndexedSurface::Tracked& IndexedSurface::tracked() const {
  if (tracked_) return *tracked_;
  // Set before git is asked, so a failure on the way out is also remembered: `dirs` stays absent
  // and git is not run again for each path.
  tracked_.emplace();
  const auto layout = git_facts::discover(root_);
  if (!layout.has_value()) return *tracked_;
  // ls-files runs no filter, but the same neutralised command as the
  // currency check's status keeps that true whatever git does next.
  const auto overrides = git_facts::filter_driver_overrides(layout.value());
  if (!overrides) return *tracked_;
  // Run in root_, ls-files prints paths relative to it, the same form as the `relative` paths
  // asked about. With -z the names come unquoted and end in NUL, so unusual bytes and newlines
  // survive.
  const ProcessResult listed =
      GitCmd::in_dir(root_).args(*overrides).args({"--literal-pathspecs", "ls-files", "-z"}).raw();
  if (listed.ok()) tracked_->dirs = detail::tracked_output_dirs(listed.out, config_.build_output_dirs);
  return *tracked_;
}

namespace detail {

// Collects each directory with an output name that has a tracked file below it. With "build" and
// "dist" as names, "build/dist/a.js" adds both "build" and "build/dist", because
// inside_build_output asks about each level separately.
std::set<std::string, std::less<>> tracked_output_dirs(std::string_view ls_files_output,
                                                       const std::vector<std::string>& names) {
  std::set<std::string, std::less<>> dirs;
  size_t start = 0;
  while (start < ls_files_output.size()) {
    size_t end = ls_files_output.find('\0', start);
    // A last entry without its NUL still counts.
    if (end == std::string_view::npos) end = ls_files_output.size();
    const auto parts = path_components(ls_files_output.substr(start, end - start));
    // Written as i + 1 so that the file name is left out and an empty path does not wrap below
    // zero.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (std::find(names.begin(), names.end(), parts[i]) != names.end()) dirs.insert(joined(parts, i + 1));
    }
    start = end + 1;
  }
  return dirs;
}

}  // namespace detail
}  // namespace ostrel::repo
