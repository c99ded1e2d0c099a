// PHP use and include targets resolved through Composer PSR-4 prefixes.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class PhpResolver final : public ModuleResolver {
 public:
  explicit PhpResolver(const fs::path& root);
  std::string_view name() const override { return "php"; }
};

}  // namespace ostrel
