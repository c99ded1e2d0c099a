// Rust use paths resolved through crate and module layout.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class RustResolver final : public ModuleResolver {
 public:
  explicit RustResolver(const fs::path& root);
  std::string_view name() const override { return "rust"; }
};

}  // namespace ostrel
