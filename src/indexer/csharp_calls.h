// What a C# call cannot tell apart: a method whose class derives from a
// class outside the project (`class Repo : DbContext`) inherits unseen
// methods of any name, overloads of its own among them.
#pragma once

#include "indexer/call_item.h"

namespace ostrel::indexer {

// Whether the C# caller's class, or a project class it derives from,
// derives from a class the project does not define: a C# base list names
// its base class first, and a name of `I` and a capital is an interface
// by the language's convention (`class Repo : DbContext` does, `class Repo
// : IRepo` does not). False for any other caller.
bool derives_from_outside(const Indexes& idx, const Item& item);

}  // namespace ostrel::indexer
