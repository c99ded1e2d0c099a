// Python imports resolved to module files and packages: dotted names under
// each search root, relative names ("." and "..") from the importing file.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

// The files a package's submodule `name` may be (`pkg/name.py`, then
// `pkg/name/__init__.py`), for the package whose `__init__.py` is
// `package_init`: `from pkg import name` imports that submodule when the
// package's `__init__` binds no such name.
std::vector<fs::path> python_submodule_files(const fs::path& package_init, std::string_view name);

class PythonResolver final : public ModuleResolver {
 public:
  std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                const std::vector<fs::path>& roots) const override;
  std::string_view name() const override { return "python"; }
};

}  // namespace ostrel
