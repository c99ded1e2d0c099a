// C and C++ includes resolved through include roots and compile commands.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class CCppResolver final : public ModuleResolver {
 public:
  explicit CCppResolver(const fs::path& root);
  std::string_view name() const override { return "c_cpp"; }
};

}  // namespace ostrel
