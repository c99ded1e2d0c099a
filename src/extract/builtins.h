// Per-language sets of builtin call names (len, println, setTimeout ...):
// calls to them never resolve to a symbol of the repository.
#pragma once

#include <string_view>

#include "store/types.h"

namespace ostrel {

// False for languages whose set is empty (Java, C#, Unknown).
bool has_builtin_names(Language lang);
// Exact, case-sensitive membership in the language's set.
bool is_builtin_name(Language lang, std::string_view name);

}  // namespace ostrel
