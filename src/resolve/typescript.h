// TypeScript and JavaScript specifiers resolved through the project model.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class TypeScriptResolver final : public ModuleResolver {
 public:
  explicit TypeScriptResolver(const fs::path& root);
  std::string_view name() const override { return "typescript"; }
};

}  // namespace ostrel
