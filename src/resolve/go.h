// Go import paths resolved to package directories through the modules that
// the repository's go.mod files declare or replace.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "resolve/module_resolver.h"

namespace ostrel {

// One module a go.mod declares, or one local directory it replaces a module with.
struct GoModule {
  std::string module_path;  // empty never matches
  fs::path dir;             // repository-relative; empty is the root
};

// What one go.mod text says: its module path and its local replace pairs.
struct GoModFile {
  std::optional<std::string> module_path;
  std::vector<std::pair<std::string, std::string>> replaces;  // (replaced path, local target)
};

GoModFile parse_go_mod(std::string_view text);

class GoResolver final : public ModuleResolver {
 public:
  explicit GoResolver(const fs::path& root);

  // The one directory of the imported package, or nothing (standard
  // library, ambiguous module, no module and no go.mod).
  std::vector<fs::path> resolve_package(std::string_view specifier, const fs::path& from_file,
                                        const std::vector<fs::path>& roots) const override;
  // Go sources of a package directory, tests excluded.
  bool includes_member(const fs::path& path) const override;
  std::string_view name() const override { return "go"; }

  const std::vector<GoModule>& modules() const { return modules_; }

 private:
  std::vector<GoModule> modules_;  // discovery order, duplicates kept
  // Directory of the shallowest go.mod: anchors the vendor fallback.
  std::optional<fs::path> root_module_dir_;
};

}  // namespace ostrel
