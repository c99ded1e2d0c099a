/*
 * Holds constant tables of syntax node kinds and type spellings for C#, Java, Kotlin and C++, and
 * searches them. A caller fetches a language's row with grammar_facts, then hands it with a node
 * kind or a type name to the other functions, which scan one list from the front. What a list
 * lacks gets a neutral answer: false, null or the name unchanged, so the empty rows need no
 * special handling. Nothing here changes at run time, and references and pointers into the tables
 * hold for the whole program.
 */
#include "extract/grammar_facts.h"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

using N = DeclaredNames;
using T = WrittenType;
using L = LiteralType;

// ---- C# ---------------------------------------------------------------------

constexpr std::string_view kCSharpFunctions[] = {
    "method_declaration",   "constructor_declaration", "local_function_statement",
    "lambda_expression",    "anonymous_method_expression", "operator_declaration",
    "conversion_operator_declaration", "accessor_declaration", "destructor_declaration"};
// One variable_declaration can hold several declarators under one type: `int a = 1, b = 2`
// declares both a and b as int.
constexpr Declaration kCSharpDeclarations[] = {
    {.kind = "parameter", .names = N::NameField, .type = T::TypeField, .parameter = true},
    {.kind = "variable_declaration", .names = N::VariableDeclarators, .type = T::TypeField},
};
// `1.5`, `1.5f` and `1.5m` share the kind real_literal, so a row can name only the rule; the
// suffix has to be read from the literal's text.
constexpr Literal kCSharpLiterals[] = {
    {"string_literal", L::String},     {"verbatim_string_literal", L::String}, {"raw_string_literal", L::String},
    {"character_literal", L::Character}, {"integer_literal", L::Integral},   {"real_literal", L::Floating},
    {"boolean_literal", L::Boolean},   {"null_literal", L::Null},
};
// Needed so that a parameter written `Int32` and an argument `5`, whose type is "int", compare
// equal. The keyword forms need no row, since an unlisted name stands for itself.
constexpr Spelling kCSharpSpellings[] = {
    {"String", "string"}, {"Int32", "int"},     {"Int64", "long"},     {"Int16", "short"},  {"Byte", "byte"},
    {"SByte", "sbyte"},   {"UInt32", "uint"},   {"UInt64", "ulong"},   {"UInt16", "ushort"}, {"Boolean", "bool"},
    {"Double", "double"}, {"Single", "float"},  {"Char", "char"},      {"Decimal", "decimal"}, {"Object", "object"}};

// ---- Java -------------------------------------------------------------------

constexpr std::string_view kJavaFunctions[] = {"method_declaration", "constructor_declaration", "lambda_expression",
                                               "compact_constructor_declaration"};
// In `for (String s : xs)` the name and type sit on the statement itself, so the statement is the
// declaring node. A catch parameter may list several types (`A | B e`), so its name is declared
// without one.
constexpr Declaration kJavaDeclarations[] = {
    {.kind = "formal_parameter", .names = N::NameField, .type = T::TypeFieldUnlessArray, .parameter = true},
    {.kind = "enhanced_for_statement", .names = N::NameField, .type = T::TypeFieldUnlessArray},
    {.kind = "local_variable_declaration", .names = N::DeclaratorFields, .type = T::TypeFieldUnlessArray},
    {.kind = "catch_formal_parameter", .names = N::NameField, .type = T::None},
};
// The grammar splits integers by radix, so each radix needs a row, all under one rule: `16L` and
// `0x10L` are both "long".
constexpr Literal kJavaLiterals[] = {
    {"string_literal", L::String},          {"character_literal", L::Character},
    {"decimal_integer_literal", L::Integral}, {"hex_integer_literal", L::Integral},
    {"octal_integer_literal", L::Integral},   {"binary_integer_literal", L::Integral},
    {"decimal_floating_point_literal", L::Floating},
    {"true", L::Boolean},                   {"false", L::Boolean},
    {"null_literal", L::Null},
};
// `int`, `long` and the like already match the types literals give. The boxed `Boolean` has no row
// and so stays distinct from `boolean`.
constexpr Spelling kJavaSpellings[] = {{"String", "string"}, {"boolean", "bool"}};

// ---- Kotlin -----------------------------------------------------------------

constexpr std::string_view kKotlinFunctions[] = {"function_declaration", "lambda_literal", "anonymous_function",
                                                 "secondary_constructor", "getter",        "setter"};
// For these kinds binds_apart is true but is_function is false: names inside are kept apart, yet
// the node is no function for the calls made in it.
constexpr std::string_view kKotlinOwnNames[] = {"class_declaration", "object_declaration", "object_literal"};
constexpr Declaration kKotlinDeclarations[] = {
    {.kind = "parameter", .names = N::FirstIdentifier, .type = T::AfterName, .parameter = true},
    {.kind = "variable_declaration", .names = N::FirstIdentifier, .type = T::AfterName},
};
constexpr Literal kKotlinLiterals[] = {
    {"string_literal", L::String}, {"multiline_string_literal", L::String}, {"character_literal", L::Character},
    {"number_literal", L::Integral}, {"float_literal", L::Floating},
};
// Literals give lower-case types, so without these rows a parameter of type `Int` would not match
// the argument `5`.
constexpr Spelling kKotlinSpellings[] = {{"String", "string"}, {"Int", "int"},       {"Long", "long"},
                                         {"Short", "short"},   {"Byte", "byte"},     {"Boolean", "bool"},
                                         {"Double", "double"}, {"Float", "float"},   {"Char", "char"}};

