#include "indexer/inherited_calls.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "indexer/base_calls.h"
#include "indexer/call_receivers.h"

namespace ostrel::indexer {

namespace {

// Levels of ancestors climbed from the receiver's class.
constexpr int kMaxAncestors = 8;

// The node id of the class a call's receiver is: the caller's own class
// (`self`, `cls`, its name), the one class of the caller's file of the
// receiver's name, or the one class of that name in the one file a
// module-level import brings it from. Empty for any other receiver, and
// for a path longer than the receiver and the name (`self.repo.find`
// calls a field's method).
std::string receiver_class(const Indexes& idx, const Item& item) {
  const std::string_view path = *item.qualified_path;
  const std::string_view receiver = call_receiver(path);
  if (receiver.empty() || path.size() != receiver.size() + 1 + item.name.size()) return {};
  if (const auto owner = owner_of(item.caller_id, idx.owners);
      owner && is_own_receiver(item.language, receiver, last_type_segment(*owner))) {
    return class_id_of(idx.bases, *owner, item.caller_file);
  }
  if (receiver.find('.') != std::string_view::npos) return {};
  if (const SymbolEntry* own = only_class_in_file(idx, receiver, item.caller_file)) return std::string(own->id);
  const FileImports* imports = idx.imports_of(item.caller_file);
  if (!imports) return {};
  const SymbolEntry* imported = nullptr;
  for (const ImportedFile& file : *imports) {
    if (!idx.reexports(item.caller_file, file, receiver)) continue;
    if (imported) return {};  // brought from two files
    imported = only_class_in_file(idx, receiver, idx.path_of(file));
    if (!imported) return {};
  }
  return imported ? std::string(imported->id) : std::string();
}

// A base of a Python class that defines no method a class's own code
// reaches through it: `object`, written out in older code.
bool defines_nothing(const Item& item, const BaseRef& base) {
  return item.language == Language::Python && !base.file && base.name == "object" && !base.dotted;
}

// What the climb from a class found: the nearest ancestor's methods of the
// name, the weakest heritage edge on the way to them, and whether a base
// the climb could not place came first.
struct Climb {
  std::vector<const SymbolEntry*> found;
  float weakest = 1.0f;
  bool blocked = false;
};

// Depth first through the bases of `class_id`, in the order listed; `seen`
// keeps a class reached twice (a diamond, a cycle) from being searched
// again.
void climb(const Indexes& idx, const Item& item, const std::string& class_id, int depth,
           std::set<std::string>& seen, Climb& out) {
  const auto listed = idx.bases.by_class.find(class_id);
  if (listed == idx.bases.by_class.end() || !seen.insert(class_id).second) return;
  if (depth >= kMaxAncestors) {
    out.blocked = true;
    return;
  }
  for (const BaseRef& base : listed->second) {
    if (defines_nothing(item, base)) continue;
    if (!base.file || !base.id || base.confidence < confidence::kReexportChain) {
      out.blocked = true;
      return;
    }
    for (const SymbolEntry& entry : idx.qualified.find(base.name + "." + item.name)) {
      if (entry.file_path == *base.file) out.found.push_back(&entry);
    }
    if (out.found.empty()) climb(idx, item, *base.id, depth + 1, seen, out);
    if (!out.found.empty()) {
      out.weakest = std::min(out.weakest, base.confidence);
      return;
    }
    if (out.blocked) return;
  }
}

}  // namespace

InheritedTarget inherited_call(const Indexes& idx, const Item& item) {
  if (item.ref || item.language != Language::Python || !item.qualified_path) return {};
  const std::string class_id = receiver_class(idx, item);
  if (class_id.empty() || !idx.bases.by_class.contains(class_id)) return {};
  // The class's own method is the one reached.
  const std::string_view class_file = caller_file_of(class_id);
  const auto own = idx.qualified.find(std::string(class_name_of(class_id)) + "." + item.name);
  if (std::any_of(own.begin(), own.end(), [&](const SymbolEntry& e) { return e.file_path == class_file; })) return {};
  std::set<std::string> seen;
  Climb found;
  climb(idx, item, class_id, 0, seen, found);
  if (found.blocked || found.found.size() != 1) return {};
  const SymbolEntry& target = *found.found.front();
  if (target.file_path == item.caller_file || target.id == item.caller_id || other_family(item, target)) return {};
  return {&target, std::min(confidence::kImportByName, found.weakest)};
}

}  // namespace ostrel::indexer
