// The thirteen tree-sitter grammars compiled into this program, by name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "repo/types.h"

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
// The registry key: "rust", "typescript", "tsx", "javascript", "python", "go",
// "java", "csharp", "kotlin", "ruby", "php", "cpp", "c".
std::string_view grammar_name(Grammar g);

// Maps a name or alias ("ts", "golang", "c#", "rb", ...; the language
// table's grammar aliases) to a registry key, lower-casing it; unknown names
// pass through lower-cased.
std::string grammar_key(std::string_view name);

// The grammar registered under a key (after grammar_key), if any.
std::optional<Grammar> grammar_from_name(std::string_view name);

// The grammar a file of the language is parsed with (TypeScript, not TSX);
// none for Unknown.
std::optional<Grammar> grammar_for_language(Language lang);

// The grammar a file of the language with this extension is parsed with:
// the language's variant grammar when the extension names it (ASCII case
// ignored: "tsx" is TSX), else the language's grammar; none for Unknown.
std::optional<Grammar> grammar_for_file(Language lang, std::string_view extension);

}  // namespace ostrel
