#include "resolve/php.h"

namespace ostrel {

// Not built yet: this resolver leaves every import of its files unresolved.
PhpResolver::PhpResolver(const fs::path&) {}

}  // namespace ostrel
