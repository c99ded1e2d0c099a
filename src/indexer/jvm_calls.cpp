#include "indexer/jvm_calls.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "extract/argument_types.h"
#include "indexer/base_calls.h"
#include "indexer/call_receivers.h"
#include "indexer/overload_fit.h"
#include "util/text.h"

namespace ostrel::indexer {

std::string_view package_of(const Indexes& idx, std::string_view file) {
  const FileScope* scope = idx.scopes.scope_of(std::string(file));
  if (!scope || !(scope->own.starts_with("jvm:") || scope->own.starts_with("cs:"))) return {};
  return text::after_last(scope->own, ':');
}

const SymbolEntry* packaged_type(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries) {
  if (!item.ref || !item.qualified_path || (item.language != Language::Java && item.language != Language::Kotlin)) {
    return nullptr;
  }
  const std::string_view path = *item.qualified_path;
  if (path.size() <= item.name.size() + 1 || !path.ends_with("." + item.name)) return nullptr;
  const std::string_view package = path.substr(0, path.size() - item.name.size() - 1);
  const SymbolEntry* found = nullptr;
  for (const SymbolEntry& entry : entries) {
    if (!entry.type || entry.id == item.caller_id || package_of(idx, entry.file_path) != package) continue;
    // A nested type of the package's file is written through its class.
    if (owner_of(entry.id, idx.owners) || idx.enclosing_types.find(entry.id.view()) != idx.enclosing_types.end()) {
      continue;
    }
    if (found) return nullptr;
    found = &entry;
  }
  return found;
}

OverloadFit with_library_rival(const Indexes& idx, const Item& item, const SymbolEntry& candidate, OverloadFit fit) {
  if (fit == OverloadFit::Unfit || item.ref || item.qualified_path || candidate.file_path == item.caller_file) {
    return fit;
  }
  if (item.language != Language::Java && item.language != Language::Kotlin) return fit;
  const auto imported = idx.jvm_library_imports.find(item.caller_file);
  if (imported == idx.jvm_library_imports.end()) return fit;
  // A class of the project that defines the member is no library's, only
  // one the imports did not place in a file.
  const auto from_library = [&](const std::string& member) {
    return text::after_last(member, '.') == item.name && idx.qualified.find(member).empty();
  };
  const auto& members = imported->second;
  if (!std::any_of(members.begin(), members.end(), from_library)) return fit;
  // Arguments written with exactly the types the project's method takes
  // pick it, when the file imports it too, before any library method their
  // types merely fit (`assertThat(annotations)` with `Annotation[]
  // annotations`, of `assertThat(Annotation[] actual)`: the most specific
  // is the one called).
  const FileImports* imports = idx.imports_of(item.caller_file);
  const ImportedFile* file = imports ? idx.find_import(*imports, candidate.file_path) : nullptr;
  if (!file || !idx.brings(*file, item.name)) return OverloadFit::Unsure;
  const auto declared = idx.parameter_types.find(candidate.id.view());
  const std::string_view written = item.marks.argument_types;
  const std::vector<std::string_view> types = text::parts(written, ',');
  const bool all_known = !written.empty() && std::none_of(types.begin(), types.end(), [](std::string_view t) {
    return t.empty() || t == kNullArgument;
  });
  return all_known && declared != idx.parameter_types.end() && declared->second == written ? fit : OverloadFit::Unsure;
}

std::optional<OverloadFit> fit_beside_class(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries,
                                            size_t at, std::optional<bool>& class_beside) {
  const SymbolEntry& candidate = entries[at];
  if (item.ref || item.qualified_path || !item.lang().functions_named_like_classes) return std::nullopt;
  if (candidate.member || candidate.type || !candidate.counts_arguments()) return std::nullopt;
  if (!class_beside) {
    class_beside = std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
      return e.type && language_family(e.language) == item.family;
    });
  }
  if (!*class_beside) return std::nullopt;
  const std::optional<uint32_t> arguments = item.marks.arguments;
  if (arguments && !candidate.takes(*arguments)) return OverloadFit::Unfit;
  // Nor does one whose arguments are written with types its parameters
  // do not take (`Reader(buffer)` with `buffer: Buffer`, of `fun
  // Reader(hex: String)`).
  if (const auto declared = idx.parameter_types.find(candidate.id.view());
      declared != idx.parameter_types.end() && !item.marks.argument_types.empty() &&
      !argument_types_fit(item.marks.argument_types, declared->second)) {
    return OverloadFit::Unfit;
  }
  return candidate.id == item.caller_id ? std::optional(OverloadFit::Unsure) : std::nullopt;
}

