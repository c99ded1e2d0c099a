#include "indexer/js_calls.h"

#include "extract/local_types.h"
#include "indexer/bare_calls.h"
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

bool names_commonjs_exports(const Item& item, std::string_view receiver) {
  return item.lang().js_family && (receiver == "exports" || receiver == "module.exports");
}

}  // namespace ostrel::indexer
