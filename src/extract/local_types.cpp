#include "extract/local_types.h"

#include <algorithm>
#include <cctype>

namespace ostrel {

void LocalTypes::typed(std::string_view name, std::string_view cls) {
  if (cls.empty()) return unknown(name);
  Binding& binding = bound_[std::string(name)];
  if (binding.cls.empty()) {
    binding.cls = std::string(cls);
  } else if (binding.cls != cls) {
    binding.unknown = true;
  }
}

void LocalTypes::declared(std::string_view name) { bound_.try_emplace(std::string(name)); }

void LocalTypes::unknown(std::string_view name) { bound_[std::string(name)].unknown = true; }

std::optional<std::string> LocalTypes::find(std::string_view name) const {
  const auto it = bound_.find(name);
  if (it == bound_.end()) return std::nullopt;
  return it->second.unknown ? std::string() : it->second.cls;
}

void FunctionScopes::add(int scope, int parent, TSNode node) { scopes_[scope] = Scope{parent, node, std::nullopt}; }

std::string FunctionScopes::written_type(int scope, std::string_view name) {
  // Scopes only ever point to scopes opened before them, so the walk up ends.
  for (auto it = scopes_.find(scope); it != scopes_.end(); it = scopes_.find(it->second.parent)) {
    Scope& at = it->second;
    if (!at.types) at.types = scan_(at.node);
    if (auto found = at.types->find(name)) return std::move(*found);
  }
  return {};
}

std::string_view class_of_written_type(std::string_view written) {
  const size_t dot = written.rfind('.');
  if (dot != std::string_view::npos) written.remove_prefix(dot + 1);
  const bool identifier = !written.empty() && !std::isdigit(static_cast<unsigned char>(written.front())) &&
                          std::all_of(written.begin(), written.end(), [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
                                   static_cast<unsigned char>(c) >= 0x80;
                          });
  return identifier ? written : std::string_view{};
}

}  // namespace ostrel