bool misses_extension_receiver(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (item.language != Language::Kotlin || item.ref || item.qualified_path || item.marks.written_type.empty() ||
      !candidate.member) {
    return false;
  }
  const std::optional<std::string_view> owner = owner_of(candidate.id, idx.owners);
  if (!owner) return false;
  const std::string_view cls = last_type_segment(*owner);
  // The class `receiver` names has the candidate: its own, or one it inherits.
  const auto has_candidate = [&](std::string_view receiver) {
    if (receiver == cls) return true;
    for (const SymbolEntry& type : idx.names.find(receiver)) {
      if (!type.type || type.language != Language::Kotlin) continue;
      const std::vector<const SymbolEntry*> inherited =
          inherited_methods(idx.bases, idx.qualified, std::string(type.id.view()), item.name);
      if (std::any_of(inherited.begin(), inherited.end(), [&](const SymbolEntry* e) { return e->id == candidate.id; })) {
        return true;
      }
    }
    return false;
  };
  if (has_candidate(item.marks.written_type)) return false;
  // A member extension has its class's object as a receiver too.
  const std::optional<std::string_view> caller_owner = owner_of(item.caller_id, idx.owners);
  return !caller_owner || !has_candidate(last_type_segment(*caller_owner));
}

namespace {

// The methods every Java class inherits from Object: a class that names no
// base still has these, which its own namesakes may call
// (`equals(K other)` calling `equals((Object) other)`).
bool is_object_method(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kObject = {
      "clone", "equals", "finalize", "getClass", "hashCode", "notify", "notifyAll", "toString", "wait"};
  return std::find(kObject.begin(), kObject.end(), name) != kObject.end();
}

}  // namespace

std::string_view closed_class_of(const Indexes& idx, const Item& item) {
  if (item.ref || item.qualified_path || item.language != Language::Java || is_object_method(item.name)) return {};
  const std::optional<std::string_view> caller = idx.owners.find(item.caller_id);
  const size_t dot = caller ? caller->rfind('.') : std::string_view::npos;
  if (dot == std::string_view::npos || dot == 0 || caller->substr(dot + 1) != item.name) return {};
  const std::string_view owner = caller->substr(0, dot);
  const SymbolEntry* type = nullptr;
  for (const SymbolEntry& entry : idx.names.find(last_type_segment(owner))) {
    if (!entry.type || entry.file_path != item.caller_file) continue;
    if (type) return {};
    type = &entry;
  }
  return type && type->own_members_only ? owner : std::string_view{};
}

