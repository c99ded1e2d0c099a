// Java and Kotlin imports resolved to source files by package path: each
// class-like segment of the dotted name becomes a .java and a .kt candidate
// under the importing file's source roots, then under the other roots.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "resolve/module_resolver.h"

namespace ostrel {

class JvmResolver final : public ModuleResolver {
 public:
  std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                const std::vector<fs::path>& roots) const override;
  std::string_view name() const override { return "jvm"; }
};

// The ancestors of `file` named "src", "java", "kotlin" or "javatests",
// nearest first.
std::vector<fs::path> jvm_source_roots(const fs::path& file);

// How many leading path components `a` and `b` have in common.
size_t shared_leading_components(const fs::path& a, const fs::path& b);

}  // namespace ostrel
