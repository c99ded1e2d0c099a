/*
 * Decides what a bare call can reach by walking a table from each function's id to its holder's,
 * combined with the language's rules.
 */
#include "indexer/bare_calls.h"

namespace ostrel::indexer {

bool reaches_nested(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (candidate.file_path != item.caller_file) return false;
  const auto holder = idx.enclosing_functions.find(candidate.id);
  if (holder == idx.enclosing_functions.end()) return false;
  // Up from the caller through the functions that hold it.
  std::string_view at = item.caller_id;
  // With helper held by outer, a call in outer matches at depth 0, one in a function directly
  // inside outer at depth 1.
  for (int depth = 0; depth < kHoldersSearched; ++depth) {
    if (at == holder->second) return true;
    const auto up = idx.enclosing_functions.find(at);
    if (up == idx.enclosing_functions.end()) return false;
    at = up->second;
  }
  return false;
}

bool bare_call_skips(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  return item.lang().bare_call_skips_members && (candidate.member || idx.trait_functions.contains(candidate.id));
}

bool shadows(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  // A qualified path rules out shadowing before the holders are walked.
  return !item.qualified_path && item.lang().nested_functions_are_local && reaches_nested(idx, item, candidate);
}

}  // namespace ostrel::indexer
