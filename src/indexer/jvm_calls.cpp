#include "indexer/jvm_calls.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "extract/argument_types.h"
#include "indexer/base_calls.h"
#include "indexer/call_receivers.h"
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
  if (!std::any_of(members.begin(), members.end(), from_library)) return fit;
  // Arguments written with exactly the types the project's method takes
  // pick it, when the file imports it too, before any library method their
  // types merely fit (`assertThat(annotations)` with `Annotation[]
  // annotations`, of `assertThat(Annotation[] actual)`: the most specific
  // is the one called).
  const FileImports* imports = idx.imports_of(item.caller_file);
  const ImportedFile* file = imports ? idx.find_import(*imports, candidate.file_path) : nullptr;
  if (!file || !idx.brings(*file, item.name)) return OverloadFit::Unsure;
  const auto declared = idx.parameter_types.find(candidate.id.view());
  const std::string_view written = item.marks.argument_types;
  const std::vector<std::string_view> types = text::parts(written, ',');
  const bool all_known = !written.empty() && std::none_of(types.begin(), types.end(), [](std::string_view t) {
    return t.empty() || t == kNullArgument;
  });
  return all_known && declared != idx.parameter_types.end() && declared->second == written ? fit : OverloadFit::Unsure;
}

std::optional<OverloadFit> fit_beside_class(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries,
                                            size_t at, std::optional<bool>& class_beside) {
  const SymbolEntry& candidate = entries[at];
  if (item.ref || item.qualified_path || !item.lang().functions_named_like_classes) return std::nullopt;
  if (candidate.member || candidate.type || !candidate.counts_arguments()) return std::nullopt;
  if (!class_beside) {
    class_beside = std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
      return e.type && language_family(e.language) == item.family;
    });
  }
  if (!*class_beside) return std::nullopt;
  const std::optional<uint32_t> arguments = item.marks.arguments;
  if (arguments && !candidate.takes(*arguments)) return OverloadFit::Unfit;
  // Nor does one whose arguments are written with types its parameters
  // do not take (`Reader(buffer)` with `buffer: Buffer`, of `fun
  // Reader(hex: String)`).
  if (const auto declared = idx.parameter_types.find(candidate.id.view());
      declared != idx.parameter_types.end() && !item.marks.argument_types.empty() &&
      !argument_types_fit(item.marks.argument_types, declared->second)) {
    return OverloadFit::Unfit;
  }
  return candidate.id == item.caller_id ? std::optional(OverloadFit::Unsure) : std::nullopt;
}

bool misses_extension_receiver(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (item.language != Language::Kotlin || item.ref || item.qualified_path || item.marks.written_type.empty() ||
      !candidate.member) {
    return false;
  }
  const std::optional<std::string_view> owner = owner_of(candidate.id, idx.owners);
  if (!owner) return false;
  const std::string_view cls = last_type_segment(*owner);
  // The class `receiver` names has the candidate: its own, or one it inherits.
  const auto has_candidate = [&](std::string_view receiver) {
    if (receiver == cls) return true;
    for (const SymbolEntry& type : idx.names.find(receiver)) {
      if (!type.type || type.language != Language::Kotlin) continue;
      const std::vector<const SymbolEntry*> inherited =
          inherited_methods(idx.bases, idx.qualified, std::string(type.id.view()), item.name);
      if (std::any_of(inherited.begin(), inherited.end(), [&](const SymbolEntry* e) { return e->id == candidate.id; })) {
        return true;
      }
    }
    return false;
  };
  if (has_candidate(item.marks.written_type)) return false;
  // A member extension has its class's object as a receiver too.
  const std::optional<std::string_view> caller_owner = owner_of(item.caller_id, idx.owners);
  return !caller_owner || !has_candidate(last_type_segment(*caller_owner));
}

namespace {

// The methods every Java class inherits from Object: a class that names no
// base still has these, which its own namesakes may call
// (`equals(K other)` calling `equals((Object) other)`).
bool is_object_method(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kObject = {
      "clone", "equals", "finalize", "getClass", "hashCode", "notify", "notifyAll", "toString", "wait"};
  return std::find(kObject.begin(), kObject.end(), name) != kObject.end();
}

}  // namespace

std::string_view closed_class_of(const Indexes& idx, const Item& item) {
  if (item.ref || item.qualified_path || item.language != Language::Java || is_object_method(item.name)) return {};
  const std::optional<std::string_view> caller = idx.owners.find(item.caller_id);
  const size_t dot = caller ? caller->rfind('.') : std::string_view::npos;
  if (dot == std::string_view::npos || dot == 0 || caller->substr(dot + 1) != item.name) return {};
  const std::string_view owner = caller->substr(0, dot);
  const SymbolEntry* type = nullptr;
  for (const SymbolEntry& entry : idx.names.find(last_type_segment(owner))) {
    if (!entry.type || entry.file_path != item.caller_file) continue;
    if (type) return {};
    type = &entry;
  }
  return type && type->own_members_only ? owner : std::string_view{};
}

}  // namespace ostrel::indexer
