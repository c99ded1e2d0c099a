// The class a Java or Kotlin class names as its base by a simple name, as
// the languages look such a name up: a class of the file itself first,
// then a class an explicit import brings, then a class of the file's own
// package (in any of its files, with no import needed), then one a star
// import (`import a.b.*`) brings.
#pragma once

#include <span>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// What those rules decide for one heritage reference.
struct JvmBase {
  // Whether they decide it; when not, the candidates are ranked as any
  // reference's are.
  bool decided = false;
  // The class named, at the tier of an import by name; none when the name
  // is a class an import brings from outside the graph (an explicit
  // import wins over the package and over any namesake elsewhere).
  const SymbolEntry* entry = nullptr;
};

// The rules' answer for `item`, among the candidates `found` of its name:
// decided only for a Java or Kotlin extends or implements reference
// written without a qualifier, where no class of the caller's own file
// bears the name and no import of a file of the graph brings it.
JvmBase jvm_base(const Indexes& idx, const Item& item, std::span<const SymbolEntry> found);

}  // namespace ostrel::indexer
