// Calls of a method a class inherits from a class of another file: `self.m()`
// in a method of C, `C.m()` through the name of a class of the caller's file
// or of a class imported by name, where C defines no `m` of its own. The
// heritage edges are resolved before the calls, so the climb follows the
// class each base names, whichever way the base was written (`Base`,
// `pkg.a.Base`, an alias), never a namesake of the name.
#pragma once

#include "indexer/call_item.h"

namespace ostrel::indexer {

// The method an inherited call reaches, and the confidence it is drawn at:
// that of the weakest heritage edge climbed, at most the import tier.
struct InheritedTarget {
  const SymbolEntry* entry = nullptr;
  float score = 0;
};

// The method a Python call through the caller's own object or a class's
// name reaches in another file as an inherited method: the nearest
// ancestor's, climbing the bases depth first in the order listed, at most
// eight levels up. None where the class defines the name itself, the
// nearest ancestor that has it is in the caller's file (the file's tier
// reaches it), a base the climb meets before it is not placed in the graph
// at the re-export tier or better (a class outside the project may define
// the name; `object` defines none a class calls), or it has several.
InheritedTarget inherited_call(const Indexes& idx, const Item& item);

}  // namespace ostrel::indexer
