#include "resolve/csharp.h"

namespace ostrel {

// Not built yet: this resolver leaves every import of its files unresolved.
CSharpResolver::CSharpResolver(const fs::path&) {}

}  // namespace ostrel
