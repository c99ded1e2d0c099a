#include "indexer/csharp_calls.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "indexer/base_calls.h"

namespace ostrel::indexer {

bool derives_from_outside(const Indexes& idx, const Item& item) {
  if (!item.lang().first_base_is_class) return false;
  const auto owner = owner_of(item.caller_id, idx.owners);
  if (!owner) return false;
  std::string class_id = class_id_of(idx.bases, *owner, item.caller_file);
  // Up the first bases; the bound keeps a cycle of bases finite.
  for (int depth = 0; depth < 8; ++depth) {
    const auto listed = idx.bases.by_class.find(class_id);
    if (listed == idx.bases.by_class.end() || listed->second.empty()) return false;
    const BaseRef& first = listed->second.front();
    if (first.id) {
      class_id = *first.id;
      continue;
    }
    const auto types = idx.names.find(first.name);
    if (std::any_of(types.begin(), types.end(), [](const SymbolEntry& e) { return e.type; })) {
      // A base the project defines, by its name: its own first base, when
      // one class of the name lists bases.
      const auto named = idx.bases.classes_by_name.find(first.name);
      if (named == idx.bases.classes_by_name.end() || named->second.size() != 1) return false;
      class_id = named->second.front();
      continue;
    }
    const std::string_view name = first.name;
    const bool interface = name.size() > 1 && name[0] == 'I' && std::isupper(static_cast<unsigned char>(name[1]));
    return !interface;
  }
  return false;
}

}  // namespace ostrel::indexer
