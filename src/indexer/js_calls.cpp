#include "indexer/js_calls.h"

#include <algorithm>
#include <set>
#include <vector>

#include "extract/local_types.h"
#include "indexer/bare_calls.h"
#include "indexer/base_calls.h"
#include "indexer/call_receivers.h"

namespace ostrel::indexer {

bool is_private_name_call(Language language, std::string_view qualified_path, std::string_view receiver) {
  if (!call_language(language).js_family) return false;
  return qualified_path.size() > receiver.size() + 1 && qualified_path[receiver.size() + 1] == '#';
}

bool private_name_differs(const Item& item, const SymbolEntry& candidate) {
  if (item.ref || !item.lang().js_family) return false;
  const bool private_call = item.qualified_path && is_private_name_call(item.language, *item.qualified_path,
                                                                       call_receiver(*item.qualified_path));
  return private_call != candidate.private_name;
}

std::string_view assigned_object_of(const SymbolEntry& candidate) {
  // Such a node is a function named by the whole assigned text, which its
  // id keeps (a second node of the name with "#n" after it); a method's id
  // may carry its class's name instead.
  if (candidate.member) return {};
  const std::string_view name = before_first(caller_symbol_of(candidate.id), "#");
  const size_t dot = name.rfind('.');
  // Anonymous functions nested in one (`res.links/<anon:map#0>`) are no
  // assignment of their own.
  if (dot == std::string_view::npos || dot == 0 || name.find_first_of("/<") != std::string_view::npos) return {};
  return call_language(language_from_path(candidate.file_path)).js_family ? name.substr(0, dot) : std::string_view();
}

bool sees_assigned_object(const Indexes& idx, const Item& item, const SymbolEntry& candidate,
                          std::string_view object) {
  // An object a function's variable holds is seen only inside that function.
  if (candidate.local_function) return reaches_nested(idx, item, candidate);
  if (candidate.file_path == item.caller_file) return true;
  const FileImports* imports = idx.imports_of(item.caller_file);
  const ImportedFile* file = imports ? idx.find_import(*imports, candidate.file_path) : nullptr;
  return file && idx.brings(*file, before_first(object, "."));
}

bool bare_call_misses_method(const Item& item, const SymbolEntry& candidate) {
  return candidate.member && !item.qualified_path && item.lang().js_family;
}

bool names_other_module_object(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (!idx.module_objects || !item.qualified_path || !item.lang().js_family || !candidate.member) return false;
  const std::string_view receiver = call_receiver(*item.qualified_path);
  const size_t dot = receiver.rfind('.');
  const std::string_view value = dot == std::string_view::npos ? receiver : receiver.substr(dot + 1);
  if (value.empty() || is_own_receiver(item.language, value, {})) return false;
  const auto object =
      idx.module_objects->find(std::string(candidate.file_path.view()) + "::" + std::string(value));
  if (object == idx.module_objects->end()) return false;
  const std::string_view owner = last_type_segment(owner_of(candidate.id, idx.owners).value_or(""));
  return owner != class_of_written_type(object->second);
}

bool misses_literal_member(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (!idx.literal_bindings || !item.qualified_path || item.ref) return false;
  const auto bound = idx.literal_bindings->find(candidate.id.view());
  if (bound == idx.literal_bindings->end()) return false;
  const std::string_view literal = bound->second;
  const std::string_view receiver = call_receiver(*item.qualified_path);
  if (receiver == literal || (receiver.ends_with(literal) && receiver.size() > literal.size() &&
                              receiver[receiver.size() - literal.size() - 1] == '.')) {
    return false;
  }
  if (!is_own_receiver(item.language, receiver, {}) || candidate.file_path != item.caller_file) return true;
  // `this` in a method of the literal, or in a function nested in one.
  std::string_view at = item.caller_id;
  for (size_t level = 0; level < kMaxEnclosingScopes; ++level) {
    const auto caller = idx.literal_bindings->find(at);
    if (caller != idx.literal_bindings->end()) return caller->second != literal;
    const auto up = idx.enclosing_functions.find(at);
    if (up == idx.enclosing_functions.end()) return true;
    at = up->second;
  }
  return true;
}

bool names_own_literal(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (!idx.literal_bindings || !item.qualified_path || candidate.file_path != item.caller_file) return false;
  const auto bound = idx.literal_bindings->find(candidate.id.view());
  return bound != idx.literal_bindings->end() && call_receiver(*item.qualified_path) == bound->second;
}

bool names_commonjs_exports(const Item& item, std::string_view receiver) {
  return item.lang().js_family && (receiver == "exports" || receiver == "module.exports");
}

namespace {

// Levels of ancestors climbed from the caller's class.
constexpr int kMaxAncestors = 8;

// The class a class expression extends, by its written name, and how
// surely: the one class of the name in the caller's file (the file's
// tier), else the one class of the name in the one file whose import
// brings the name (the import tier). Null where neither holds.
std::pair<const SymbolEntry*, float> extended_class(const Indexes& idx, const Item& item, std::string_view name) {
  if (const SymbolEntry* own = only_class_in_file(idx, name, item.caller_file)) return {own, confidence::kSameFile};
  const FileImports* imports = idx.imports_of(item.caller_file);
  if (!imports) return {};
  const SymbolEntry* imported = nullptr;
  for (const ImportedFile& file : *imports) {
    if (!idx.reexports(item.caller_file, file, name)) continue;
    if (imported) return {};  // brought from two files
    imported = only_class_in_file(idx, name, idx.path_of(file));
    if (!imported) return {};
  }
  return {imported, confidence::kImportByName};
}

// The methods named `name` that the class `class_name` of `file` defines
// itself; a `#name` member is another name.
std::vector<const SymbolEntry*> own_methods(const Indexes& idx, std::string_view class_name, std::string_view file,
                                            std::string_view name) {
  std::vector<const SymbolEntry*> found;
  for (const SymbolEntry& entry : idx.qualified.find(std::string(class_name) + "." + std::string(name))) {
    if (entry.file_path == file && !entry.private_name) found.push_back(&entry);
  }
  return found;
}

// What the climb from a class found: the nearest ancestor's methods of the
// name and the weakest extends edge on the way to them, or why no method
// is known (`stopped`), or that a base the graph does not place came first
// (`unplaced`: a class of the project the graph records no node for, such
// as an abstract one, whose members are the file's).
struct Climb {
  std::vector<const SymbolEntry*> found;
  float weakest = 1.0f;
  std::string stopped;
  bool unplaced = false;
};

// Whether the file at `path` imports `name` from a package.
bool imports_from_package(const Indexes& idx, std::string_view path, std::string_view name) {
  const auto listed = idx.js_package_imports.find(path);
  return listed != idx.js_package_imports.end() &&
         std::find(listed->second.begin(), listed->second.end(), name) != listed->second.end();
}

// Up the extends edges of `class_id` (an implemented interface passes on
// no method); `seen` keeps a cycle from being climbed twice.
void climb(const Indexes& idx, std::string_view name, const std::string& class_id, int depth,
           std::set<std::string>& seen, Climb& out) {
  const auto listed = idx.bases.by_class.find(class_id);
  if (listed == idx.bases.by_class.end() || !seen.insert(class_id).second) return;
  if (depth >= kMaxAncestors) {
    out.stopped = "the climb for " + std::string(name) + " stopped after " + std::to_string(kMaxAncestors) +
                  " ancestors";
    return;
  }
  for (const BaseRef& base : listed->second) {
    if (base.implemented) continue;
    if (!base.file && imports_from_package(idx, caller_file_of(class_id), base.name)) {
      out.stopped = "inherits from " + base.name + ", a package's class, which may define " + std::string(name);
      return;
    }
    if (!base.file || !base.id || base.confidence < confidence::kReexportChain) {
      out.unplaced = true;
      return;
    }
    out.found = own_methods(idx, base.name, *base.file, name);
    if (out.found.empty()) climb(idx, name, *base.id, depth + 1, seen, out);
    if (!out.found.empty()) {
      out.weakest = std::min(out.weakest, base.confidence);
      return;
    }
    if (!out.stopped.empty() || out.unplaced) return;
  }
}

// The climb for a call through `this` or `super` from the class it is
// made in, starting at what the call's class is; `found_by` is how surely
// that class was found. Nothing where the general rules decide.
std::optional<Climb> climb_from_caller(const Indexes& idx, const Item& item, bool through_super, float& found_by) {
  std::set<std::string> seen;
  Climb out;
  // `this` of a class expression: extraction wrote the class it extends
  // where the expression defines no member of the name.
  if (!item.marks.written_type.empty()) {
    const auto [start, surely] = extended_class(idx, item, item.marks.written_type);
    if (!start && imports_from_package(idx, item.caller_file, item.marks.written_type)) {
      out.stopped = "extends " + item.marks.written_type + ", a package's class, which may define " + item.name;
      return out;
    }
    if (!start) return std::nullopt;
    found_by = surely;
    out.found = own_methods(idx, item.marks.written_type, start->file_path, item.name);
    if (out.found.empty()) climb(idx, item.name, std::string(start->id.view()), 0, seen, out);
    return out;
  }
  // A method of a class declaration, directly in its body: a function
  // nested in a method (an object literal's method there) has a `this`
  // of its own.
  const auto owner = owner_of(item.caller_id, idx.owners);
  if (!owner || idx.enclosing_functions.contains(item.caller_id)) return std::nullopt;
  const std::string class_id = class_id_of(idx.bases, *owner, item.caller_file);
  if (!idx.bases.by_class.contains(class_id)) return std::nullopt;
  // The class's own member is the one `this` reaches.
  if (!through_super && !own_methods(idx, *owner, item.caller_file, item.name).empty()) return std::nullopt;
  climb(idx, item.name, class_id, 0, seen, out);
  return out;
}

}  // namespace

JsInherited js_inherited_call(const Indexes& idx, const Item& item) {
  if (item.ref || !item.qualified_path || !item.lang().js_family) return {};
  const std::string_view path = *item.qualified_path;
  const std::string_view receiver = call_receiver(path);
  // `this.m()` and `super.m()` only: `this.a.m()` calls a field's method,
  // `this.#m()` a member of the caller's own class.
  if (path.size() != receiver.size() + 1 + item.name.size()) return {};
  const bool through_super = receiver == "super";
  if (!through_super && receiver != "this") return {};
  float found_by = confidence::kSameFile;
  const std::optional<Climb> climbed = climb_from_caller(idx, item, through_super, found_by);
  if (!climbed || climbed->unplaced) return {};
  if (climbed->found.empty()) return {nullptr, 0, climbed->stopped};
  if (climbed->found.size() > 1) {
    return {nullptr, 0,
            std::to_string(climbed->found.size()) + " methods " + item.name + " in the nearest ancestor defining it"};
  }
  const SymbolEntry& target = *climbed->found.front();
  if (target.private_member) {
    return {nullptr, 0, "the nearest ancestor's " + std::string(target.id) + " is private to its class"};
  }
  if (target.id == item.caller_id || other_family(item, target)) return {};
  float score = std::min(found_by, climbed->weakest);
  if (target.file_path != item.caller_file) score = std::min(score, confidence::kImportByName);
  return {&target, score, {}};
}

}  // namespace ostrel::indexer
