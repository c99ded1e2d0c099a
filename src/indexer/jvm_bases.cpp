#include "indexer/jvm_bases.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "indexer/jvm_calls.h"

namespace ostrel::indexer {

namespace {

bool is_jvm(Language language) { return language == Language::Java || language == Language::Kotlin; }

// The class or other type at the top level of `file` among `found` (a
// nested class is no member of a package); none when there is none.
const SymbolEntry* top_level_type(const Indexes& idx, std::span<const SymbolEntry> found, std::string_view file) {
  const auto it = std::find_if(found.begin(), found.end(), [&](const SymbolEntry& e) {
    return e.file_path == file && e.type && !owner_of(e.id, idx.owners);
  });
  return it == found.end() ? nullptr : &*it;
}

// Whether an import of a file of the graph brings `name` into the file.
bool imported_from_graph(const Indexes& idx, std::string_view file, std::string_view name) {
  const FileImports* imports = idx.imports_of(file);
  return imports && std::any_of(imports->begin(), imports->end(),
                                [&](const ImportedFile& imported) { return idx.brings(imported, name); });
}

// The one file a star import of `imports` brings `name` from; none when
// none does or two packages do.
std::optional<std::string_view> star_imported(const Indexes& idx, const JvmPackages::UnplacedImports& imports,
                                              std::string_view file, std::string_view name) {
  std::optional<std::string_view> only;
  for (const std::string& package : imports.star_packages) {
    if (!idx.jvm_packages.declares(package, name, true)) continue;
    const auto declaring = idx.jvm_packages.declaring_file(package, name, file, idx.scopes, true);
    if (!declaring || (only && *only != *declaring)) return std::nullopt;
    only = declaring;
  }
  return only;
}

}  // namespace

JvmBase jvm_base(const Indexes& idx, const Item& item, std::span<const SymbolEntry> found) {
  if (!item.ref || !item.ref->heritage || !is_jvm(item.language) || item.qualified_path) return {};
  const std::string_view file = item.caller_file;
  // A class of the file itself, nested or not, is ranked at the file's tier.
  if (std::any_of(found.begin(), found.end(), [&](const SymbolEntry& e) { return e.file_path == file; })) return {};
  // A class an import of the graph's file brings is ranked at the import's tier.
  if (imported_from_graph(idx, file, item.name)) return {};
  const JvmPackages::UnplacedImports* unplaced = idx.jvm_packages.unplaced_imports_of(file);
  // An explicit import of a class no file holds: the base is that class.
  if (unplaced && std::find(unplaced->names.begin(), unplaced->names.end(), item.name) != unplaced->names.end()) {
    return {true, nullptr};
  }
  // The file's own package, in whichever of its files: of its own source
  // set first, else of the one nearest it.
  if (const std::string_view package = package_of(idx, file);
      !package.empty() && idx.jvm_packages.declares(package, item.name, true)) {
    const auto same_package = idx.jvm_packages.declaring_file(package, item.name, file, idx.scopes, true);
    const SymbolEntry* entry = same_package ? top_level_type(idx, found, *same_package) : nullptr;
    if (entry) return {true, entry};
    return {};
  }
  if (!unplaced) return {};
  if (const auto starred = star_imported(idx, *unplaced, file, item.name)) {
    if (const SymbolEntry* entry = top_level_type(idx, found, *starred)) return {true, entry};
  }
  return {};
}

}  // namespace ostrel::indexer
