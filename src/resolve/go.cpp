#include "resolve/go.h"

namespace ostrel {

// Not built yet: this resolver leaves every import of its files unresolved.
GoResolver::GoResolver(const fs::path&) {}

}  // namespace ostrel
