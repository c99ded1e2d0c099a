// What a C# call cannot tell apart: a method whose class derives from a
// class outside the project (`class Repo : DbContext`) inherits unseen
// methods of any name, overloads of its own among them.
#pragma once

#include <span>

#include "indexer/call_item.h"
#include "indexer/inherited_calls.h"

namespace ostrel::indexer {

// Whether the C# caller's class, or a project class it derives from,
// derives from a class the project does not define: a C# base list names
// its base class first, and a name of `I` and a capital is an interface
// by the language's convention (`class Repo : DbContext` does, `class Repo
// : IRepo` does not). False for any other caller.
bool derives_from_outside(const Indexes& idx, const Item& item);

// Whether a bare C# call may reach `candidate`: a method of another file
// is reached only as a member of the caller's class (a part of a partial
// class) or one it inherits through the bases the graph names, never a
// private one. Another
// class's method is out of its reach, however its file's namespace is
// imported (`Contains(x)` in a class deriving from a library collection is
// none of a project collection's). True for any other candidate, and where
// the caller's class is not known.
bool csharp_bare_call_reaches(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// The method a C# call reaches as one the caller's class inherits from a
// class of another file: a bare call `M()` or `this.M()` in a method (or a
// constructor) of a class that has no member `M` of its own. The climb
// follows the resolved edge of each class's base class, written first in
// its base list (the interfaces after it give no method a class calls by
// name), up to the nearest that has members `M`; of those, the one the
// arguments fit (neither private nor an explicit interface member, which a
// subclass's call by name never reaches). Drawn at the confidence of the
// weakest heritage edge climbed, at most the import tier. None where the
// caller's file holds a local function or the caller binds the name, a base
// class climbed is not placed in the project at the imported-file tier or
// better (a class outside it may define the name), the class of a base has
// members of the name in several files, no one overload fits, or the
// target lies in the caller's own file (its tier reaches it).
InheritedTarget csharp_inherited_call(const Indexes& idx, const Item& item);

// The method a C# `base.M()` reaches where the nearest base class that has
// members `M` has several (overloads): the one the arguments fit, found and
// scored as csharp_inherited_call finds and scores it. None for any other
// item.
InheritedTarget csharp_base_overload(const Indexes& idx, const Item& item);

// The type a C# base written with its namespace (`class F :
// Acme.Events.Visitor`, its reference's qualified path) names: the one of
// `entries` (the candidates of its last name) declared in a file of that
// namespace, or of a namespace of that name relative to one around the
// caller's (`Events.Visitor` in namespace Acme.Formatting), or else the
// type nested in a class so written (`Outer.Inner`). Null when none
// or several are, or for any other item: a namespace outside the project
// (`System.IDisposable`) names none of its namesakes.
const SymbolEntry* namespaced_type(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries);

}  // namespace ostrel::indexer
