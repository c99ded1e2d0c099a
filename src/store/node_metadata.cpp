/*
 * Keeps the fixed table of metadata keys a graph node may carry, checks their spelling at compile
 * time, and pulls named text values back out of a stored metadata object. Listing and lookup both
 * hand out views into the static table, so their results stay valid for the whole run. Reading
 * values does not consult the table: it looks for whatever names the caller passes and answers
 * damaged metadata with absent values, not an error.
 */
#include "store/node_metadata.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "util/json.h"

namespace ostrel {

namespace {

using R = MetadataReader;

// The length is deduced from the rows, so a new row needs no count changed. Names must be kept
// distinct by hand: the check below tests spelling only, and a lookup stops at the first match.
constexpr std::array kKeys = {
    NodeMetadataKey{node_key::kLanguage, "the file's language", R::StoredOnly,
                    "the file node's description of the stored graph"},
    NodeMetadataKey{node_key::kCInterface, "FileExtraction::c_interface (C and C++ files)", R::ImportPass,
                    "pairing a header with the sources that define what it declares"},
    NodeMetadataKey{node_key::kValueUse, "FileExtraction::value_uses (functions and methods)", R::DeadCode,
                    "a function passed or stored as a value may run without a call"},
    NodeMetadataKey{node_key::kInterfaceMethods, "FileExtraction::interface_methods (Go interfaces)", R::DeadCode,
                    "a method an interface in use lists may run through it"},
    NodeMetadataKey{node_key::kParameters, "ExtractedSymbol::parameters", R::SymbolPass,
                    "choosing among overloads by the number of arguments"},
    NodeMetadataKey{node_key::kParameterTypes, "ExtractedSymbol::parameter_types", R::SymbolPass,
                    "choosing among overloads of one count by the arguments' types"},
    NodeMetadataKey{node_key::kDeclaredOverloads, "ExtractedSymbol::declared_overloads", R::SymbolPass,
                    "a call in a C++ function of its declared overload's count is no recursion"},
    NodeMetadataKey{node_key::kPrivateName, "ExtractedSymbol::private_name", R::SymbolPass,
                    "only a call written `….#name` reaches a `#name` member"},
    NodeMetadataKey{node_key::kPrivateMember, "ExtractedSymbol::private_member", R::SymbolPass,
                    "a call made in a subclass never reaches its base's private member"},
    NodeMetadataKey{node_key::kOwnMembersOnly, "ExtractedSymbol::own_members_only", R::SymbolPass,
                    "a bare call of a member's name made in a member of that name stays in its type"},
    NodeMetadataKey{node_key::kExplicitInterface, "ExtractedSymbol::explicit_interface", R::SymbolPass,
                    "an explicit interface member is no candidate of a call by its simple name"},
    NodeMetadataKey{node_key::kImplTrait, "ExtractedSymbol::impl_trait", R::RustImplTraits,
                    "a call through a trait's path or through `self` picks the trait's impl method"},
    NodeMetadataKey{node_key::kMarks, "ExtractedSymbol::marks", R::DeadCode,
                    "an override or a framework's entry annotation may run without a call"},
};

// Keys are plain member names: lowercase ASCII letters and underscores, which
// no JSON escape or reader's folding can make two of.
constexpr bool plain_name(std::string_view name) {
  // The empty test is needed because all_of is true for an empty range. "value_use" passes;
  // "valueUse" and "utf8" do not.
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

constexpr bool all_plain() {
  return std::all_of(kKeys.begin(), kKeys.end(), [](const NodeMetadataKey& k) { return plain_name(k.name); });
}
// Evaluated while compiling, so a misspelt row stops the build before a graph can be written with
// it.
static_assert(all_plain(), "a metadata key is a plain member name");

}  // namespace

std::span<const NodeMetadataKey> node_metadata_keys() { return kKeys; }

const NodeMetadataKey* find_node_metadata_key(std::string_view name) {
  const auto found =
      std::find_if(kKeys.begin(), kKeys.end(), [&](const NodeMetadataKey& k) { return k.name == name; });
  // The address is that of the table's own row, not a copy, so the caller never frees it.
  return found == kKeys.end() ? nullptr : &*found;
}

std::vector<std::optional<std::string>> metadata_values(std::optional<std::string_view> json,
                                                        std::span<const std::string_view> keys) {
  // Every slot starts absent, so the early returns still give one entry per key: three keys asked
  // of a null column yield three absent values, and callers can index by key position.
  std::vector<std::optional<std::string>> values(keys.size());
  if (!json || json->empty()) return values;
  const Json object = json::parse_or_discarded(*json);
  if (!object.is_object()) return values;
  for (size_t k = 0; k < keys.size(); ++k) {
    const auto member = object.find(keys[k]);
    // The end test comes first because a missing member's iterator may not be dereferenced. Values
    // are not converted: {"parameters": 2, "marks": "override"} asked for both gives absent, then
    // "override".
    if (member != object.end() && member->is_string()) values[k] = member->get<std::string>();
  }
  return values;
}

}  // namespace ostrel
