// TypeScript and JavaScript specifiers resolved through the project model:
// workspace packages, dependency names and the "baseUrl"/"paths" settings of
// tsconfig/jsconfig files, gathered once from the repository.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "resolve/module_resolver.h"
#include "util/keyed_hash.h"

namespace ostrel {

// A package.json that declares a "name".
struct WorkspacePackage {
  std::string dir;  // repository-relative, "" for the root
  // Declared entry files, repository-relative: "types", "typings", "module",
  // "main", then "exports" (a string, or the string "." member of an object).
  std::vector<std::string> entries;
};

// One key of "paths" with its targets.
struct PathPattern {
  std::string prefix;                  // the key up to its '*', or the whole key
  std::vector<std::string> targets;    // repository-relative; may still hold '*'
  std::optional<std::string> suffix;   // after the '*'; absent: the key matches only itself
};

// What one configuration file contributes; has a base_url or some patterns.
struct AliasConfig {
  std::string file_name;
  std::vector<PathPattern> patterns;   // ascending byte order of the keys
  std::optional<std::string> base_url; // repository-relative, "" for the root
};

// One configuration file loaded with everything it extends.
struct TsConfigFile {
  std::optional<fs::path> base_url;    // absolute, lexically normalised
  struct Paths {
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;  // by key
    fs::path dir;                      // what the targets are relative to
  };
  std::optional<Paths> paths;
};

class TypeScriptResolver final : public ModuleResolver {
 public:
  // Reads every package.json and tsconfig*/jsconfig*.json down to eight levels
  // below root (hidden, dependency and build-output directories skipped).
  explicit TypeScriptResolver(const fs::path& root);

  std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                const std::vector<fs::path>& roots) const override;
  std::string_view name() const override { return "typescript"; }

  // The candidates of `resolve` as '/'-separated texts, in order of preference.
  std::vector<std::string> candidates(std::string_view specifier, std::string_view from_file) const;

  const WorkspacePackage* package(const std::string& name) const;
  bool is_dependency(const std::string& name) const { return dependency_names_.count(name) > 0; }
  // Configuration lists by repository-relative directory ("" for the root).
  const std::map<std::string, std::vector<AliasConfig>>& alias_configs() const { return alias_configs_; }

 private:
  struct Phase;
  void read_package_file(const fs::path& path, const std::string& dir,
                         std::set<std::string>& duplicated);
  void read_config_file(const fs::path& path, const std::string& dir);
  Phase alias_phase(std::string_view specifier, std::string_view from_dir) const;
  Phase workspace_phase(std::string_view specifier) const;
  Phase base_dir_phase(std::string_view specifier, std::string_view from_dir) const;

  fs::path root_;
  std::unordered_map<std::string, WorkspacePackage, KeyedTextHash> packages_;
  std::unordered_set<std::string, KeyedTextHash> dependency_names_;
  std::map<std::string, std::vector<AliasConfig>> alias_configs_;
};

namespace typescript {

// Loads one configuration file and what it extends (at most 16 levels, each
// file once per `visited`). Only regular files inside `root` are read; a
// package named by "extends" is looked up in node_modules folders inside root.
std::optional<TsConfigFile> load_tsconfig(const fs::path& root, const fs::path& path,
                                          std::set<fs::path>& visited, int depth);

// Comments and trailing commas outside strings removed, so that the text of a
// tsconfig/jsconfig file parses as strict JSON.
std::string relax_json(std::string_view text);

// 0 for "tsconfig.json", 1 for "jsconfig.json", 2 for any other name.
int config_kind(std::string_view file_name);

// A repository-relative directory joined with a relative path ('\' taken as
// '/'); none when ".." climbs above the root. A leading '/' is ignored.
std::optional<std::string> join_normalize(std::string_view base_dir, std::string_view relative);

// `path` joined to `dir` (an absolute path replaces dir), normalised lexically.
fs::path normalize_config_path(const fs::path& dir, const fs::path& path);

// Candidates of a path-like specifier taken relative to base_dir.
std::vector<std::string> resolve_relative(std::string_view base_dir, std::string_view specifier);

// The file names a toolchain would accept for one target: source and index
// files, script-to-source substitutions, or the asset itself.
std::vector<std::string> probe_candidates(std::string_view target);

// "@scope/pkg/sub" -> "@scope/pkg", "lodash/fp" -> "lodash".
std::string_view package_name(std::string_view specifier);

// dir, its parent, ... ending with "" (the repository root).
std::vector<std::string> ancestor_dirs(std::string_view dir);

// The configuration's kind and the targets its best-matching pattern gives
// (with '*' replaced by the captured text); none when nothing matches or two
// equally strong patterns disagree.
std::optional<std::pair<int, std::vector<std::string>>> match_alias(const AliasConfig& config,
                                                                    std::string_view specifier);

}  // namespace typescript
}  // namespace ostrel
