// C# using directives resolved to the files declaring the namespace.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class CSharpResolver final : public ModuleResolver {
 public:
  explicit CSharpResolver(const fs::path& root);
  std::string_view name() const override { return "csharp"; }
};

}  // namespace ostrel
