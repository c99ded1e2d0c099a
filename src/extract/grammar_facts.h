// What the walks over one language's syntax trees know of its grammar, as
// data: which nodes are functions of their own, which declare names (and
// where a name and its type are written), which are literals and of what
// type, and which type names spell one type. One row per language; the
// walks that need these facts (the extractors' function scopes, the lookup
// of the names a function binds, the types of calls' arguments) read the
// same row and keep no list of their own, so they cannot disagree.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "repo/types.h"

namespace ostrel {

// Where a declaring node writes the names it declares.
enum class DeclaredNames : uint8_t {
  NameField,            // its "name" field
  FirstIdentifier,      // its first `identifier` child (Kotlin's `x: Int`)
  VariableDeclarators,  // the "name" of each of its `variable_declarator` children (C#)
  DeclaratorFields,     // the "name" of each child in its "declarator" field (Java)
  CDeclarator,          // the C declarator in its "declarator" field (`*p`, `p = 0`)
  CDeclarators,         // each C declarator in its "declarator" field (`int a, *b;`)
};

// Where a declaring node writes the type of the names it declares.
enum class WrittenType : uint8_t {
  None,               // nowhere: its names are of no known type
  TypeField,          // its "type" field
  TypeFieldUnlessArray,  // its "type" field, unless the name carries array dimensions (Java's `int x[]`)
  AfterName,          // the first child after the name that is no annotation (Kotlin)
  CTypeField,         // its "type" field, made a pointer by the declarator (`char *p`)
};

// A kind of node that declares names in the function holding it.
struct Declaration {
  std::string_view kind;
  DeclaredNames names;
  WrittenType type;
  // Whether it is one parameter of a function's parameter list, whose
  // types overloads are told apart by.
  bool parameter = false;
};

// The type a literal's text gives.
enum class LiteralType : uint8_t {
  String,     // "string" (none for one with an encoding suffix, C#'s u8)
  CString,    // "char*" for a plain or raw one (none for wide ones, a macro in a concatenation)
  Character,  // "char" (none for wide ones)
  Integral,   // "int", or "long" with an `L` suffix (none with another suffix)
  Floating,   // "double", "float" with `f`, "decimal" with `m`
  CNumber,    // integral or floating by how it is written (C's one kind of number)
  Boolean,    // "bool"
  Null,       // the null argument, which fits any type but a value type
  CNull,      // the null argument for `nullptr`; `NULL` is an integer
};

struct Literal {
  std::string_view kind;
  LiteralType type;
};

// A type name the language writes two ways, and the one spelling types
// are compared by (C#'s `String` is "string", Kotlin's `Int` "int").
struct Spelling {
  std::string_view written;
  std::string_view one;
};

struct GrammarFacts {
  Language language;
  // The kinds of node that are a function of their own to the names bound
  // and the calls made inside: methods, constructors, local functions,
  // lambdas, and those the language gives no name (accessors, getters and
  // setters, operators, conversion operators, destructors, secondary
  // constructors). A call inside one looks its names up there first.
  std::span<const std::string_view> functions;
  // The kinds of node, no functions, whose insides bind names of their
  // own (the members of a local class or an object literal), not names of
  // the function around them.
  std::span<const std::string_view> own_names;
  std::span<const Declaration> declarations;
  std::span<const Literal> literals;
  std::span<const Spelling> spellings;
};

// The facts of `lang`'s grammar; a row of nothing for a language none of
// the walks reads them for (C's trees are read with C++'s row: its grammar
// is a part of C++'s).
const GrammarFacts& grammar_facts(Language lang);

// Whether a node of kind `k` is a function of its own.
bool is_function(const GrammarFacts& facts, std::string_view k);
// Whether a node of kind `k` binds names apart from the function around
// it: a function, or a kind of `own_names`.
bool binds_apart(const GrammarFacts& facts, std::string_view k);
// The row of `facts` for a declaring node of kind `k`; null for none.
const Declaration* declaration_of(const GrammarFacts& facts, std::string_view k);
// The type rule of a literal of kind `k`; none when `k` is no literal.
const Literal* literal_of(const GrammarFacts& facts, std::string_view k);
// The one spelling of the type name `name` (itself when it has no other).
std::string_view one_spelling(const GrammarFacts& facts, std::string_view name);

}  // namespace ostrel
