#include "indexer/php_calls.h"

#include "util/text.h"

namespace ostrel::indexer {

namespace {

// The fully qualified name a `use` of the PHP file `file` binds to
// `name`, among those no import edge places; none when it binds none.
const std::string* php_use(const Indexes& idx, std::string_view file, std::string_view name) {
  const auto uses = idx.php_uses.find(file);
  if (uses == idx.php_uses.end()) return nullptr;
  const auto used = uses->second.find(name);
  return used == uses->second.end() ? nullptr : &used->second;
}

}  // namespace

PhpClass php_class(const Indexes& idx, const Item& item) {
  if (!item.ref || !item.lang().backslash_namespaces || item.qualified_path) return {};
  const std::string_view written = item.php_written.empty() ? std::string_view(item.name) : item.php_written;
  std::string qualified;
  if (written.starts_with('\\')) {
    qualified = written.substr(1);
  } else {
    // A name's first segment may be one a `use` brings (`Models\User`
    // after `use App\Models;`).
    const std::string_view head = before_first(written, "\\");
    if (const std::string* used = php_use(idx, item.caller_file, head)) {
      qualified = *used + std::string(written.substr(head.size()));
    } else if (head.size() < written.size()) {
      // Qualified relative to the caller's own namespace.
      const FileScope* own = idx.scopes.scope_of(std::string(item.caller_file));
      if (!own || !own->own.starts_with(php_scope_key(""))) return {};
      const std::string_view ns = std::string_view(own->own).substr(php_scope_key("").size());
      qualified = ns.empty() ? std::string(written) : std::string(ns) + "\\" + std::string(written);
    } else {
      return {};
    }
  }
  const size_t sep = qualified.rfind('\\');
  const std::string_view ns = sep == std::string::npos ? std::string_view() : std::string_view(qualified).substr(0, sep);
  return PhpClass{true, idx.scopes.lookup_in_scope(php_scope_key(ns), item.name)};
}

}  // namespace ostrel::indexer
