// PHP use and include targets resolved through the PSR-4 prefixes of every
// composer.json in the repository, and include paths relative to the file.
#pragma once

#include <string>
#include <vector>

#include "resolve/module_resolver.h"

namespace ostrel {

// One unambiguous PSR-4 mapping.
struct Psr4Prefix {
  std::string prefix;          // "App/Models/" ('/' separators, one trailing '/'); "" is the catch-all
  std::vector<fs::path> dirs;  // repository-relative base directories, never empty
};

class PhpResolver final : public ModuleResolver {
 public:
  explicit PhpResolver(const fs::path& root);

  // Candidate .php files: of a relative include, or of a class name under
  // every prefix that applies, longest prefix first.
  std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                const std::vector<fs::path>& roots) const override;
  std::string_view name() const override { return "php"; }

  // Longest prefix first, then by bytes.
  const std::vector<Psr4Prefix>& prefixes() const { return prefixes_; }

 private:
  std::vector<Psr4Prefix> prefixes_;
};

}  // namespace ostrel
