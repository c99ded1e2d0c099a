#include "resolve/python.h"

namespace ostrel {

// Not built yet: this resolver leaves every import of its files unresolved.

}  // namespace ostrel
