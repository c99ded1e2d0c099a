/*
 * Runs tables of cases through a resolve operation and compares whole candidate lists, so order
 * and count must match too. The ModuleResolver overload wraps the resolver in a lambda and passes
 * it to the other one. A mismatch is recorded and the remaining cases still run.
 */
#include "support/resolve_check.h"

#include <gtest/gtest.h>

#include "resolve/module_resolver.h"

namespace ostrel::testing {

std::vector<std::string> path_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.native());
  return out;
}

void check_resolve(const ResolveOp& op, const std::vector<ResolveCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(path_texts(op(c.specifier, c.from)), c.candidates) << c.specifier << " from " << c.from;
  }
}

void check_resolve(const ModuleResolver& resolver, const std::vector<ResolveCase>& cases) {
  check_resolve([&](std::string_view s, const fs::path& from) { return resolver.resolve(s, from, {}); },
                cases);
}

}  // namespace ostrel::testing
