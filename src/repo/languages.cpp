/*
 * Holds one constant row per language and hands out the whole table or a single row. The rows only
 * view the string arrays defined above them, and both have static storage, so references, pointers
 * and spans taken from here stay valid for the life of the program. A lookup is a plain index by
 * the enumerator's ordinal, which a compile-time check on the row order makes possible.
 */
#include "repo/languages.h"

namespace ostrel {

namespace {


// Extensions, annotation extensions and grammar aliases, row by row.
constexpr std::string_view kRustExt[] = {"rs"};
constexpr std::string_view kRustAliases[] = {"rs"};
// "mts" and "cts" stand only in the annotation and alias lists below, so this table does not make
// a .mts file an indexed TypeScript file.
constexpr std::string_view kTsExt[] = {"ts", "tsx"};
constexpr std::string_view kTsAnnotated[] = {"ts", "mts", "cts", "tsx"};
constexpr std::string_view kTsAliases[] = {"ts", "mts", "cts"};
constexpr std::string_view kJsExt[] = {"js", "jsx", "mjs"};
constexpr std::string_view kJsAnnotated[] = {"js", "jsx", "mjs", "cjs"};
constexpr std::string_view kJsAliases[] = {"js", "mjs", "cjs", "jsx"};
constexpr std::string_view kPyExt[] = {"py", "pyi"};
constexpr std::string_view kPyAliases[] = {"py"};
constexpr std::string_view kGoExt[] = {"go"};
constexpr std::string_view kGoAliases[] = {"golang"};
constexpr std::string_view kJavaExt[] = {"java"};
constexpr std::string_view kCsExt[] = {"cs"};
constexpr std::string_view kCsAliases[] = {"c#", "cs"};
constexpr std::string_view kKtExt[] = {"kt", "kts"};
constexpr std::string_view kRbExt[] = {"rb", "rake", "gemspec"};
constexpr std::string_view kRbAnnotated[] = {"rb"};
constexpr std::string_view kPhpExt[] = {"php", "phtml"};
constexpr std::string_view kPhpAnnotated[] = {"php"};
constexpr std::string_view kPhpAliases[] = {"phtml"};
constexpr std::string_view kCppExt[] = {"cpp", "cc", "cxx", "hpp", "hxx"};
// Neither C++ list contains the other: "hxx" is only indexed and "hh" only annotated, so a change
// to one does not carry over.
constexpr std::string_view kCppAnnotated[] = {"cc", "hh", "cpp", "cxx", "hpp"};
constexpr std::string_view kCppAliases[] = {"cc", "c++", "cxx"};
// "h" stands here and in no C++ list, so a header with that ending counts as C.
constexpr std::string_view kCExt[] = {"c", "h"};

// Values follow the member order of LanguageSpec. Some arrays fill several columns (kRbExt is both
// Ruby's extensions and its aliases), so editing one changes each column that uses it.
constexpr std::array<LanguageSpec, kLanguageCount - 1> kSpecs = {{
    {Language::Rust, "rust", "Rust", kRustExt, "rust", "rust", "rust", {}, kRustExt, kRustAliases},
    {Language::TypeScript, "typescript", "TypeScript", kTsExt, "js", "typescript", "typescript", "tsx",
     kTsAnnotated, kTsAliases},
    {Language::JavaScript, "javascript", "JavaScript", kJsExt, "js", "typescript", "javascript", {}, kJsAnnotated,
     kJsAliases},
    {Language::Python, "python", "Python", kPyExt, "python", "python", "python", {}, kPyExt, kPyAliases},
    {Language::Go, "go", "Go", kGoExt, "go", "go", "go", {}, kGoExt, kGoAliases},
    {Language::Java, "java", "Java", kJavaExt, "jvm", "jvm", "java", {}, kJavaExt, {}},
    {Language::CSharp, "csharp", "CSharp", kCsExt, "csharp", "csharp", "csharp", {}, kCsExt, kCsAliases},
    {Language::Kotlin, "kotlin", "Kotlin", kKtExt, "jvm", "jvm", "kotlin", {}, kKtExt, kKtExt},
    {Language::Ruby, "ruby", "Ruby", kRbExt, "ruby", "ruby", "ruby", {}, kRbAnnotated, kRbExt},
    {Language::Php, "php", "Php", kPhpExt, "php", "php", "php", {}, kPhpAnnotated, kPhpAliases},
    {Language::Cpp, "cpp", "Cpp", kCppExt, "c", "c_cpp", "cpp", {}, kCppAnnotated, kCppAliases},
    {Language::C, "c", "C", kCExt, "c", "c_cpp", "c", {}, kCExt, {}},
}};

// Each row sits at its language's ordinal.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < kSpecs.size(); ++i) {
    if (static_cast<size_t>(kSpecs[i].language) != i) return false;
  }
  return true;
}
// A swapped row stops the build here instead of giving language_spec another language's data.
static_assert(rows_in_order());

}  // namespace

const std::array<LanguageSpec, kLanguageCount - 1>& language_specs() { return kSpecs; }

const LanguageSpec* language_spec(Language language) {
  const auto i = static_cast<size_t>(language);
  // Unknown has no row, so its ordinal falls outside the table and gives null, which callers must
  // check for.
  return i < kSpecs.size() ? &kSpecs[i] : nullptr;
}

}  // namespace ostrel
