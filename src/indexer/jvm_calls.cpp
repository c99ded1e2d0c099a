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

std::optional<OverloadFit> fit_beside_class(const Item& item, std::span<const SymbolEntry> entries, size_t at) {
  const SymbolEntry& candidate = entries[at];
  if (item.ref || item.qualified_path || !item.lang().functions_named_like_classes) return std::nullopt;
  if (candidate.member || candidate.type || !candidate.counts_arguments()) return std::nullopt;
  const bool class_beside = std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
    return e.type && language_family(e.language) == item.family;
  });
  if (!class_beside) return std::nullopt;
  const std::optional<uint32_t> arguments = item.marks.arguments;
  if (arguments && !candidate.takes(*arguments)) return OverloadFit::Unfit;
  return candidate.id == item.caller_id ? std::optional(OverloadFit::Unsure) : std::nullopt;
}

}  // namespace ostrel::indexer
