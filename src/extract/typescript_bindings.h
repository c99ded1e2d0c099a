// What each TypeScript or JavaScript function binds: the class a local
// holds, the names each scope binds, the types a class declares for its
// fields. The extractor's walk reads these to tell a call of a local or
// field apart from a call of a name the file defines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/local_types.h"
#include "extract/syntax.h"

namespace ostrel {

// Whether a node kind is a function written as a value (`function`,
// a function expression, an arrow function).
bool is_function_value(std::string_view k);

// A private member's name, `#name`, without its mark: the name its
// symbol and the calls of it use (the symbol is marked private_name, and
// the call's qualified path keeps the mark, which tells the two apart).
std::string_view without_private_mark(std::string_view name);

// Whether a node opens a scope of its own (a function or a class).
bool opens_scope(std::string_view k);

// The values the module declares at its top level (and in the bodies of its
// namespaces) that hold an object of a class the declaration tells, by name:
// `new Set(...)` or a written type gives that class, an array, string,
// number or regular expression literal its own; an object literal, a
// function or a call's result none. A name declared twice with two classes
// is left out. Sorted by name.
std::vector<std::pair<std::string, std::string>> typescript_module_objects(TSNode root, std::string_view source);

// What the function `fn` binds: its own parameters, declarations and
// assignments, and every name its nested functions and classes bind or
// assign (as unknown: a closure may assign the variable).
LocalTypes typescript_local_types(TSNode fn, std::string_view source);

// What the function `fn` binds in its own scope: its parameters and `var`s
// over the whole function, a `let` or `const` over its block, a catch or
// loop variable over its clause or loop; a name it assigns (`x = …`) a
// value over the whole function; a variable declared with a function value,
// a nested function declaration and a class name a function (or class) the
// file defines. Nested functions and classes are walked for their names
// alone. `above` are `fn`'s ancestors when the caller has them.
LocalNames typescript_local_names(TSNode fn, std::optional<Ancestors> above, std::string_view source);

// What every function and class of a file binds, its types and its names,
// read in one walk of the file the first time a call asks.
class FileBindings {
 public:
  // Reads the whole tree under `root` (the file's); `source` outlives it.
  FileBindings(TSNode root, std::string_view source);
  ~FileBindings();
  FileBindings(FileBindings&&) noexcept;
  FileBindings& operator=(FileBindings&&) noexcept;

  // What the function or class `fn` binds (typescript_local_types); none
  // for a node that opens no scope.
  std::optional<LocalTypes> types_of(TSNode fn) const;
  // The names it binds in its own scope (typescript_local_names), once;
  // none for a node that opens no scope, or asked for again.
  std::optional<LocalNames> take_names_of(TSNode fn);

 private:
  struct Readings;
  std::unique_ptr<Readings> readings_;
};

// The types a class declares for the fields of its objects: each field
// written with a type (`protected destination: Subscriber<T>`), and each
// parameter property of its constructor (`constructor(private s: S)`). The
// compiler holds every assignment to the field to that type.
LocalTypes typescript_field_types(TSNode class_node, std::string_view source);

}  // namespace ostrel
