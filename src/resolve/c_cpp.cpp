#include "resolve/c_cpp.h"

namespace ostrel {

// Not built yet: this resolver leaves every import of its files unresolved.
CCppResolver::CCppResolver(const fs::path&) {}

}  // namespace ostrel
