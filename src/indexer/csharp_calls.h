// What a C# call cannot tell apart: a method whose class derives from a
// class outside the project (`class Repo : DbContext`) inherits unseen
// methods of any name, overloads of its own among them.
#pragma once

#include <span>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// Whether the C# caller's class, or a project class it derives from,
// derives from a class the project does not define: a C# base list names
// its base class first, and a name of `I` and a capital is an interface
// by the language's convention (`class Repo : DbContext` does, `class Repo
// : IRepo` does not). False for any other caller.
bool derives_from_outside(const Indexes& idx, const Item& item);

// Whether a bare C# call may reach `candidate`: a method of another file
// is reached only as a member of the caller's class (a part of a partial
// class) or one it inherits through the bases the graph names. Another
// class's method is out of its reach, however its file's namespace is
// imported (`Contains(x)` in a class deriving from a library collection is
// none of a project collection's). True for any other candidate, and where
// the caller's class is not known.
bool csharp_bare_call_reaches(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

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
