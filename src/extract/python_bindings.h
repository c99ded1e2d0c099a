// What each Python function binds: the class a local holds, what a class
// says of its fields and methods, the names a function binds in its own
// scope. The extractor's walk reads these to tell a call of a local, a
// field or a method apart from a call of a name the file defines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/local_types.h"
#include "extract/syntax.h"

namespace ostrel {

// The name an import statement binds for one of its "name" children: the
// alias when there is one, else the dotted name (only its first segment in a
// plain `import a.b`).
std::string imported_name(TSNode child, std::string_view source, bool from_import);

// The function a statement of a block defines, decorated or not; null for
// any other statement.
TSNode defined_function(TSNode statement);

// The field a receiver names on the method's own object: `x` of `self.x`.
std::string_view own_field(TSNode receiver, std::string_view source);

// What a class writes about the objects it makes: the types of their
// fields, and the classes its methods say they return.
struct ClassFacts {
  // Per field, as its annotations (in the class body, or `self.x: T` in a
  // method) and assignments in the methods (`self.x = C()`, `self.x = p` of
  // a typed parameter, `self.x = None`) agree; any other assignment leaves
  // it unknown.
  LocalTypes holds;
  LocalTypes items;     // what subscripting the field gives
  LocalTypes iterated;  // what iterating the field gives
  // Method name -> the class its return annotation names (`-> C`).
  LocalTypes returns;
  // The classes of the same file it names as its bases.
  std::vector<const ClassFacts*> bases;
};

// What the class says of `name` in one of its tables or, where it never
// binds the name, what its bases of the same file say (the first that
// types it, in the order written).
std::string inherited(const ClassFacts& cls, LocalTypes ClassFacts::*table, std::string_view name, int depth = 0);

// The classes the module's own functions say they return (`def f() -> C`).
using ModuleFacts = LocalTypes;

// The return annotations of the module's own functions, by function name.
ModuleFacts python_module_facts(TSNode root, std::string_view source);

// The objects the module makes at its top level (in `if` and `try` blocks
// too), by name, with their class: `ctx = Ctx()`, or a name annotated with
// a class (`current_app: "Flask" = LocalProxy(...)`). A name bound to
// anything else as well, or to two classes, is left out. Sorted by name.
std::vector<std::pair<std::string, std::string>> python_module_objects(TSNode root, std::string_view source);

// What the class `def` writes about the objects it makes (its bases left
// for the caller to link).
ClassFacts python_class_facts(TSNode def, std::string_view source);

// What the function `fn` binds: its own parameters and assignments, and
// every name its nested functions, lambdas and classes bind (as unknown).
// `cls` and `module` type the values of the class's fields and of calls of
// the class's and the module's own functions; either may be absent.
LocalTypes python_local_types(TSNode fn, std::string_view source, const ClassFacts* cls, const ModuleFacts* module);

// What the function or lambda `fn` binds in its own scope: Python makes a
// name bound anywhere in a function a local of the whole function
// (parameters, assignment and loop targets, `as` and walrus names), and
// the names of the functions and classes it defines and imports its own
// too; `global` and `nonlocal` hand a name to the scope they name. A
// comprehension's loop names hold inside it only. Nested functions and
// classes are walked for their names alone.
LocalNames python_local_names(TSNode fn, std::optional<Ancestors> above, std::string_view source);

}  // namespace ostrel