// ---- C++ (and C) ------------------------------------------------------------

constexpr std::string_view kCppFunctions[] = {"function_definition", "lambda_expression"};
// A parameter with a default value, `int n = 0`, is a node kind of its own; without its row n
// would count as undeclared.
constexpr Declaration kCppDeclarations[] = {
    {.kind = "parameter_declaration", .names = N::CDeclarator, .type = T::CTypeField, .parameter = true},
    {.kind = "optional_parameter_declaration", .names = N::CDeclarator, .type = T::CTypeField, .parameter = true},
    {.kind = "declaration", .names = N::CDeclarators, .type = T::CTypeField},
};
// Adjacent pieces such as `"a" "b"` form one concatenated_string node, so that kind is listed
// beside the plain literals.
constexpr Literal kCppLiterals[] = {
    {"string_literal", L::CString}, {"raw_string_literal", L::CString}, {"concatenated_string", L::CString},
    {"char_literal", L::Character}, {"number_literal", L::CNumber},     {"true", L::Boolean},
    {"false", L::Boolean},          {"null", L::CNull},
};

// One row per language, at its ordinal.
constexpr std::array<GrammarFacts, kLanguageCount> kGrammarFacts = {{
    {.language = Language::Rust},
    {.language = Language::TypeScript},
    {.language = Language::JavaScript},
    {.language = Language::Python},
    {.language = Language::Go},
    {.language = Language::Java,
     .functions = kJavaFunctions,
     .declarations = kJavaDeclarations,
     .literals = kJavaLiterals,
     .spellings = kJavaSpellings},
    {.language = Language::CSharp,
     .functions = kCSharpFunctions,
     .declarations = kCSharpDeclarations,
     .literals = kCSharpLiterals,
     .spellings = kCSharpSpellings},
    {.language = Language::Kotlin,
     .functions = kKotlinFunctions,
     .own_names = kKotlinOwnNames,
     .declarations = kKotlinDeclarations,
     .literals = kKotlinLiterals,
     .spellings = kKotlinSpellings},
    {.language = Language::Ruby},
    {.language = Language::Php},
    {.language = Language::Cpp,
     .functions = kCppFunctions,
     .declarations = kCppDeclarations,
     .literals = kCppLiterals},
    {.language = Language::C},
    {.language = Language::Unknown},
}};

// An empty span gives false, which is how languages without lists answer.
bool among(std::span<const std::string_view> kinds, std::string_view k) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

}  // namespace

// The row is picked by position and its `language` field is not consulted, so the rows must keep
// the order of the Language enumerators.
const GrammarFacts& grammar_facts(Language lang) {
  const auto row = static_cast<size_t>(lang);
  // An ordinal past the table falls back to the Unknown row instead of reading out of bounds.
  // Language::C gets its own empty row, not C++'s, so a caller with a C tree must ask for
  // Language::Cpp.
  return kGrammarFacts[row < kGrammarFacts.size() ? row : static_cast<size_t>(Language::Unknown)];
}

bool is_function(const GrammarFacts& facts, std::string_view k) { return among(facts.functions, k); }

bool binds_apart(const GrammarFacts& facts, std::string_view k) {
  return among(facts.functions, k) || among(facts.own_names, k);
}

// The first row of the kind wins, so a second row for the same kind would have no effect.
const Declaration* declaration_of(const GrammarFacts& facts, std::string_view k) {
  const auto it = std::find_if(facts.declarations.begin(), facts.declarations.end(),
                               [&](const Declaration& d) { return d.kind == k; });
  // `&*it` turns the span's iterator into a plain pointer to the table's own element; the caller
  // must not free it.
  return it == facts.declarations.end() ? nullptr : &*it;
}

const Literal* literal_of(const GrammarFacts& facts, std::string_view k) {
  const auto it =
      std::find_if(facts.literals.begin(), facts.literals.end(), [&](const Literal& l) { return l.kind == k; });
  return it == facts.literals.end() ? nullptr : &*it;
}

// The match is exact and case-sensitive: in C# "Int32" gives "int", while "System.Int32" comes
// back as it is.
std::string_view one_spelling(const GrammarFacts& facts, std::string_view name) {
  const auto it = std::find_if(facts.spellings.begin(), facts.spellings.end(),
                               [&](const Spelling& s) { return s.written == name; });
  // An unmatched name is returned as the caller's own view, so the result may live no longer than
  // the text behind `name`.
  return it == facts.spellings.end() ? name : it->one;
}

}  // namespace ostrel
