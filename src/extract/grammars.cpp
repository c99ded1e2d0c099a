/*
 * Ties grammar names, languages and file extensions to the tree-sitter parsers linked into the
 * program. Lookups by language or extension take a grammar name from the language table and pass
 * it to grammar_from_name, which normalizes it through grammar_key and compares it with the names
 * in kGrammars. The resulting Grammar is then the index ts_language uses to call the parser's
 * entry function.
 */
#include "extract/grammars.h"

#include <algorithm>

#include "repo/languages.h"
#include "util/text.h"

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_c(void);
}

namespace ostrel {

namespace {

struct Entry {
  std::string_view name;
  const TSLanguage* (*entry)(void);
};

// Indexed by Grammar's ordinal.
constexpr Entry kGrammars[] = {
    {"rust", tree_sitter_rust},       {"typescript", tree_sitter_typescript},
    {"tsx", tree_sitter_tsx},         {"javascript", tree_sitter_javascript},
    {"python", tree_sitter_python},   {"go", tree_sitter_go},
    {"java", tree_sitter_java},       {"csharp", tree_sitter_c_sharp},
    {"kotlin", tree_sitter_kotlin},   {"ruby", tree_sitter_ruby},
    {"php", tree_sitter_php},         {"cpp", tree_sitter_cpp},
    {"c", tree_sitter_c}};

}  // namespace

// The index is not checked, so `g` must be a declared enumerator and kGrammars must keep the
// enum's order.
const TSLanguage* ts_language(Grammar g) { return kGrammars[static_cast<size_t>(g)].entry(); }

std::string_view grammar_name(Grammar g) { return kGrammars[static_cast<size_t>(g)].name; }

std::string grammar_key(std::string_view name) {
  std::string lower = text::to_lower(name);
  for (const LanguageSpec& spec : language_specs()) {
    const auto& aliases = spec.grammar_aliases;
    // Only the input is lower-cased, so an alias with capitals in the table would not match.
    if (std::find(aliases.begin(), aliases.end(), lower) != aliases.end()) return std::string(spec.grammar);
  }
  return lower;
}

std::optional<Grammar> grammar_from_name(std::string_view name) {
  const std::string key = grammar_key(name);
  // An unknown name comes through grammar_key unchanged but for case, matches nothing here and
  // ends as nullopt.
  for (Grammar g : kAllGrammars) {
    if (grammar_name(g) == key) return g;
  }
  return std::nullopt;
}

std::optional<Grammar> grammar_for_language(Language lang) {
  const LanguageSpec* spec = language_spec(lang);
  if (!spec) return std::nullopt;
  return grammar_from_name(spec->grammar);
}

std::optional<Grammar> grammar_for_file(Language lang, std::string_view extension) {
  const LanguageSpec* spec = language_spec(lang);
  if (!spec) return std::nullopt;
  // variant_grammar serves as both extension and grammar name. The empty check keeps a file
  // without an extension from matching a language that has no variant.
  const bool variant = !spec->variant_grammar.empty() && text::iequals_ascii(extension, spec->variant_grammar);
  return grammar_from_name(variant ? spec->variant_grammar : spec->grammar);
}

}  // namespace ostrel
