// Ruby require, require_dependency and require_relative targets resolved
// through the project's load paths (Rails application, gem or plain Ruby).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "resolve/module_resolver.h"

namespace ostrel {

enum class RubyLayout { Rails, Gem, Plain };

// The quoted require paths a gemspec text assigns to require_paths or
// require_path, in line order.
std::vector<std::string> gemspec_require_paths(std::string_view text);

// A Rails constant path as the autoloader's file name: "Admin::UserPolicy"
// gives "admin/user_policy".
std::string constant_to_feature(std::string_view constant);

class RubyResolver final : public ModuleResolver {
 public:
  explicit RubyResolver(const fs::path& root);

  std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                const std::vector<fs::path>& roots) const override;
  std::string_view name() const override { return "ruby"; }

  RubyLayout layout() const { return layout_; }
  const std::vector<fs::path>& load_paths() const { return load_paths_; }

 private:
  std::vector<fs::path> load_path_candidates(std::string_view name) const;

  RubyLayout layout_ = RubyLayout::Plain;
  // Repository-relative directories in search order, each once.
  std::vector<fs::path> load_paths_;
  // Feature names ("admin/user") that more than one load path provides.
  std::set<std::string> ambiguous_;
};

}  // namespace ostrel
