// Python imports resolved to module files and packages: dotted names under
// each search root, relative names ("." and "..") from the importing file.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class PythonResolver final : public ModuleResolver {
 public:
  std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                const std::vector<fs::path>& roots) const override;
  std::string_view name() const override { return "python"; }
};

}  // namespace ostrel
