// Per-language sets of builtin call names (len, println, setTimeout ...):
// calls to them never resolve to a symbol of the repository. TypeScript and
// JavaScript also have static members of host globals (JSON.parse, Math.max).
#pragma once

#include <set>
#include <string_view>

#include "repo/types.h"

namespace ostrel {

// The language's builtin names, built on first use and shared read-only
// (TypeScript and JavaScript share one set; Java, C# and Unknown are empty).
const std::set<std::string_view, std::less<>>& builtin_names(Language lang);
// False for languages whose set is empty.
bool has_builtin_names(Language lang);
// Exact, case-sensitive membership in the language's set.
bool is_builtin_name(Language lang, std::string_view name);
// For TypeScript and JavaScript, exact membership of the whole dotted text
// ("Math.max") in the host-global member set; false for other languages.
bool is_host_global(Language lang, std::string_view name);
// The host-global member set itself ("JSON.parse", "Math.max", ...).
const std::set<std::string_view, std::less<>>& host_global_members();

}  // namespace ostrel
