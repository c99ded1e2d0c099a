#include "indexer/csharp_calls.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "indexer/base_calls.h"
#include "indexer/call_receivers.h"
#include "indexer/jvm_calls.h"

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
    // A base written with a namespace the project does not declare it in
    // (`System.Exception`) is no namesake of the project.
    if (!first.dotted && std::any_of(types.begin(), types.end(), [](const SymbolEntry& e) { return e.type; })) {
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

namespace {

// The caller's class as a bare call reaches members through it, for the
// call's name.
CSharpBareReach bare_reach_of(const Indexes& idx, const Item& item) {
  CSharpBareReach reach{item.name, false, {}, {}, std::nullopt};
  if (const auto owner = owner_of(item.caller_id, idx.owners)) {
    reach.known = true;
    reach.own = last_type_segment(*owner);
    reach.class_id = class_id_of(idx.bases, *owner, item.caller_file);
  } else if (idx.bases.by_class.contains(item.caller_id)) {
    // A constructor's calls are made by its class's node.
    reach.known = true;
    reach.own = caller_symbol_of(item.caller_id);
    reach.class_id = item.caller_id;
  }
  return reach;
}

}  // namespace

bool csharp_bare_call_reaches(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (item.language != Language::CSharp || item.qualified_path || !candidate.member ||
      candidate.file_path == item.caller_file) {
    return true;
  }
  const auto candidate_owner = owner_of(candidate.id, idx.owners);
  if (!candidate_owner) return true;
  // The caller's class and what it inherits are the call's, whatever the
  // candidate: found once for all the candidates weighed.
  if (!item.csharp_bare_reach || item.csharp_bare_reach->name != item.name) {
    item.csharp_bare_reach = bare_reach_of(idx, item);
  }
  CSharpBareReach& reach = *item.csharp_bare_reach;
  if (!reach.known || reach.own == last_type_segment(*candidate_owner)) return true;
  if (!reach.inherited) reach.inherited = inherited_methods(idx.bases, idx.qualified, reach.class_id, item.name);
  return std::any_of(reach.inherited->begin(), reach.inherited->end(),
                     [&](const SymbolEntry* e) { return e->id.view() == candidate.id.view(); });
}

const SymbolEntry* namespaced_type(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries) {
  if (!item.ref || !item.qualified_path || item.language != Language::CSharp) return nullptr;
  const std::string_view path = *item.qualified_path;
  if (path.size() <= item.name.size() + 1 || !path.ends_with("." + item.name)) return nullptr;
  const std::string_view written = path.substr(0, path.size() - item.name.size() - 1);
  const std::string_view around = package_of(idx, item.caller_file);
  // `written` itself, or `written` inside a namespace around the caller's.
  const auto names = [&](std::string_view ns) {
    if (ns == written) return true;
    if (!ns.ends_with(written) || ns[ns.size() - written.size() - 1] != '.') return false;
    const std::string_view outer = ns.substr(0, ns.size() - written.size() - 1);
    return around == outer || (around.starts_with(outer) && around[outer.size()] == '.');
  };
  const auto only_type = [&](auto&& takes) -> const SymbolEntry* {
    const SymbolEntry* found = nullptr;
    for (const SymbolEntry& e : entries) {
      if (!e.type || e.id == item.caller_id || !takes(e)) continue;
      if (found) return nullptr;
      found = &e;
    }
    return found;
  };
  const auto in_namespace = [&](const SymbolEntry& e) { return names(package_of(idx, e.file_path)); };
  if (const SymbolEntry* found = only_type(in_namespace)) return found;
  // A type nested in a class, written through it (`Outer.Inner`).
  const auto nested = idx.qualified.find(std::string(path));
  return only_type([&](const SymbolEntry& e) {
    return std::any_of(nested.begin(), nested.end(), [&](const SymbolEntry& q) { return q.id.view() == e.id.view(); });
  });
}

}  // namespace ostrel::indexer
