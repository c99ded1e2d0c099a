#include "indexer/module_calls.h"

#include <algorithm>
#include <array>
#include <string>

#include "extract/local_types.h"
#include "indexer/call_receivers.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

// A package's or directory's own file stem, which stands for its directory.
bool is_package_stem(std::string_view stem) { return stem == "__init__" || stem == "index" || stem == "mod"; }

// The file name's stem: the name without its last extension (a name whose
// only '.' is its first character is its own stem).
std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
}

// The module path a file stands for: its path without the extension, or
// for a package's own file (__init__, index, mod) its directory.
std::string_view module_path_of(std::string_view file_path) {
  const std::string_view name = text::after_last(file_path, '/');
  const std::string_view dir = file_path.substr(0, file_path.size() - name.size());
  const std::string_view stem = file_stem(name);
  if (!is_package_stem(stem)) return file_path.substr(0, dir.size() + stem.size());
  return dir.empty() ? dir : dir.substr(0, dir.size() - 1);
}

// Whether the file is the module `segments` name: its module path ends
// with them, one path component each (src/pkg/sub.py is pkg.sub).
bool is_module_at(std::string_view file_path, std::span<const std::string_view> segments) {
  std::string_view path = module_path_of(file_path);
  for (size_t i = segments.size(); i-- > 0;) {
    const std::string_view last = text::after_last(path, '/');
    if (last != segments[i]) return false;
    path.remove_suffix(last.size());
    if (path.empty()) return i == 0;
    path.remove_suffix(1);
  }
  return true;
}

// The segments of a qualifier written as a dotted or "::" path of names
// (`pkg.sub`, `crate::util`); empty when a part is not a name (a call's
// result `f()`, an item `a[0]`) or the two separators mix.
std::vector<std::string_view> name_path(std::string_view qualifier) {
  const bool colons = qualifier.find("::") != std::string_view::npos;
  if (colons && qualifier.find('.') != std::string_view::npos) return {};
  std::vector<std::string_view> segments = split_on(qualifier, colons ? "::" : ".");
  const bool names = std::all_of(segments.begin(), segments.end(),
                                 [](std::string_view s) { return text::is_word_text(s, "_$"); });
  return names ? segments : std::vector<std::string_view>();
}

}  // namespace

namespace {

std::vector<std::string_view> find_receiver_modules(const Indexes& idx, const Item& item) {
  std::vector<std::string_view> modules;
  if (!item.qualified_path) return modules;
  const std::vector<std::string_view> segments = name_path(call_receiver(*item.qualified_path));
  const auto* imports = idx.imports_of(item.caller_file);
  if (!imports || segments.empty()) return modules;
  for (const ImportedFile& file : *imports) {
    // A name an import brings only inside a function's body is no name of
    // the module's other functions.
    if (!idx.reexports(item.caller_file, file, segments.front())) continue;
    if (const auto module = module_file(idx, idx.path_of(file), segments)) modules.push_back(*module);
  }
  return modules;
}

}  // namespace

const std::vector<std::string_view>& receiver_modules(const Indexes& idx, const Item& item) {
  if (!item.modules_of_receiver) item.modules_of_receiver = find_receiver_modules(idx, item);
  return *item.modules_of_receiver;
}

namespace {

// The file that defines the class `cls` for the module at `module`: the
// module itself, or the one file it imports the class from by name.
std::optional<std::string_view> class_file_for(const Indexes& idx, std::string_view module, std::string_view cls) {
  if (has_type_in_file(idx.names, cls, module)) return module;
  const FileImports* imports = idx.imports_of(module);
  if (!imports) return std::nullopt;
  std::optional<std::string_view> found;
  for (const ImportedFile& file : *imports) {
    const std::string_view path = idx.path_of(file);
    if (!idx.brings(file, cls) || !has_type_in_file(idx.names, cls, path)) continue;
    if (found && *found != path) return std::nullopt;
    found = path;
  }
  return found;
}

}  // namespace

