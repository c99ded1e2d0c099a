/*
 * Keeps the per-language facts of calls in one compile-time table and answers lookups from it. A
 * language's enum value serves directly as the row index, so the order of the rows and of the enum
 * must agree, which the build itself checks. A path question first turns the path into a language,
 * then reads that language's row. The family comparison stands apart from the table: it sets the
 * family stored in the work item against one worked out from the candidate's language.
 */
#include "indexer/call_item.h"

namespace ostrel::indexer {

namespace {

using Unowned = CallLanguage::Unowned;

// One row per language, at its language's ordinal (checked below, so that
// no row answers for its neighbour); a fact left out is false.
constexpr std::array<CallLanguage, kLanguageCount> kCallLanguages = {{
    {.language = Language::Rust, .own_receivers = {{"self", "Self"}}, .bare_call_skips_members = true,
     .nested_functions_are_local = true, .rust_paths = true},
    {.language = Language::TypeScript, .own_receivers = {{"this"}}, .bare_call_skips_members = true,
     .nested_functions_are_local = true, .js_family = true},
    {.language = Language::JavaScript, .own_receivers = {{"this"}}, .bare_call_skips_members = true,
     .nested_functions_are_local = true, .js_family = true},
    {.language = Language::Python, .own_receivers = {{"self", "cls"}}, .bare_call_skips_members = true,
     .nested_functions_are_local = true, .unowned = Unowned::Types, .imports_bind_objects = true},
    {.language = Language::Go, .bare_call_skips_members = true, .nested_functions_are_local = true},
    {.language = Language::Java, .own_receivers = {{"this"}}, .nested_functions_are_local = true,
     .calls_never_construct = true},
    {.language = Language::CSharp, .own_receivers = {{"this"}}, .nested_functions_are_local = true,
     .calls_never_construct = true, .first_base_is_class = true},
    {.language = Language::Kotlin, .own_receivers = {{"this"}}, .nested_functions_are_local = true,
     .functions_named_like_classes = true},
    {.language = Language::Ruby, .own_receivers = {{"self"}}},
    {.language = Language::Php, .own_receivers = {{"this", "self", "static"}}, .bare_call_skips_members = true,
     .backslash_namespaces = true},
    {.language = Language::Cpp, .own_receivers = {{"this"}}, .nested_functions_are_local = true, .c_family = true,
     .unowned = Unowned::All},
    {.language = Language::C, .own_receivers = {{"this"}}, .nested_functions_are_local = true, .c_family = true,
     .unowned = Unowned::All},
    {.language = Language::Unknown},
}};

// Swapping the first two rows would fail at row 0, where TypeScript's ordinal is 1. A row
// forgotten at the end is filled with the default language Unknown, so it fails too unless that is
// Unknown's own place.
constexpr bool rows_stand_at_their_ordinals() {
  for (size_t row = 0; row < kCallLanguages.size(); ++row) {
    if (static_cast<size_t>(kCallLanguages[row].language) != row) return false;
  }
  return true;
}
static_assert(rows_stand_at_their_ordinals(), "each language's row stands at the language's ordinal");

}  // namespace

const CallLanguage& call_language(Language language) {
  const auto row = static_cast<size_t>(language);
  // A value past the table, 13 or more with these 13 rows, reads the Unknown row instead of
  // running off the array. The reference returned is to static storage, so callers may keep it.
  return kCallLanguages[row < kCallLanguages.size() ? row : static_cast<size_t>(Language::Unknown)];
}

bool is_c_family_path(std::string_view path) { return call_language(language_from_path(path)).c_family; }

bool other_family(const Item& item, const SymbolEntry& candidate) {
  const auto family = language_family(candidate.language);
  // Both optionals are tested before either is dereferenced.
  return item.family && family && *item.family != *family;
}

}  // namespace ostrel::indexer
