// Python imports (dotted and relative) resolved to modules and packages.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class PythonResolver final : public ModuleResolver {
 public:
  std::string_view name() const override { return "python"; }
};

}  // namespace ostrel