std::optional<ObjectClass> imported_object_class(const Indexes& idx, const Item& item, std::string_view receiver) {
  if (!idx.module_objects || !item.lang().imports_bind_objects) return std::nullopt;
  const FileImports* imports = idx.imports_of(item.caller_file);
  if (!imports) return std::nullopt;
  std::optional<ObjectClass> found;
  for (const ImportedFile& file : *imports) {
    if (!idx.reexports(item.caller_file, file, receiver)) continue;
    const std::string_view module = idx.path_of(file);
    // `from m import ctx as c`: the module's own name for it.
    const std::string_view name = idx.alias_target(item.caller_file, module, receiver).value_or(receiver);
    const auto object = idx.module_objects->find(std::string(module) + "::" + std::string(name));
    if (object == idx.module_objects->end()) continue;
    const std::string_view cls = class_of_written_type(object->second);
    const auto cls_file = cls.empty() ? std::nullopt : class_file_for(idx, module, cls);
    if (!cls_file) continue;
    if (found && (found->name != cls || found->file != *cls_file)) return std::nullopt;
    found = ObjectClass{cls, *cls_file};
  }
  return found;
}

bool receiver_names(const Item& item, const Indexes& idx, std::string_view receiver,
                    const std::optional<ObjectClass>& object, const SymbolEntry& candidate) {
  if (!item.lang().imports_bind_objects) return true;
  const std::array<std::string_view, 1> segments{receiver};
  if (is_module_at(candidate.file_path, segments)) return true;
  // `import m.utils as mu`: mu is the module m.utils.
  if (const auto module = idx.alias_target(item.caller_file, candidate.file_path, receiver);
      module && is_module_at(candidate.file_path, split_on(*module, "."))) {
    return true;
  }
  const auto owner = owner_of(candidate.id, idx.owners);
  // An object the module makes: a method of its class.
  if (owner && candidate.member && object && object->file == candidate.file_path &&
      text::after_last(*owner, '.') == object->name) {
    return true;
  }
  if (owner) return text::after_last(*owner, '.') == receiver;
  // A class nested in the receiver's class (`Ping.GetBodyError()`), which
  // extraction files under no owner.
  return candidate.type && item.lang().unowned != CallLanguage::Unowned::None &&
         has_type_in_file(idx.names, receiver, candidate.file_path);
}

namespace {

// The Python package file (`pkg/__init__.py`) of the package around the
// imported module that the first segment names: `import pkg.sub` binds
// pkg, whose own file the import's edge (to pkg/sub.py) does not name.
std::optional<std::string_view> enclosing_package(const Indexes& idx, std::string_view imported,
                                                  std::span<const std::string_view> segments) {
  if (!imported.ends_with(".py") || segments.empty()) return std::nullopt;
  std::string_view dir = imported;
  for (size_t slash; (slash = dir.rfind('/')) != std::string_view::npos;) {
    dir = dir.substr(0, slash);
    const std::string package = std::string(dir) + "/__init__.py";
    if (package == imported || !is_module_at(package, segments.first(1))) continue;
    // A file the indexes know: one with symbols or imported, or one that
    // imports (a package's file may only re-export).
    if (const auto number = idx.files.find(package)) return idx.files.text(*number);
    if (const auto importer = idx.imports.find(package); importer != idx.imports.end()) return importer->first;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> module_file(const Indexes& idx, std::string_view imported,
                                            std::span<const std::string_view> segments) {
  // The imported file is the module of the segments' first `known`.
  size_t known = segments.size();
  while (known > 0 && !is_module_at(imported, segments.first(known))) --known;
  if (known == segments.size()) return imported;
  if (known == 0) {
    const auto package = enclosing_package(idx, imported, segments);
    return package ? module_file(idx, *package, segments) : std::nullopt;
  }
  const std::string_view name = text::after_last(imported, '/');
  if (!is_package_stem(file_stem(name))) return std::nullopt;
  // A submodule of the package: its own file or its package's, beside the
  // package's file and with its extension.
  std::string base(imported.substr(0, imported.size() - name.size()));
  for (const std::string_view segment : segments.subspan(known)) (base += segment) += '/';
  base.pop_back();
  const std::string extension(name.substr(file_stem(name).size()));
  for (const std::string& path : {base + extension, base + '/' + std::string(name)}) {
    if (const auto number = idx.files.find(path)) return idx.files.text(*number);
  }
  return std::nullopt;
}

}  // namespace ostrel::indexer
