// What a call through an imported module names (Python and
// JavaScript/TypeScript): `pkg.helper()` after `import pkg` names pkg's own
// file (pkg/__init__.py, pkg/index.ts), `pkg.sub.helper()` the module
// pkg.sub of the project; `requests.codes.get()` (an attribute of a
// module) or `f().g()` names none.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// The modules of the project a qualified call's whole qualifier names:
// `pkg` of pkg.helper after `import pkg`, `pkg.sub` of pkg.sub.helper
// where pkg.sub is a module of the project. An attribute of a module
// (`requests.codes.get`), a call's result or any other chain names none.
// Kept in the item once found.
const std::vector<std::string_view>& receiver_modules(const Indexes& idx, const Item& item);

// The class of an object a module of the project makes at its top level
// (`ctx = Ctx()`, `current_app: "Flask" = ...`), as a call's receiver
// names it: the class's name and the file that defines it.
struct ObjectClass {
  std::string_view name;
  std::string_view file;
};

// Whether a call made through `receiver`, a name an import brings from the
// candidate's file, names the candidate. In a language whose imports bind
// objects, only where that file is the module the receiver names
// (`util.helper()` after `from pkg import util`) or the candidate is a
// member of the class the receiver names (`Parser.parse()`): `x.m()` after
// `from mod import x` (an object, a decorated function) calls a method of
// x's class (where the module makes x as an object of a known class:
// `object`, imported_object_class of the receiver, found once per call),
// and `click.f()` after `import click._impl` names the package click, not
// the module _impl. In any other language, every candidate of the file.
bool receiver_names(const Item& item, const Indexes& idx, std::string_view receiver,
                    const std::optional<ObjectClass>& object, const SymbolEntry& candidate);

// The class of the object `receiver` names where the caller imports it by
// name at its top level from the module that makes it: a class that module
// defines, or imports by name from the file that defines it. None when the
// receiver is no such object, or its imports name two classes.
std::optional<ObjectClass> imported_object_class(const Indexes& idx, const Item& item, std::string_view receiver);

// The file of the module `segments` name, reached from `imported`, the
// file an import of the first segment brings: that file (src/pkg/sub.py
// for pkg, sub from src/pkg/sub.py), or a module file below its package
// (src/pkg/sub.py or src/pkg/sub/__init__.py for pkg, sub from
// src/pkg/__init__.py); none when the project has no such module.
std::optional<std::string_view> module_file(const Indexes& idx, std::string_view imported,
                                            std::span<const std::string_view> segments);

}  // namespace ostrel::indexer