namespace {

// Levels of ancestors climbed from the caller's class.
constexpr int kMaxAncestors = 8;

// What a climb from a class found: the methods of the name of the nearest
// ancestor that has one the call's count of arguments may take, the
// weakest heritage edge on the way to them, and the first base the climb
// could not place in the project, met before any.
struct Climb {
  std::vector<SymbolEntry> found;
  float weakest = 1.0f;
  std::string blocked_by;
  // A `private` method of the name met on the way (Base.m): none a
  // subclass calls.
  std::string private_met;
};

// The methods named `name` of the class a resolved base names, as its file
// declares them: a `private` one is no subclass's. Empty where none takes
// the call's count of arguments: an overload further up may.
std::vector<SymbolEntry> methods_of(const Indexes& idx, const Item& item, const BaseRef& base, Climb& out) {
  std::vector<SymbolEntry> methods;
  for (const SymbolEntry& entry : idx.qualified.find(base.name + "." + item.name)) {
    if (entry.file_path != *base.file) continue;
    if (!entry.private_member) {
      methods.push_back(entry);
    } else if (out.private_met.empty()) {
      out.private_met = base.name + "." + item.name;
    }
  }
  const std::optional<uint32_t> arguments = item.marks.arguments;
  if (arguments && std::none_of(methods.begin(), methods.end(),
                                [&](const SymbolEntry& e) { return e.takes(*arguments); })) {
    methods.clear();
  }
  return methods;
}

// What a heritage edge's confidence makes of a call reached by climbing
// it: a base resolved in the class's own package (the package tier) is as
// sure as an imported one, as a package's types need no import.
float edge_weight(const BaseRef& base) {
  return base.confidence >= confidence::kSameScope - 0.001f ? std::max(base.confidence, confidence::kImportByName)
                                                             : base.confidence;
}

// Depth first through the bases of `class_id`, in the order listed (a
// Java class's superclass first, so its chain is searched before the
// interfaces); `along` is the weakest edge climbed to it, and `seen` keeps
// a class reached twice (an interface implemented twice, a cycle) from
// being searched again.
void climb(const Indexes& idx, const Item& item, const std::string& class_id, float along, int depth,
           std::set<std::string>& seen, Climb& out) {
  const auto listed = idx.bases.by_class.find(class_id);
  if (listed == idx.bases.by_class.end() || !seen.insert(class_id).second) return;
  for (const BaseRef& base : listed->second) {
    if (!base.file || !base.id || depth >= kMaxAncestors) {
      out.blocked_by = base.name;
      return;
    }
    const float weakest = std::min(along, edge_weight(base));
    out.found = methods_of(idx, item, base, out);
    if (!out.found.empty()) {
      out.weakest = weakest;
      return;
    }
    climb(idx, item, *base.id, weakest, depth + 1, seen, out);
    if (!out.found.empty() || !out.blocked_by.empty()) return;
  }
}

// Whether the node `id` is a method (a Java lambda is a function, named
// after its scope or the variable it is bound to).
bool is_method_node(const Indexes& idx, std::string_view id) {
  const std::string_view symbol = caller_symbol_of(id);
  if (symbol.find("/<anon") != std::string_view::npos) return false;
  const auto named = idx.names.find(class_name_of(id));
  return std::none_of(named.begin(), named.end(), [&](const SymbolEntry& e) { return e.id == id && !e.member; });
}

// The method the caller's code runs in: a lambda's is the method around
// it. None for a method of an anonymous or local class (its class, whose
// bases the graph does not record, is looked in first), and for any code
// of a Kotlin lambda or local function, where an implicit receiver other
// than the class's (`apply { }`, `with(x) { }`) may be the one called.
std::optional<std::string_view> calling_method(const Indexes& idx, const Item& item) {
  std::string_view caller = item.caller_id;
  for (int hops = 0; hops < 256; ++hops) {
    const auto around = idx.enclosing_functions.find(caller);
    if (around == idx.enclosing_functions.end()) return caller;
    if (item.language != Language::Java || is_method_node(idx, caller)) return std::nullopt;
    caller = around->second;
  }
  return std::nullopt;
}

// Whether the caller's own class declares a method of the call's name:
// that one (or overloads of it) is looked at before any inherited.
bool class_declares(const Indexes& idx, std::string_view owner, std::string_view file, std::string_view name) {
  const auto own = idx.qualified.find(std::string(owner) + "." + std::string(name));
  return std::any_of(own.begin(), own.end(), [&](const SymbolEntry& e) { return e.file_path == file; });
}

// Whether the call's file imports the name itself (a static import, a
// Kotlin import of a top-level function), from the project or a library.
bool file_imports_name(const Indexes& idx, const Item& item) {
  if (const FileImports* imports = idx.imports_of(item.caller_file)) {
    for (const ImportedFile& file : *imports) {
      if (idx.brings(file, item.name)) return true;
    }
  }
  const auto library = idx.jvm_library_imports.find(item.caller_file);
  return library != idx.jvm_library_imports.end() &&
         std::any_of(library->second.begin(), library->second.end(),
                     [&](const std::string& member) { return text::after_last(member, '.') == item.name; });
}

// Whether a bare call the climb could not settle may still mean something
// other than a member of another file's class: a function of the project
// that no class owns (a Kotlin top-level function), a Kotlin class it
// constructs, a member of the caller's own file (a class around the
// caller's), or a name its file imports.
bool other_reading(const Indexes& idx, const Item& item) {
  const auto named = idx.names.find(item.name);
  return file_imports_name(idx, item) || std::any_of(named.begin(), named.end(), [&](const SymbolEntry& e) {
           if (e.file_path == item.caller_file) return true;
           return e.type ? item.language == Language::Kotlin : !owner_of(e.id, idx.owners);
         });
}

// Whether a Kotlin bare call sees a function of the name that no class
// owns, in its file, its package or through an import. A member its class
// inherits is looked up before such a function, but the graph does not
// record which Kotlin members are `private` (and so not inherited), so the
// call is left to the rules that weigh the function.
bool sees_top_level_function(const Indexes& idx, const Item& item) {
  if (item.language != Language::Kotlin) return false;
  const std::string_view package = package_of(idx, item.caller_file);
  const auto named = idx.names.find(item.name);
  return file_imports_name(idx, item) || std::any_of(named.begin(), named.end(), [&](const SymbolEntry& e) {
           return !e.type && !e.member && !owner_of(e.id, idx.owners) &&
                  (e.file_path == item.caller_file || package_of(idx, e.file_path) == package);
         });
}

JvmInherited declined(std::string detail) {
  return {JvmInherited::Verdict::Declined, std::nullopt, 0, std::move(detail)};
}

}  // namespace

