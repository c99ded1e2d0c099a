#include "resolve/scope_index.h"

namespace ostrel {

// ---- Building the file scopes ------------------------------------------------

// Not built yet: no file gets a scope.
ScopeIndex ScopeIndex::build(const fs::path&, const std::vector<std::string>&) { return {}; }

std::optional<std::string> main_scope_of(std::string_view) { return std::nullopt; }

const FileScope* ScopeIndex::scope_of(const std::string& file_path) const {
  auto it = files_.find(file_path);
  return it == files_.end() ? nullptr : &it->second;
}

// ---- Members: registration and lookup ------------------------------------------

// Not built yet: symbols are not registered and lookups find nothing.
void ScopeIndex::add_member(const std::string&, const std::string&, const std::string&,
                            const std::optional<std::string>&, const std::string&) {}

std::optional<std::string> ScopeIndex::lookup_member(const std::string&, const std::string&) const {
  return std::nullopt;
}

}  // namespace ostrel
