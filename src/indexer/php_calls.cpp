#include "indexer/php_calls.h"

#include <algorithm>
#include <set>
#include <vector>

#include "indexer/base_calls.h"
#include "indexer/call_receivers.h"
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

// Levels of ancestors climbed from the caller's class.
constexpr int kMaxAncestors = 8;

// The file of the class a base names, as the file naming it sees the
// name: the node the graph resolved it to, a file of the project a `use`
// brings it from, or the one file declaring it in the naming file's own
// namespace. None when a `use` brings it from outside the project, or
// nothing places it (the heritage references are resolved in the same
// pass as the calls, so most are not yet).
std::optional<std::string> base_file(const Indexes& idx, std::string_view naming_file, const BaseRef& base) {
  if (base.file) return base.file;
  if (const FileImports* imports = idx.imports_of(naming_file)) {
    for (const ImportedFile& file : *imports) {
      if (idx.brings(file, base.name)) return std::string(idx.path_of(file));
    }
  }
  if (php_use(idx, naming_file, base.name)) return std::nullopt;
  const FileScope* own = idx.scopes.scope_of(std::string(naming_file));
  return own ? idx.scopes.lookup_in_scope(own->own, base.name) : std::nullopt;
}

// The methods `name` of the nearest ancestor of the class `class_id` that
// has any, depth first in the order the bases are listed, at most
// kMaxAncestors levels up; `seen` stops cycles. Only bases base_file
// places are climbed: another is a class outside the project.
std::vector<const SymbolEntry*> placed_inherited(const Indexes& idx, const std::string& class_id,
                                                 std::string_view name, int depth, std::set<std::string>& seen) {
  const auto listed = idx.bases.by_class.find(class_id);
  if (depth >= kMaxAncestors || listed == idx.bases.by_class.end() || !seen.insert(class_id).second) return {};
  for (const BaseRef& base : listed->second) {
    const auto file = base_file(idx, caller_file_of(class_id), base);
    if (!file) continue;
    std::vector<const SymbolEntry*> found;
    for (const SymbolEntry& entry : idx.qualified.find(base.name + "." + std::string(name))) {
      if (entry.file_path == *file) found.push_back(&entry);
    }
    if (found.empty()) found = placed_inherited(idx, base.id.value_or(*file + "::" + base.name), name, depth + 1, seen);
    if (!found.empty()) return found;
  }
  return {};
}

// Whether a trait may supply `name`: a method of the name that no class
// owns lies in a PHP file declaring no type named as the file is (one
// declaring a class or an interface of its own name holds that type's
// methods, and an interface's methods supply nothing).
bool trait_may_supply(const Indexes& idx, std::string_view name) {
  const auto entries = idx.names.find(name);
  return std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& entry) {
    if (!entry.member || idx.owners.find(entry.id) || language_from_path(entry.file_path) != Language::Php) {
      return false;
    }
    const auto stem = module_name_of(entry.file_path);
    return !stem || !has_type_in_file(idx.names, *stem, entry.file_path);
  });
}

}  // namespace

const SymbolEntry* php_inherited_method(const Indexes& idx, const Item& item) {
  if (item.ref || item.language != Language::Php || !item.qualified_path) return nullptr;
  const auto owner = owner_of(item.caller_id, idx.owners);
  if (!owner) return nullptr;
  // Only the receiver and the name: `$this->repo->find()` calls a field's method.
  const std::string_view path = *item.qualified_path;
  const std::string_view receiver = call_receiver(path);
  if (path.size() != receiver.size() + 1 + item.name.size() ||
      !is_own_receiver(item.language, receiver, last_type_segment(*owner))) {
    return nullptr;
  }
  const auto own = idx.qualified.find(std::string(*owner) + "." + item.name);
  if (std::any_of(own.begin(), own.end(), [&](const SymbolEntry& e) { return e.file_path == item.caller_file; })) {
    return nullptr;
  }
  std::set<std::string> seen;
  const auto found = placed_inherited(idx, class_id_of(idx.bases, *owner, item.caller_file), item.name, 0, seen);
  if (found.size() != 1 || found.front()->file_path == item.caller_file) return nullptr;
  return trait_may_supply(idx, item.name) ? nullptr : found.front();
}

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
