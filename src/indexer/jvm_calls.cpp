#include "indexer/jvm_calls.h"

#include <algorithm>
#include <string>

#include "util/text.h"

namespace ostrel::indexer {

std::string_view package_of(const Indexes& idx, std::string_view file) {
  const FileScope* scope = idx.scopes.scope_of(std::string(file));
  if (!scope || !(scope->own.starts_with("jvm:") || scope->own.starts_with("cs:"))) return {};
  return text::after_last(scope->own, ':');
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
  return std::any_of(members.begin(), members.end(), from_library) ? OverloadFit::Unsure : fit;
}

}  // namespace ostrel::indexer
