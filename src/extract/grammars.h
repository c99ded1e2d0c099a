// The thirteen tree-sitter grammars compiled into this program, by name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct TSLanguage;

namespace ostrel {

// One value per grammar; TypeScript and TSX are two grammars of one language.
enum class Grammar : uint8_t {
  Rust, TypeScript, Tsx, JavaScript, Python, Go, Java, CSharp, Kotlin, Ruby, Php, Cpp, C
};
inline constexpr std::array<Grammar, 13> kAllGrammars = {
    Grammar::Rust,   Grammar::TypeScript, Grammar::Tsx,    Grammar::JavaScript, Grammar::Python,
    Grammar::Go,     Grammar::Java,       Grammar::CSharp, Grammar::Kotlin,     Grammar::Ruby,
    Grammar::Php,    Grammar::Cpp,        Grammar::C};

// The grammar's language object; static, never null, shared read-only.
const TSLanguage* ts_language(Grammar g);
// "rust", "typescript", "tsx", "javascript", "python", "go", "java", "c_sharp",
// "kotlin", "ruby", "php", "cpp", "c".
std::string_view grammar_name(Grammar g);

}  // namespace ostrel
