// Resolver tests as tables: a specifier, the importing file, and the
// candidate paths expected in order.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {
class ModuleResolver;
}

namespace ostrel::testing {

namespace fs = std::filesystem;

// The paths' texts, in order.
std::vector<std::string> path_texts(const std::vector<fs::path>& paths);

struct ResolveCase {
  const char* specifier;
  const char* from;
  std::vector<std::string> candidates;
};

// One resolver operation: (specifier, importing file) -> candidates.
using ResolveOp = std::function<std::vector<fs::path>(std::string_view, const fs::path&)>;

void check_resolve(const ResolveOp& op, const std::vector<ResolveCase>& cases);
// The cases against the resolver's `resolve`.
void check_resolve(const ModuleResolver& resolver, const std::vector<ResolveCase>& cases);

}  // namespace ostrel::testing
