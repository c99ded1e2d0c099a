#include "repo/surface.h"

#include <algorithm>
#include <system_error>

#include "repo/git_cmd.h"
#include "repo/git_facts.h"
#include "repo/types.h"
#include "repo/walk.h"
#include "util/files.h"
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

bool within_size_limit(const fs::path& absolute, uint64_t limit) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(absolute, ec);
  return !ec && size <= limit;
}

}  // namespace

bool is_project_manifest(std::string_view file_name) {
  if (std::find(std::begin(kManifestNames), std::end(kManifestNames), file_name) != std::end(kManifestNames)) {
    return true;
  }
  return std::any_of(std::begin(kManifestExtensions), std::end(kManifestExtensions), [&](std::string_view ext) {
    return file_name.size() > ext.size() && file_name.ends_with(ext);
  });
}

IndexedSurface::IndexedSurface(fs::path root, OstrelConfig config)
    : root_(std::move(root)), config_(std::move(config)) {}

bool IndexedSurface::contains(std::string_view relative, const fs::path& absolute) const {
  const auto parts = path_components(relative);
  if (parts.empty() || std::any_of(parts.begin(), parts.end(), is_hidden)) return false;
  const auto extension = file_extension(fs::path(std::string(parts.back())));
  if (!extension || !text::is_valid_utf8(*extension)) return false;
  const Language language = language_from_extension(*extension);
  if (language == Language::Unknown || !config_.is_language_enabled(language)) return false;
  if (text::is_valid_utf8(relative) && config_.should_exclude(relative)) return false;
  if (inside_build_output(relative, false)) return false;
  return within_size_limit(absolute, config_.max_file_size);
}

bool IndexedSurface::enters_dir(std::string_view relative) const {
  const auto parts = path_components(relative);
  if (!parts.empty() && is_hidden(parts.back())) return false;
  return !config_.should_exclude(relative) && !inside_build_output(relative, true);
}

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
  if (known.dirs) return !known.dirs->contains(dir);
  return manifest_beside(dir);
}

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
  tracked_.emplace();
  const auto layout = git_facts::discover(root_);
  if (!layout.has_value()) return *tracked_;
  // ls-files runs no filter, but the same neutralised command as the
  // currency check's status keeps that true whatever git does next.
  const auto overrides = git_facts::filter_driver_overrides(layout.value());
  if (!overrides) return *tracked_;
  const ProcessResult listed =
      GitCmd::in_dir(root_).args(*overrides).args({"--literal-pathspecs", "ls-files", "-z"}).raw();
  if (listed.ok()) tracked_->dirs = detail::tracked_output_dirs(listed.out, config_.build_output_dirs);
  return *tracked_;
}

namespace detail {

std::set<std::string, std::less<>> tracked_output_dirs(std::string_view ls_files_output,
                                                       const std::vector<std::string>& names) {
  std::set<std::string, std::less<>> dirs;
  size_t start = 0;
  while (start < ls_files_output.size()) {
    size_t end = ls_files_output.find('\0', start);
    if (end == std::string_view::npos) end = ls_files_output.size();
    const auto parts = path_components(ls_files_output.substr(start, end - start));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (std::find(names.begin(), names.end(), parts[i]) != names.end()) dirs.insert(joined(parts, i + 1));
    }
    start = end + 1;
  }
  return dirs;
}

}  // namespace detail
}  // namespace ostrel::repo
