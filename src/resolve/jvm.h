// Java and Kotlin imports resolved to source files by package path.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class JvmResolver final : public ModuleResolver {
 public:
  std::string_view name() const override { return "jvm"; }
};

}  // namespace ostrel
