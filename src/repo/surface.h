// Which files of a repository a build indexes: the one rule that extraction,
// the working-tree currency check and the resolvers' project walks share, so
// that a fresh graph never finds its own checkout diverged.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repo/config.h"

namespace ostrel::repo {

// Directory names that never hold a repository's own sources: dependencies,
// caches, virtual environments, coverage and framework output, version
// control. The configuration's default exclude patterns are this list.
inline constexpr std::array<std::string_view, 12> kNonSourceDirNames = {
    "node_modules", ".git",   ".svn",     "__pycache__", ".pytest_cache", "venv",
    ".venv",        "vendor", "coverage", ".nyc_output", ".next",         ".nuxt"};

// Directory names that build tools write their output to. Such a directory
// is left out only where it is output: inside git when git tracks nothing in
// it; outside git when a project manifest lies beside it.
inline constexpr std::array<std::string_view, 4> kBuildOutputDirNames = {"build", "dist", "out", "target"};

// Whether a file of this name marks its directory as a project root whose
// build output lands beside it: package.json, Cargo.toml, pom.xml,
// build.gradle(.kts), settings.gradle(.kts), go.mod, pyproject.toml,
// setup.py, composer.json, Gemfile, CMakeLists.txt, Makefile, meson.build,
// *.csproj, *.fsproj, *.vbproj, *.sln.
bool is_project_manifest(std::string_view file_name);

// The build-output directory names ("out", "dist", "build", lower-cased)
// that the entry fields of `root`/package.json ("main", "module", "browser",
// "types", "typings", "bin", "files", "exports") point into, each once, in
// order of first appearance; empty when the file is missing, not a regular
// file inside `root`, not UTF-8 or not a JSON object.
std::vector<std::string> package_entry_points(const std::filesystem::path& root);

// The indexed surface of one repository root under one configuration. Git is
// asked at most once per object (and only when a path passes through a
// directory named like build output), so one object serves one walk. Not to
// be shared between threads.
class IndexedSurface {
 public:
  // The configuration's entry point dirs are joined by the root's own
  // (`package_entry_points`): a package's published output stays indexed,
  // for the build and for every later check of the same checkout alike.
  IndexedSurface(std::filesystem::path root, OstrelConfig config);

  // Whether the file at the root-relative, "/"-separated `relative` path
  // (found at `absolute`) is indexed: no hidden component, an extension of a
  // language the configuration enables, not under an exclude pattern (tested
  // only when the path is valid UTF-8), not inside build output, and a size
  // that can be read and is not larger than the limit.
  bool contains(std::string_view relative, const std::filesystem::path& absolute) const {
    return membership(relative, absolute) == Membership::Indexed;
  }

  // Whether such a file is indexed, or would be but for its size (larger
  // than the configuration's max_file_size), or lies outside the surface
  // (a size that cannot be read included).
  enum class Membership { Indexed, TooLarge, Outside };
  Membership membership(std::string_view relative, const std::filesystem::path& absolute) const;

  // Whether a walk looking for project files enters the directory at the
  // root-relative path `relative`: not hidden, not a non-source name, not
  // excluded, not build output.
  bool enters_dir(std::string_view relative) const;

  // Whether some directory on the way to the root-relative path (the path's
  // last component included when `last_is_dir`) is build output.
  bool inside_build_output(std::string_view relative, bool last_is_dir) const;

 private:
  // Directories named like build output in which git tracks a file, as
  // root-relative paths; none when the root is not inside git or git
  // cannot answer.
  struct Tracked {
    std::optional<std::set<std::string, std::less<>>> dirs;
  };

  bool is_output_name(std::string_view name) const;
  bool is_build_output(std::string_view dir) const;
  bool manifest_beside(std::string_view dir) const;
  const Tracked& tracked() const;

  std::filesystem::path root_;
  OstrelConfig config_;
  mutable std::optional<Tracked> tracked_;
  // Parent directory -> whether it holds a project manifest.
  mutable std::map<std::string, bool, std::less<>> manifests_;
};

namespace detail {

// The root-relative directories named like build output (`names`) that the
// NUL-separated `ls-files -z` output has files in.
std::set<std::string, std::less<>> tracked_output_dirs(std::string_view ls_files_output,
                                                       const std::vector<std::string>& names);

}  // namespace detail
}  // namespace ostrel::repo
