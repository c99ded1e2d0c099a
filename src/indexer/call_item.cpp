#include "indexer/call_item.h"

namespace ostrel::indexer {

namespace {

using Unowned = CallLanguage::Unowned;

// One row per language, at its ordinal: own receivers, bare call skips
// members, nested functions local, calls never construct, C family, JS
// family, Rust paths, unowned, backslash namespaces, first base is class,
// imports bind objects, functions named like classes.
constexpr std::array<CallLanguage, kLanguageCount> kCallLanguages = {{
    {{"self", "Self"}, true, true, false, false, false, true, Unowned::None, false, false, false, false},  // Rust
    {{"this"}, true, true, false, false, true, false, Unowned::None, false, false, false, false},  // TypeScript
    {{"this"}, true, true, false, false, true, false, Unowned::None, false, false, false, false},  // JavaScript
    {{"self", "cls"}, true, true, false, false, false, false, Unowned::Types, false, false, true, false},  // Python
    {{}, true, true, false, false, false, false, Unowned::None, false, false, false, false},  // Go
    {{"this"}, false, true, true, false, false, false, Unowned::None, false, false, false, false},  // Java
    {{"this"}, false, true, true, false, false, false, Unowned::None, false, true, false, false},  // CSharp
    {{"this"}, false, true, false, false, false, false, Unowned::None, false, false, false, true},  // Kotlin
    {{"self"}, false, false, false, false, false, false, Unowned::None, false, false, false, false},  // Ruby
    // Php:
    {{"this", "self", "static"}, true, false, false, false, false, false, Unowned::None, true, false, false, false},
    {{"this"}, false, true, false, true, false, false, Unowned::All, false, false, false, false},  // Cpp
    {{"this"}, false, true, false, true, false, false, Unowned::All, false, false, false, false},  // C
    {{}, false, false, false, false, false, false, Unowned::None, false, false, false, false},  // Unknown
}};

}  // namespace

const CallLanguage& call_language(Language language) {
  const auto row = static_cast<size_t>(language);
  return kCallLanguages[row < kCallLanguages.size() ? row : static_cast<size_t>(Language::Unknown)];
}

bool is_c_family_path(std::string_view path) { return call_language(language_from_path(path)).c_family; }

bool other_family(const Item& item, const SymbolEntry& candidate) {
  const auto family = language_family(candidate.language);
  return item.family && family && *item.family != *family;
}

}  // namespace ostrel::indexer
