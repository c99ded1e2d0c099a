// The C and C++ extractor: namespaces, classes, structs, unions, enums and
// function definitions as symbols, includes as imports, calls as references;
// and the interface pass naming the functions a file declares and defines,
// which pairs headers with their sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// The main walk from the root with "<module>" as enclosing name, then the
// interface pass over the same root.
void extract_c_cpp_file(TSNode root, std::string_view source, FileExtraction& out);

// The main walk over the subtree of `node`; `enclosing` is the caller of the
// calls beneath it. Iterative: depth is unbounded.
void extract_c_cpp(TSNode node, std::string_view source, FileExtraction& out,
                   std::string_view enclosing);

// The interface pass over the subtree of `node` with an empty class scope:
// appends prototypes and member declarations to `c_interface.declares` and
// non-static definitions to `c_interface.defines`, each qualified with its class.
void collect_c_interface(TSNode node, std::string_view source, FileExtraction& out);

// Whether `name` reads as the name of a symbol: identifiers or template-ids
// (`formatter<point>`) joined by "::" (a leading "::" allowed), the last of
// which may be a destructor's `~name` or an operator name, all on one line;
// a C++ keyword that begins a declaration is none.
bool is_c_symbol_name(std::string_view name);

// The name a declarator declares, read through pointer and function
// declarators (`*f(int)` gives f, `Foo::bar()` gives Foo::bar); empty for
// other shapes (references, arrays, parenthesised, operators, destructors).
std::string c_declarator_name(TSNode declarator, std::string_view source);

// The declarator's name as `Class::name`: a qualified name keeps its last two
// pieces, a plain one is prefixed with the innermost enclosing class (none
// when `innermost_class` is empty).
std::optional<std::string> c_qualified_function_name(TSNode declarator, std::string_view source,
                                                      std::string_view innermost_class);

// True when the declaration or definition is marked `static`.
bool has_static_storage(TSNode node, std::string_view source);

// True when a function declarator stands in the declarator, through init,
// array, pointer, reference and parenthesised declarators.
bool contains_function_declarator(TSNode declarator);

}  // namespace ostrel