JvmInherited jvm_inherited_call(const Indexes& idx, const Item& item) {
  if (item.ref || (item.language != Language::Java && item.language != Language::Kotlin)) return {};
  // A bare call in a Kotlin extension function is looked up on the
  // extension's receiver first (misses_extension_receiver).
  if (!item.marks.written_type.empty() && !item.qualified_path) return {};
  const bool through_base = item.qualified_path && is_base_call(item.language, *item.qualified_path, item.name);
  if (item.qualified_path && !through_base && *item.qualified_path != "this." + item.name) return {};
  const std::optional<std::string_view> method = calling_method(idx, item);
  // A method of an enum's body is looked up in the enum (and Enum) first.
  if (!method || idx.enclosing_types.find(*method) != idx.enclosing_types.end()) return {};
  const std::optional<std::string_view> owner = owner_of(*method, idx.owners);
  if (!owner) return {};
  std::string_view class_name = last_type_segment(*owner);
  std::string class_id = class_id_of(idx.bases, *owner, item.caller_file);
  Climb climbed;
  for (int level = 0; level < kMaxAncestors; ++level) {
    // The class's own method (or overloads of it) is looked at before any
    // it inherits; `super` skips it.
    if ((level > 0 || !through_base) && class_declares(idx, class_name, item.caller_file, item.name)) return {};
    std::set<std::string> seen;
    climb(idx, item, class_id, 1.0f, 0, seen, climbed);
    if (!climbed.found.empty() || !climbed.blocked_by.empty() || item.qualified_path) break;
    // A bare name a nested class does not have is looked up in the class around it.
    const auto around = idx.enclosing_types.find(class_id);
    if (around == idx.enclosing_types.end() || caller_file_of(around->second) != item.caller_file) break;
    class_id = std::string(around->second);
    class_name = class_name_of(class_id);
  }
  if (climbed.found.empty()) {
    if (through_base || other_reading(idx, item)) return {};
    if (climbed.blocked_by.empty()) {
      if (climbed.private_met.empty()) return {};
      return declined(climbed.private_met + " is private: no subclass inherits it");
    }
    return {JvmInherited::Verdict::Blocked, std::nullopt, 0,
            "base " + climbed.blocked_by + " of " + std::string(class_name) +
                " is not resolved to a class of the project and may define " + item.name};
  }
  const SymbolEntry* target = only_fitting(idx, item, climbed.found);
  if (!target) {
    return declined(std::to_string(climbed.found.size()) + " inherited methods " + item.name + " (" +
                    std::string(climbed.found.front().id) + ", ...) the call's arguments do not tell apart");
  }
  if (target->file_path == item.caller_file || target->id == item.caller_id) return {};
  if (!item.qualified_path && sees_top_level_function(idx, item)) return {};
  // A call through `super` names the base's method as it is written: the
  // import tier, as for a base of any language.
  const float score = through_base ? confidence::kImportByName : std::min(confidence::kImportByName, climbed.weakest);
  return {JvmInherited::Verdict::Drawn, *target, score, {}};
}

}  // namespace ostrel::indexer
