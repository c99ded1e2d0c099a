#include "indexer/jvm_calls.h"

#include <string>

#include "util/text.h"

namespace ostrel::indexer {

std::string_view package_of(const Indexes& idx, std::string_view file) {
  const FileScope* scope = idx.scopes.scope_of(std::string(file));
  if (!scope || !(scope->own.starts_with("jvm:") || scope->own.starts_with("cs:"))) return {};
  return text::after_last(scope->own, ':');
}

}  // namespace ostrel::indexer
