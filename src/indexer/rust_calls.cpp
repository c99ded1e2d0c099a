#include "indexer/rust_calls.h"

#include <algorithm>
#include <array>
#include <vector>

#include "indexer/rust_paths.h"
#include "store/node_metadata.h"

namespace ostrel::indexer {

namespace {

constexpr std::string_view kSelf = "self.";
// Bound on the closures and nested functions climbed from a caller to the
// function that holds it; keeps a malformed table finite.
constexpr int kMaxClimb = 64;

// The trait whose default method holds the caller (directly, or through
// closures in it); none elsewhere.
std::optional<std::string_view> trait_of_caller(const Indexes& idx, std::string_view caller_id) {
  std::string_view at = caller_id;
  for (int depth = 0; depth < kMaxClimb; ++depth) {
    if (const auto trait = idx.trait_functions.find(at); trait != idx.trait_functions.end()) return trait->second;
    const auto up = idx.enclosing_functions.find(at);
    if (up == idx.enclosing_functions.end()) return std::nullopt;
    at = up->second;
  }
  return std::nullopt;
}

// The trait the impl block that holds the caller implements; none in an
// inherent impl block.
std::optional<std::string_view> impl_trait_of_caller(const Indexes& idx, std::string_view caller_id) {
  std::string_view at = caller_id;
  for (int depth = 0; depth < kMaxClimb; ++depth) {
    if (const auto trait = idx.rust_impl_traits.find(at); trait != idx.rust_impl_traits.end()) return trait->second;
    if (owner_of(at, idx.owners)) return std::nullopt;
    const auto up = idx.enclosing_functions.find(at);
    if (up == idx.enclosing_functions.end()) return std::nullopt;
    at = up->second;
  }
  return std::nullopt;
}

// A trait as it is named among the bases: its written path's last segment
// without type arguments (Read of `io::Read<'a>`).
std::string trait_name(std::string_view written) { return base_name_of(written); }

bool imports_file(const Indexes& idx, std::string_view importer, std::string_view file) {
  const FileImports* imports = idx.imports_of(importer);
  return imports && idx.find_import(*imports, file);
}

// How a type written `written` is taken: "&mut" or "&" for a reference
// (`&'a mut Deserializer<R>`, `&'de Value`), empty for a value. An impl
// for a reference to a type is another impl than the type's.
std::string_view reference_shape(std::string_view written) {
  if (!written.starts_with('&')) return {};
  return written.find("mut ") != std::string_view::npos ? "&mut" : "&";
}

RustSelfCall none(std::string detail) { return RustSelfCall{nullptr, 0, std::move(detail)}; }

// One method among the candidates, or none with why when there are none or
// several that the call cannot tell apart.
RustSelfCall only(const std::vector<const SymbolEntry*>& methods, float confidence, std::string_view what) {
  if (methods.size() == 1) return RustSelfCall{methods.front(), confidence, {}};
  std::string detail = std::to_string(methods.size()) + " " + std::string(what) + " of the name: ";
  for (size_t i = 0; i < methods.size() && i < 3; ++i) detail += (i ? ", " : "") + std::string(methods[i]->id.view());
  return none(std::move(detail));
}

// The default methods, among `found`, of the traits the caller's file
// implements for the type `type`: those of a trait in the caller's file,
// else those of a trait in a file it imports.
RustSelfCall trait_default(const Indexes& idx, const Item& item, std::string_view type,
                           std::span<const SymbolEntry> found) {
  const auto bases = idx.bases.by_class.find(std::string(item.caller_file) + "::" + std::string(type));
  if (bases == idx.bases.by_class.end()) return none("no method of the caller's type " + std::string(type));
  std::vector<const SymbolEntry*> own;
  std::vector<const SymbolEntry*> imported;
  for (const SymbolEntry& e : found) {
    const auto trait = idx.trait_functions.find(e.id.view());
    if (trait == idx.trait_functions.end()) continue;
    const bool implemented = std::any_of(bases->second.begin(), bases->second.end(), [&](const BaseRef& base) {
      return base.name == trait->second && (!base.file || *base.file == e.file_path.view());
    });
    if (!implemented) continue;
    if (e.file_path == item.caller_file) {
      own.push_back(&e);
    } else if (imports_file(idx, item.caller_file, e.file_path.view())) {
      imported.push_back(&e);
    }
  }
  if (!own.empty()) return only(own, confidence::kImportByName, "default methods of the type's traits");
  if (!imported.empty()) return only(imported, confidence::kReexportChain, "default methods of the type's traits");
  return none("no method of the caller's type " + std::string(type));
}

// `self.m()` in a trait's default method: the trait's own default method.
RustSelfCall in_trait(const Indexes& idx, const Item& item, std::string_view trait,
                      std::span<const SymbolEntry> found) {
  std::vector<const SymbolEntry*> defaults;
  for (const SymbolEntry& e : found) {
    const auto held = idx.trait_functions.find(e.id.view());
    if (e.file_path == item.caller_file && held != idx.trait_functions.end() && held->second == trait) {
      defaults.push_back(&e);
    }
  }
  // An implementor may write its own: the default is what runs unless it does.
  if (!defaults.empty()) return only(defaults, confidence::kReexportChain, "default methods");
  return none("no default method of the trait " + std::string(trait) + " of the name");
}

// The one of `traited`, methods of the trait impls for the caller's type,
// that `self.m()` reaches: the method of the one trait that gives the
// name, or of the caller's own trait among several; none when neither.
RustSelfCall of_traits(const Indexes& idx, const Item& item, const std::vector<const SymbolEntry*>& traited) {
  const auto trait_of = [&](const SymbolEntry* e) { return trait_name(idx.rust_impl_traits.find(e->id.view())->second); };
  const std::string first = trait_of(traited.front());
  if (std::all_of(traited.begin(), traited.end(), [&](const SymbolEntry* e) { return trait_of(e) == first; })) {
    return RustSelfCall{traited.front(), confidence::kSameFile, {}};
  }
  if (const auto own = impl_trait_of_caller(idx, item.caller_id)) {
    const std::string mine = trait_name(*own);
    for (const SymbolEntry* e : traited) {
      if (trait_of(e) == mine) return RustSelfCall{e, confidence::kImportByName, {}};
    }
  }
  return only(traited, 0, "methods of the type's traits");
}

// A trait impl's method `m` calling `self.m()` for a type no type node of
// the project names (`impl Wait for StdChild { fn id(&self) -> u32 {
// self.id() } }` after `use std::process::Child as StdChild`) forwards to
// the type's own method, which comes first and is not the project's: no
// recursion is drawn there.
RustSelfCall unless_forwarding(const Indexes& idx, const Item& item, std::string_view type, RustSelfCall reached) {
  if (!reached.target || reached.target->id != item.caller_id || rust_project_defines_type(idx, type)) return reached;
  return none("the own method of " + std::string(type) + ", which the project does not define, comes first");
}

}  // namespace

bool is_rust_self_call(const Item& item) {
  if (item.ref || !item.lang().rust_paths || !item.qualified_path) return false;
  const std::string_view path = *item.qualified_path;
  return path.size() == kSelf.size() + item.name.size() && path.starts_with(kSelf) && path.ends_with(item.name);
}

RustSelfCall rust_self_call(const Indexes& idx, const Item& item, std::span<const SymbolEntry> found) {
  const auto owner = rust_impl_owner_of(idx, item.caller_id);
  if (!owner) {
    if (const auto trait = trait_of_caller(idx, item.caller_id)) return in_trait(idx, item, *trait, found);
    return none("`self` outside an impl block or trait");
  }
  const std::string type(rust_type_name(*owner));
  if (type.empty()) return none("the impl's type has no name");
  // A type the project does not define has methods of its own, which
  // come before those of any of the project's traits.
  if (rust_type_is_foreign(idx, *owner)) return trait_default(idx, item, type, found);
  std::vector<const SymbolEntry*> inherent;
  std::vector<const SymbolEntry*> traited;
  for (const SymbolEntry& e : found) {
    if (!e.member || e.file_path != item.caller_file) continue;
    const auto candidate_owner = owner_of(e.id.view(), idx.owners);
    if (!candidate_owner || rust_type_name(*candidate_owner) != type) continue;
    (idx.rust_impl_traits.contains(e.id.view()) ? traited : inherent).push_back(&e);
  }
  // `self` of an impl for a reference to the type (`impl Deserializer for
  // &'de Value`) reaches that impl's methods before the type's own; `self`
  // of the type reaches its inherent methods first.
  std::vector<const SymbolEntry*> same_shape;
  for (const SymbolEntry* e : traited) {
    if (reference_shape(*owner_of(e->id.view(), idx.owners)) == reference_shape(*owner)) same_shape.push_back(e);
  }
  if (!reference_shape(*owner).empty() && !same_shape.empty()) {
    return unless_forwarding(idx, item, type, of_traits(idx, item, same_shape));
  }
  // One method written twice (under opposite cfg attributes) is one method.
  if (!inherent.empty()) return RustSelfCall{inherent.front(), confidence::kSameFile, {}};
  if (!traited.empty()) {
    return unless_forwarding(idx, item, type, of_traits(idx, item, same_shape.empty() ? traited : same_shape));
  }
  return trait_default(idx, item, type, found);
}

sqlite::Result<void> read_rust_impl_traits(sqlite::Connection& conn, Indexes& idx) {
  auto stmt = conn.prepare(
      "SELECT id, metadata_json FROM graph_nodes WHERE level = 3 AND node_type = 'method' AND metadata_json IS NOT "
      "NULL");
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    if (bad) return;
    auto id = row.get<std::string>(0);
    auto metadata = row.get<std::string_view>(1);
    if (!id || !metadata) {
      bad = !id ? id.error() : metadata.error();
      return;
    }
    constexpr std::array<std::string_view, 1> kKeys = {node_key::kImplTrait};
    const auto trait = std::move(metadata_values(*metadata, kKeys).front());
    if (trait) idx.rust_impl_traits.insert_or_assign(idx.ids.keep(*id), idx.ids.keep(*trait));
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return {};
}

}  // namespace ostrel::indexer
