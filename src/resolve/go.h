// Go import paths resolved to package directories through go.mod modules.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class GoResolver final : public ModuleResolver {
 public:
  explicit GoResolver(const fs::path& root);
  std::string_view name() const override { return "go"; }
};

}  // namespace ostrel
