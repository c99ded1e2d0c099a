#include "indexer/base_calls.h"

#include <algorithm>
#include <set>

#include "indexer/writer.h"

namespace ostrel::indexer {

namespace {

// The written receiver of a call through the base in `language`.
bool is_base_receiver(Language language, std::string_view receiver) {
  switch (language) {
    case Language::Python: return receiver.starts_with("super(") && receiver.ends_with(')');
    case Language::Java:
    case Language::Kotlin:
    case Language::JavaScript:
    case Language::TypeScript: return receiver == "super";
    case Language::CSharp: return receiver == "base";
    case Language::Php: return receiver == "parent";
    default: return false;
  }
}

// Levels of bases climbed from the caller's class.
constexpr int kMaxBaseDepth = 8;

// The `Base.name` methods one base contributes; `caller_file` is the file
// of the class that names the base.
std::vector<const SymbolEntry*> methods_of(const BaseRef& base, const SymbolIndex& qualified,
                                           std::string_view caller_file, std::string_view name) {
  std::vector<const SymbolEntry*> found;
  const auto entries = qualified.find(base.name + "." + std::string(name));
  const auto in_file = [&](std::string_view file) {
    for (const auto& entry : entries) {
      if (entry.file_path == file) found.push_back(&entry);
    }
  };
  if (base.file) {
    in_file(*base.file);
  } else if (!base.dotted) {  // one written through a module is that module's, out of the graph
    in_file(caller_file);
    // Else the graph's one class of the name: its methods lie in one file
    // (several when it overloads the name).
    const bool one_file = std::all_of(entries.begin(), entries.end(), [&](const SymbolEntry& entry) {
      return entry.file_path == entries.front().file_path.view();
    });
    if (found.empty() && !entries.empty() && one_file) in_file(entries.front().file_path);
  }
  return found;
}

// The node id of a base's class when the graph lists bases for it: in its
// resolved file, else in the file naming it, else the only one by name.
std::optional<std::string> class_of(const BaseTable& bases, const BaseRef& base, std::string_view naming_file) {
  const auto listed = [&](std::string id) {
    return bases.by_class.contains(id) ? std::optional(std::move(id)) : std::nullopt;
  };
  if (base.id) return listed(*base.id);
  if (base.dotted) return std::nullopt;
  if (auto same_file = listed(std::string(naming_file) + "::" + base.name)) return same_file;
  auto named = bases.classes_by_name.find(base.name);
  if (named == bases.classes_by_name.end() || named->second.size() != 1) return std::nullopt;
  return named->second.front();
}

// Depth-first search of the bases of `class_id` for the method; empty when
// no base up to the depth bound has it. `seen` stops cycles.
std::vector<const SymbolEntry*> inherited(const BaseTable& bases, const SymbolIndex& qualified,
                                          const std::string& class_id, std::string_view name, int depth,
                                          std::set<std::string>& seen) {
  auto listed = bases.by_class.find(class_id);
  if (depth >= kMaxBaseDepth || listed == bases.by_class.end() || !seen.insert(class_id).second) return {};
  const std::string_view file = caller_file_of(class_id);
  for (const auto& base : listed->second) {
    auto found = methods_of(base, qualified, file, name);
    if (found.empty()) {
      if (auto next = class_of(bases, base, file)) found = inherited(bases, qualified, *next, name, depth + 1, seen);
    }
    if (!found.empty()) return found;
  }
  return {};
}

std::string joined_names(const std::vector<BaseRef>& bases) {
  std::string names;
  for (const auto& base : bases) names += (names.empty() ? "" : ", ") + base.name;
  return names;
}

}  // namespace

bool is_base_call(Language language, std::string_view qualified_path, std::string_view name) {
  if (qualified_path.size() <= name.size() + 1 || !qualified_path.ends_with(name)) return false;
  const std::string_view head = qualified_path.substr(0, qualified_path.size() - name.size());
  if (!head.ends_with('.')) return false;
  return is_base_receiver(language, head.substr(0, head.size() - 1));
}

std::string class_id_of(const BaseTable& bases, std::string_view owner, std::string_view caller_file) {
  // The class's node carries its plain name, or its qualified name where
  // another symbol of the file has the plain one.
  std::string class_id = std::string(caller_file) + "::" + qualified_key(std::string(owner));
  if (!bases.by_class.contains(class_id)) class_id = std::string(caller_file) + "::" + base_name_of(owner);
  return class_id;
}

BaseMatch find_base_method(const BaseTable& bases, const SymbolIndex& qualified, const OwnerTable& owners,
                           std::string_view caller_id, std::string_view caller_file, std::string_view name) {
  const auto owner = owner_of(caller_id, owners);
  if (!owner) return {std::nullopt, "the caller belongs to no class"};
  const std::string class_name = base_name_of(*owner);
  const std::string class_id = class_id_of(bases, *owner, caller_file);
  auto listed = bases.by_class.find(class_id);
  if (listed == bases.by_class.end() || listed->second.empty()) {
    return {std::nullopt, "no base class of " + class_name + " in the graph"};
  }
  std::set<std::string> seen;
  const auto found = inherited(bases, qualified, class_id, name, 0, seen);
  if (found.empty()) {
    return {std::nullopt, "no method " + std::string(name) + " in base " + joined_names(listed->second)};
  }
  if (found.size() > 1) {
    return {std::nullopt, std::to_string(found.size()) + " methods " + std::string(name) + " in one base of " +
                              class_name};
  }
  if (found.front()->id == caller_id) {
    return {std::nullopt, "base method " + std::string(found.front()->id) + " shares the caller's node"};
  }
  return {*found.front(), {}};
}

const SymbolEntry* only_class_in_file(const Indexes& idx, std::string_view name, std::string_view file) {
  const SymbolEntry* only = nullptr;
  for (const SymbolEntry& entry : idx.names.find(name)) {
    if (!entry.type || entry.file_path != file) continue;
    if (only) return nullptr;
    only = &entry;
  }
  return only;
}

std::string_view class_name_of(std::string_view class_id) {
  std::string_view key = caller_symbol_of(class_id);
  const size_t mark = key.rfind('#');
  if (mark != std::string_view::npos && mark + 1 < key.size() &&
      key.find_first_not_of("0123456789", mark + 1) == std::string_view::npos) {
    key = key.substr(0, mark);
  }
  const size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

std::optional<SymbolEntry> inherited_method(const BaseTable& bases, const SymbolIndex& qualified,
                                            const std::string& class_id, std::string_view name) {
  const auto found = inherited_methods(bases, qualified, class_id, name);
  if (found.size() != 1) return std::nullopt;
  return *found.front();
}

std::vector<const SymbolEntry*> inherited_methods(const BaseTable& bases, const SymbolIndex& qualified,
                                                  const std::string& class_id, std::string_view name) {
  std::set<std::string> seen;
  return inherited(bases, qualified, class_id, name, 0, seen);
}

}  // namespace ostrel::indexer
