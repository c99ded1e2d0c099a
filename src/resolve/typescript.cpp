#include "resolve/typescript.h"

namespace ostrel {

// Not built yet: this resolver leaves every import of its files unresolved.
TypeScriptResolver::TypeScriptResolver(const fs::path&) {}

}  // namespace ostrel
