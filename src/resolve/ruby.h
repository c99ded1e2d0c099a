// Ruby require and require_relative features resolved through load paths.
#pragma once

#include "resolve/module_resolver.h"

namespace ostrel {

class RubyResolver final : public ModuleResolver {
 public:
  explicit RubyResolver(const fs::path& root);
  std::string_view name() const override { return "ruby"; }
};

}  // namespace ostrel
