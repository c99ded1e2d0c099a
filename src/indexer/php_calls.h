// What the class name of a PHP reference (`new`, `extends`, `implements`)
// names. `new \App\Models\User` and `new Models\User` after `use
// App\Models;` name the class User of the namespace App\Models, and only
// that namespace's User; a name written bare and brought by no `use` is
// the caller's own namespace's, which the scope tier reaches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// What the class name of a PHP reference tells of its class: `named` when
// the name's namespace is given (the caller's file brings the name with a
// `use` that names no file of the graph, or writes it qualified), with the
// one file that declares the class in that namespace when the graph has
// it; only that file's class is the one named, reached as an imported name
// is. Not named for a call, a reference of another language, or a name
// written bare and not brought by `use`.
struct PhpClass {
  bool named = false;
  std::optional<std::string> file;
};
PhpClass php_class(const Indexes& idx, const Item& item);

// The method a PHP call through the caller's own object (`$this->m()`,
// `self::m()`, `static::m()`, or the class's own name) reaches in another
// file, as the method the caller's class inherits: climbed up the heritage
// edges, each base placed by the file naming it (a `use` of a project
// file, or its own namespace), nearest class first. Null where the
// caller's class defines the name itself (its own method wins), no
// ancestor has it before the climb leaves the project, the nearest that
// has it is in the caller's file (the file's own tier reaches it), or a
// trait may supply the name (a class takes a trait's method before its
// parent's, and the graph records neither traits nor their `use`): a
// method of the name that no class owns in a file that declares no type
// named as the file is (an interface's file does). Whether the call can
// reach the method at all is the caller's check (out_of_reach).
const SymbolEntry* php_inherited_method(const Indexes& idx, const Item& item);

}  // namespace ostrel::indexer
