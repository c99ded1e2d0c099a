#include "indexer/call_reach.h"

#include <algorithm>

#include "indexer/bare_calls.h"
#include "indexer/base_calls.h"
#include "indexer/c_calls.h"
#include "indexer/call_receivers.h"
#include "indexer/csharp_calls.h"
#include "indexer/go_calls.h"
#include "indexer/js_calls.h"
#include "indexer/jvm_calls.h"
#include "indexer/module_calls.h"
#include "indexer/rust_paths.h"
#include "extract/local_types.h"

namespace ostrel::indexer {

namespace {

// Whether a PHP call of a function written fully qualified (`\curl_init()`,
// `\App\render()`) may reach `candidate`: a function of a file in that
// namespace (the global one for `\curl_init`). True for any other call.
bool php_function_named(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (item.ref || item.qualified_path || !item.php_written.starts_with('\\')) return true;
  const std::string_view written = std::string_view(item.php_written).substr(1);
  const size_t sep = written.rfind('\\');
  const std::string_view ns = sep == std::string_view::npos ? std::string_view() : written.substr(0, sep);
  const FileScope* scope = idx.scopes.scope_of(std::string(candidate.file_path));
  return scope && scope->own == php_scope_key(ns);
}

}  // namespace

std::optional<OutOfReach> out_of_reach(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (!reaches_by_form(item, candidate) || private_name_differs(item, candidate)) return OutOfReach::NotNamed;
  // `void ICollection<T>.Add(T item)` is reached through the interface
  // only, which no call's text shows: `Add(x)` in the class calls another Add.
  if (candidate.explicit_interface) return OutOfReach::NotNamed;
  if (!item.marks.written_alias.empty() && !alias_brings(idx, item, candidate)) return OutOfReach::Receiver;
  if (!php_function_named(idx, item, candidate)) return OutOfReach::NotNamed;
  // No Java or Kotlin call constructs an interface: `Job()` beside the
  // interface Job calls the function Job.
  if (candidate.interface_type && !item.ref &&
      (item.language == Language::Java || item.language == Language::Kotlin)) {
    return OutOfReach::NotNamed;
  }
  if (!item.qualified_path) {
    // A class whose members are all its own has the only methods of the name.
    if (!item.closed_class.empty() && (candidate.file_path != item.caller_file ||
                                       owner_of(candidate.id, idx.owners) != item.closed_class)) {
      return OutOfReach::Receiver;
    }
    // The name is the caller's own value.
    if (item.marks.bound_locally) {
      return item.marks.bound_locally == kLookupCut ? OutOfReach::LookupCut : OutOfReach::BoundLocally;
    }
    // An object literal's method, though a function holds the literal.
    if (bare_call_misses_method(item, candidate)) return OutOfReach::Receiver;
    // Another class's method, where a Kotlin extension's receiver is the one looked on.
    if (misses_extension_receiver(idx, item, candidate)) return OutOfReach::Receiver;
    if (item.lang().nested_functions_are_local && candidate.enclosed) {
      if (reaches_nested(idx, item, candidate)) return std::nullopt;
      return OutOfReach::NestedElsewhere;
    }
    if (!csharp_bare_call_reaches(idx, item, candidate)) return OutOfReach::Receiver;
    if (!bare_call_skips(idx, item, candidate) || reaches_nested(idx, item, candidate)) {
      return std::nullopt;
    }
    return OutOfReach::Receiver;
  }
  if (names_other_module_object(idx, item, candidate) || misses_literal_member(idx, item, candidate)) {
    return OutOfReach::NotNamed;
  }
  if (item.lang().rust_paths && !rust_path_reaches(idx, *item.qualified_path, item.caller_id, candidate)) {
    return OutOfReach::NotNamed;
  }
  if (!c_path_names(idx, item, candidate)) return OutOfReach::NotNamed;
  // A call reaches a type only as a construction; a base or a use names one.
  if (candidate.type && !item.ref && !constructs(idx, item, candidate)) return OutOfReach::NotNamed;
  if (const std::string_view object = assigned_object_of(candidate); !object.empty()) {
    if (!sees_assigned_object(idx, item, candidate, object)) return OutOfReach::AssignedMember;
  } else if (candidate.local_function) {
    // A function's local is no object's member.
    return OutOfReach::LocalFunction;
  }
  if (candidate.id != item.caller_id || item.marks.own_receiver) return std::nullopt;
  // The caller's own type by its last segment (Inner of Outer.Inner, Client
  // of net::Client).
  const std::string_view owner = owner_of(item.caller_id, idx.owners).value_or("");
  if (is_own_receiver(item.language, call_receiver(*item.qualified_path), last_type_segment(owner))) {
    return std::nullopt;
  }
  return OutOfReach::Receiver;
}

bool reaches_by_form(const Item& item, const SymbolEntry& candidate) {
  // A class never extends, implements or uses itself.
  if (item.ref) return candidate.id != item.caller_id;
  return !(candidate.type && is_method_call_form(item));
}

bool alias_brings(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  const FileImports* imports = idx.imports_of(item.caller_file);
  const ImportedFile* file = imports ? idx.find_import(*imports, candidate.file_path) : nullptr;
  return file && idx.brings(*file, item.marks.written_alias);
}

bool reached_in_own_file(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (candidate.file_path != item.caller_file) return false;
  if (item.lang().rust_paths && item.qualified_path) {
    if (const auto reached = rust_path_in_own_file(idx, *item.qualified_path, item.caller_id, candidate)) {
      return *reached;
    }
  }
  if (!candidate.member) return !item.qualified_path || names_caller_file(idx, item, candidate);
  if (!item.qualified_path) return !item.lang().bare_call_skips_members || reaches_nested(idx, item, candidate);
  if (item.marks.own_receiver) return own_receiver_reaches(idx, item, candidate);
  const std::string_view receiver = call_receiver(*item.qualified_path);
  if (is_private_name_call(item.language, *item.qualified_path, receiver)) return true;
  // An object literal's member through the name the literal is bound to.
  if (names_own_literal(idx, item, candidate)) return true;
  // The class's own name (Config.load) reaches its members from anywhere.
  const std::string_view candidate_owner = owner_of(candidate.id, idx.owners).value_or("");
  const std::string_view owner_type = last_type_segment(candidate_owner);
  // So does an object of the class constructed on the spot (JSONProvider().dumps),
  // and a variable the calling function writes to hold an object of the class.
  if (!candidate_owner.empty()) {
    for (const std::string_view cls :
         {receiver, std::string_view(item.marks.constructed_class), std::string_view(item.marks.written_type)}) {
      if (!cls.empty() && (cls == owner_type || inherits_from_own_file(idx, item, cls, candidate))) return true;
    }
  }
  // `this` of a JavaScript or TypeScript class expression that defines no
  // member of the name: extraction wrote the class it extends, whose
  // methods (above) are the ones reached.
  if (item.lang().js_family && !item.marks.written_type.empty() && is_own_receiver(item.language, receiver, {})) {
    return false;
  }
  const std::string_view caller_owner = owner_of(item.caller_id, idx.owners).value_or("");
  return is_own_receiver(item.language, receiver, last_type_segment(caller_owner));
}

bool reaches_own_file_members(const Indexes& idx, const Item& item) {
  if (!item.qualified_path || item.lang().rust_paths || item.marks.own_receiver) return true;
  const std::string_view receiver = call_receiver(*item.qualified_path);
  if (is_private_name_call(item.language, *item.qualified_path, receiver)) return true;
  const std::string_view caller_owner = owner_of(item.caller_id, idx.owners).value_or("");
  if (is_own_receiver(item.language, receiver, last_type_segment(caller_owner))) return true;
  // A class of the file with bases may pass on a method of another class.
  for (const std::string_view cls :
       {receiver, std::string_view(item.marks.constructed_class), std::string_view(item.marks.written_type)}) {
    if (cls.empty()) continue;
    if (idx.bases.by_class.contains(std::string(item.caller_file) + "::" + std::string(cls))) return true;
  }
  return false;
}

bool inherits_from_own_file(const Indexes& idx, const Item& item, std::string_view cls, const SymbolEntry& candidate) {
  // Only a class of the caller's file that the graph lists bases for.
  const std::string class_id = std::string(item.caller_file) + "::" + std::string(cls);
  if (!idx.bases.by_class.contains(class_id)) return false;
  // A method of its own would be the one reached.
  const auto own = idx.qualified.find(std::string(cls) + "." + item.name);
  if (std::any_of(own.begin(), own.end(), [&](const SymbolEntry& e) { return e.file_path == item.caller_file; })) {
    return false;
  }
  const auto inherited = inherited_method(idx.bases, idx.qualified, class_id, item.name);
  return inherited && inherited->id == candidate.id;
}

bool names_caller_file(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  const std::string_view receiver = call_receiver(*item.qualified_path);
  // The calling function's own object (`this.parse()` in an object literal).
  if (item.marks.own_receiver || is_own_receiver(item.language, receiver, {})) return true;
  // A C or C++ object (`test.data()`, `p->close()`) is no namespace or class.
  if (item.lang().c_family && is_method_call_form(item)) return false;
  return holds(idx, item, candidate, last_type_segment(receiver)) || names_own_module(idx, item, receiver);
}

bool holds(const Indexes& idx, const Item& item, const SymbolEntry& candidate, std::string_view holder) {
  if (holder.empty()) return false;
  if (const auto owner = owner_of(candidate.id, idx.owners)) return last_type_segment(*owner) == holder;
  if (item.lang().c_family) {
    // A function defined in a class's body is that class's member, of no
    // namespace around the class.
    if (const auto held = c_member_held_by(idx, candidate, holder)) return *held;
  }
  const CallLanguage::Unowned unowned = item.lang().unowned;
  const bool unrecorded =
      unowned == CallLanguage::Unowned::All || (unowned == CallLanguage::Unowned::Types && candidate.type);
  return unrecorded && has_type_in_file(idx.names, holder, candidate.file_path);
}

bool names_own_module(const Indexes& idx, const Item& item, std::string_view receiver) {
  // CommonJS: the module's own exports object.
  if (names_commonjs_exports(item, receiver)) return true;
  // The file's own package, written out (Java, Kotlin, C#).
  const std::string_view package = package_of(idx, item.caller_file);
  if (!package.empty() && package == receiver) return true;
  // A module that imports itself under the name.
  const auto* imports = idx.imports_of(item.caller_file);
  const ImportedFile* own = imports ? idx.find_import(*imports, item.caller_file) : nullptr;
  return own && idx.brings(*own, receiver);
}

bool constructs(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  const std::string_view path = *item.qualified_path;
  if (is_path_call(path)) return true;
  const std::string_view receiver = call_receiver(path);
  // Outer.Inner(): the class that holds the type.
  if (holds(idx, item, candidate, last_type_segment(receiver))) return true;
  // mod.T(), pkg.sub.T(), or a.b.T() of the package a.b: a module or package.
  const std::string_view package = package_of(idx, candidate.file_path);
  if (!package.empty() && package == receiver) return true;
  const auto* imports = idx.imports_of(item.caller_file);
  const bool imported = imports && std::any_of(imports->begin(), imports->end(), [&](const ImportedFile& file) {
    return idx.brings(file, receiver);
  });
  return imported || !receiver_modules(idx, item).empty();
}

std::string_view written_class(const Indexes& idx, std::string_view written, std::string_view method) {
  const std::vector<std::string_view> members = written_type_members(written);
  if (members.size() <= 1) return written;
  // A union (`Subscriber<T> | Observer<T>`): the one member that is a class
  // of the project with a method of the name; the others are interfaces,
  // aliases or library types, whose objects the call may also reach but
  // which give it no target of its own here.
  const auto found = idx.names.find(method);
  if (found.empty()) return {};
  std::string_view only;
  for (const std::string_view member : members) {
    const bool has_method = std::any_of(found.begin(), found.end(), [&](const SymbolEntry& e) {
      return e.member && last_type_segment(owner_of(e.id, idx.owners).value_or("")) == member;
    });
    if (!has_method) continue;
    if (!only.empty()) return {};
    only = member;
  }
  return only;
}

std::vector<SymbolEntry> typed_candidates(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries) {
  std::vector<SymbolEntry> typed;
  const std::string_view cls = !item.marks.constructed_class.empty() ? std::string_view(item.marks.constructed_class)
                               : item.written_in_union           ? std::string_view()
                                                                 : std::string_view(item.marks.written_type);
  if (cls.empty()) return typed;
  for (const SymbolEntry& e : entries) {
    if (e.member && e.file_path == item.caller_file && reaches(idx, item, e) &&
        last_type_segment(owner_of(e.id, idx.owners).value_or("")) == cls) {
      typed.push_back(e);
    }
  }
  return typed;
}

}  // namespace ostrel::indexer
