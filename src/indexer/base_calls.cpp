#include "indexer/base_calls.h"

#include "indexer/candidates.h"

namespace ostrel::builder {

namespace {

constexpr std::string_view kUnresolved = "unresolved:";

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

// `ns.Base<T>` and `ns::Base` name Base.
std::string base_name_of(std::string_view written) {
  written = written.substr(0, written.find('<'));
  const size_t cut = written.find_last_of(".:");
  return std::string(cut == std::string_view::npos ? written : written.substr(cut + 1));
}

// A stored edge target as a base: "unresolved:Name", or a node id
// "path::Name" whose file is known.
BaseRef base_of(std::string_view to_id) {
  if (to_id.starts_with(kUnresolved)) return BaseRef{base_name_of(unresolved_name(to_id)), std::nullopt};
  return BaseRef{base_name_of(caller_symbol_of(to_id)), std::string(caller_file_of(to_id))};
}

// The `Base.name` methods one base contributes.
std::vector<const SymbolEntry*> methods_of(const BaseRef& base, const SymbolIndex& qualified,
                                           std::string_view caller_file, std::string_view name) {
  std::vector<const SymbolEntry*> found;
  auto it = qualified.find(base.name + "." + std::string(name));
  if (it == qualified.end()) return found;
  const auto in_file = [&](std::string_view file) {
    for (const auto& entry : it->second) {
      if (entry.file_path == file) found.push_back(&entry);
    }
  };
  if (base.file) {
    in_file(*base.file);
  } else {
    in_file(caller_file);
    if (found.empty() && it->second.size() == 1) found.push_back(&it->second.front());
  }
  return found;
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

BaseTable read_bases(sqlite::Connection& conn) {
  BaseTable bases;
  auto stmt = conn.prepare(
      "SELECT from_id, to_id FROM graph_edges WHERE edge_type IN ('extends', 'implements') ORDER BY rowid");
  if (!stmt) return bases;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto from = row.get<std::string>(0);
    auto to = row.get<std::string>(1);
    if (!from || !to) return;
    BaseRef base = base_of(*to);
    if (!base.name.empty()) bases[*from].push_back(std::move(base));
  });
  // A read that broke off is no input rather than a part taken for the whole.
  if (!walked) bases.clear();
  return bases;
}

BaseMatch find_base_method(const BaseTable& bases, const SymbolIndex& qualified, const OwnerTable& owners,
                           std::string_view caller_id, std::string_view caller_file, std::string_view name) {
  const auto owner = owner_of(caller_id, owners);
  if (!owner) return {std::nullopt, "the caller belongs to no class"};
  const std::string class_name = base_name_of(*owner);
  auto listed = bases.find(std::string(caller_file) + "::" + class_name);
  if (listed == bases.end() || listed->second.empty()) {
    return {std::nullopt, "no base class of " + class_name + " in the graph"};
  }
  // Bases in the order the class lists them: the first with the method is
  // the one the language's lookup reaches first (a C# base class comes
  // before the interfaces, Python's lookup takes the first base first).
  std::vector<const SymbolEntry*> found;
  for (const auto& base : listed->second) {
    found = methods_of(base, qualified, caller_file, name);
    if (!found.empty()) break;
  }
  if (found.empty()) {
    return {std::nullopt, "no method " + std::string(name) + " in base " + joined_names(listed->second)};
  }
  if (found.size() > 1) {
    return {std::nullopt, std::to_string(found.size()) + " methods " + std::string(name) + " in one base of " +
                              class_name};
  }
  if (found.front()->id == caller_id) {
    return {std::nullopt, "base method " + found.front()->id + " shares the caller's node"};
  }
  return {*found.front(), {}};
}

}  // namespace ostrel::builder
