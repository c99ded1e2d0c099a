#include "indexer/csharp_calls.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "indexer/base_calls.h"
#include "indexer/call_reach.h"
#include "indexer/call_receivers.h"
#include "indexer/jvm_calls.h"
#include "indexer/overload_fit.h"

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
  // Another class's private member is none its subclasses inherit.
  if (candidate.private_member) return false;
  if (!reach.inherited) reach.inherited = inherited_methods(idx.bases, idx.qualified, reach.class_id, item.name);
  return std::any_of(reach.inherited->begin(), reach.inherited->end(),
                     [&](const SymbolEntry* e) { return e->id.view() == candidate.id.view(); });
}

namespace {

// Levels of base classes climbed from the caller's class.
constexpr int kMaxBaseClasses = 8;

// Whether a base's name reads as an interface's by the language's
// convention: `I` and a capital (`IDisposable`).
bool interface_name(std::string_view name) {
  return name.size() > 1 && name[0] == 'I' && std::isupper(static_cast<unsigned char>(name[1]));
}

// The qualified name a class's members are filed under: its node's own
// (`Outer.Inner`), else the name its node id carries (`C` of `C#2`).
std::string class_key(const Indexes& idx, std::string_view class_id) {
  if (const auto qualified = idx.owners.find(class_id)) return std::string(*qualified);
  std::string_view key = caller_symbol_of(class_id);
  const size_t mark = key.rfind('#');
  if (mark != std::string_view::npos) key = key.substr(0, mark);
  return std::string(key);
}

// What the climb up the base classes found: the nearest one's members of
// the name, the weakest heritage edge on the way, and whether every base
// class on the way was placed surely enough to say no other has the name.
struct BaseClassClimb {
  std::vector<const SymbolEntry*> found;
  float weakest = confidence::kSameFile;
  bool sure = true;
};

BaseClassClimb climb_base_classes(const Indexes& idx, std::string class_id, std::string_view name) {
  BaseClassClimb climb;
  std::vector<std::string> seen;
  for (int depth = 0; depth < kMaxBaseClasses; ++depth) {
    const auto listed = idx.bases.by_class.find(class_id);
    // No base listed: the class derives from object, whose methods are
    // none of the project's. A cycle of bases has no answer.
    if (listed == idx.bases.by_class.end() || listed->second.empty()) return climb;
    if (std::find(seen.begin(), seen.end(), class_id) != seen.end()) {
      climb.sure = false;
      return climb;
    }
    seen.push_back(class_id);
    const BaseRef& first = listed->second.front();
    if (!first.id || !first.file) {
      // An interface outside the project gives no method to call by name;
      // a class outside it may define any.
      climb.sure = interface_name(first.name);
      return climb;
    }
    // A heritage edge drawn below the imported-file tier is a guess.
    if (first.confidence < confidence::kImportedFile - 0.001f) {
      climb.sure = false;
      return climb;
    }
    climb.weakest = std::min(climb.weakest, first.confidence);
    const auto members = idx.qualified.find(class_key(idx, *first.id) + "." + std::string(name));
    for (const SymbolEntry& entry : members) {
      // A namesake class elsewhere, or a part of a partial class: which
      // members are this base's is not known.
      if (entry.file_path != *first.file) {
        climb.sure = false;
        return climb;
      }
      climb.found.push_back(&entry);
    }
    if (!climb.found.empty()) return climb;
    class_id = *first.id;
  }
  climb.sure = false;  // deeper than climbed
  return climb;
}

// The method of the climb's nearest base class that the call reaches.
InheritedTarget target_of(const Indexes& idx, const Item& item, const BaseClassClimb& climb) {
  if (!climb.sure || climb.found.empty()) return {};
  std::vector<SymbolEntry> callable;
  for (const SymbolEntry* entry : climb.found) {
    if (!entry->explicit_interface && !entry->private_member) callable.push_back(*entry);
  }
  const SymbolEntry* fits = only_fitting(idx, item, callable);
  if (!fits) return {};
  const auto kept = std::find_if(climb.found.begin(), climb.found.end(),
                                 [&](const SymbolEntry* e) { return e->id.view() == fits->id.view(); });
  const SymbolEntry& target = **kept;
  if (target.file_path == item.caller_file || target.id == item.caller_id || !reaches(idx, item, target)) return {};
  return {&target, std::min(confidence::kImportByName, climb.weakest)};
}

}  // namespace

InheritedTarget csharp_inherited_call(const Indexes& idx, const Item& item) {
  if (item.ref || item.language != Language::CSharp || item.marks.bound_locally) return {};
  if (item.qualified_path && *item.qualified_path != "this." + item.name) return {};
  std::string class_id;
  std::string own;
  if (const auto owner = owner_of(item.caller_id, idx.owners)) {
    class_id = class_id_of(idx.bases, *owner, item.caller_file);
    own = *owner;
  } else if (idx.bases.by_class.contains(item.caller_id)) {
    // A constructor's calls are made by its class's node.
    class_id = item.caller_id;
    own = class_key(idx, class_id);
  } else {
    return {};
  }
  // The class's own member of the name, in any part of it, is the one reached.
  if (!idx.qualified.find(own + "." + item.name).empty()) return {};
  // So is a local function of the name.
  const auto named = idx.names.find(item.name);
  if (std::any_of(named.begin(), named.end(), [&](const SymbolEntry& e) {
        return e.file_path == item.caller_file && (e.local_function || e.enclosed);
      })) {
    return {};
  }
  return target_of(idx, item, climb_base_classes(idx, std::move(class_id), item.name));
}

InheritedTarget csharp_base_overload(const Indexes& idx, const Item& item) {
  if (item.ref || item.language != Language::CSharp || !item.qualified_path ||
      !is_base_call(item.language, *item.qualified_path, item.name)) {
    return {};
  }
  const auto owner = owner_of(item.caller_id, idx.owners);
  if (!owner) return {};
  const BaseClassClimb climb = climb_base_classes(idx, class_id_of(idx.bases, *owner, item.caller_file), item.name);
  if (climb.found.size() < 2) return {};
  return target_of(idx, item, climb);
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
