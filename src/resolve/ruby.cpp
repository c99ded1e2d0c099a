#include "resolve/ruby.h"

namespace ostrel {

// Not built yet: this resolver leaves every import of its files unresolved.
RubyResolver::RubyResolver(const fs::path&) {}

}  // namespace ostrel
