#include "resolve/rust.h"

namespace ostrel {

// Not built yet: this resolver leaves every import of its files unresolved.
RustResolver::RustResolver(const fs::path&) {}

}  // namespace ostrel
