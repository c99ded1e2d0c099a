#include "extract/grammars.h"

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

const TSLanguage* ts_language(Grammar g) { return kGrammars[static_cast<size_t>(g)].entry(); }

std::string_view grammar_name(Grammar g) { return kGrammars[static_cast<size_t>(g)].name; }

std::string grammar_key(std::string_view name) {
  struct Alias {
    std::string_view alias, key;
  };
  static constexpr Alias kAliases[] = {
      {"ts", "typescript"},  {"mts", "typescript"}, {"cts", "typescript"}, {"js", "javascript"},
      {"mjs", "javascript"}, {"cjs", "javascript"}, {"jsx", "javascript"}, {"py", "python"},
      {"rs", "rust"},        {"golang", "go"},      {"cc", "cpp"},         {"c++", "cpp"},
      {"cxx", "cpp"},        {"c#", "csharp"},      {"cs", "csharp"},      {"kt", "kotlin"},
      {"kts", "kotlin"},     {"rb", "ruby"},        {"rake", "ruby"},      {"gemspec", "ruby"},
      {"phtml", "php"}};
  std::string lower = text::to_lower(name);
  for (const auto& a : kAliases) {
    if (a.alias == lower) return std::string(a.key);
  }
  return lower;
}

std::optional<Grammar> grammar_from_name(std::string_view name) {
  const std::string key = grammar_key(name);
  for (Grammar g : kAllGrammars) {
    if (grammar_name(g) == key) return g;
  }
  return std::nullopt;
}

std::optional<Grammar> grammar_for_language(Language lang) {
  // Indexed by Language's ordinal; Unknown has none.
  static constexpr Grammar kByLanguage[] = {
      Grammar::Rust, Grammar::TypeScript, Grammar::JavaScript, Grammar::Python,
      Grammar::Go,   Grammar::Java,       Grammar::CSharp,     Grammar::Kotlin,
      Grammar::Ruby, Grammar::Php,        Grammar::Cpp,        Grammar::C};
  const auto i = static_cast<size_t>(lang);
  if (i >= std::size(kByLanguage)) return std::nullopt;
  return kByLanguage[i];
}

}  // namespace ostrel
