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

std::optional<OverloadFit> fit_beside_class(const Item& item, std::span<const SymbolEntry> entries, size_t at) {
  const SymbolEntry& candidate = entries[at];
  if (item.ref || item.qualified_path || !item.lang().functions_named_like_classes) return std::nullopt;
  if (candidate.member || candidate.type || !candidate.counts_arguments()) return std::nullopt;
  const bool class_beside = std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
    return e.type && language_family_of(e.file_path) == item.family;
  });
  if (!class_beside) return std::nullopt;
  const std::optional<uint32_t> arguments = item.marks.arguments;
  if (arguments && !candidate.takes(*arguments)) return OverloadFit::Unfit;
  return candidate.id == item.caller_id ? std::optional(OverloadFit::Unsure) : std::nullopt;
}

}  // namespace ostrel::indexer
