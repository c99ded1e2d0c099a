// The keys of a graph node's metadata (`graph_nodes.metadata_json`, an
// object of text values) that the graph writer stores: for each, the
// extraction fact it is written from and the rule or tool that reads it
// back. The writer writes only keys listed here and every reader fetches by
// these names, so a key cannot be added without an owner nor renamed on one
// side only. The wardline's vocabulary nodes keep their own metadata.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel {

namespace node_key {
// The file's language as the builder names it ("TypeScript", "CSharp").
inline constexpr std::string_view kLanguage = "language";
// A C or C++ file's declared and defined functions, as compact JSON text.
inline constexpr std::string_view kCInterface = "c_interface";
// "<line>:<column>" of the file's first use of the function as a value.
inline constexpr std::string_view kValueUse = "value_use";
// A Go interface's method names, ","-joined in source order.
inline constexpr std::string_view kInterfaceMethods = "interface_methods";
// The arguments a function of a language with overloads takes ("2", "1-3", "1+").
inline constexpr std::string_view kParameters = "parameters";
// An overload's parameter types, ","-joined.
inline constexpr std::string_view kParameterTypes = "parameter_types";
// The arguments each overload only declared in the class takes, ","-joined.
inline constexpr std::string_view kDeclaredOverloads = "declared_overloads";
// "true": a JavaScript or TypeScript member written `#name`.
inline constexpr std::string_view kPrivateName = "private_name";
// "true": a TypeScript member declared `private`.
inline constexpr std::string_view kPrivateMember = "private_member";
// "true": a Java type whose members are all its own.
inline constexpr std::string_view kOwnMembersOnly = "own_members_only";
// A C# method implementing an interface's member explicitly: the interface as written.
inline constexpr std::string_view kExplicitInterface = "explicit_interface";
// A Rust impl method's trait as written.
inline constexpr std::string_view kImplTrait = "impl_trait";
// A declaration's annotations, attributes, decorators or override keyword, ","-joined.
inline constexpr std::string_view kMarks = "marks";
// The value every flag key holds when set (a flag that is not set is not written).
inline constexpr std::string_view kTrue = "true";
}  // namespace node_key

// Who reads a key back from the stored graph. Resolution needs the keys of
// SymbolPass and RustImplTraits; the import pass runs before it.
enum class MetadataReader : uint8_t {
  StoredOnly,        // no rule reads it; the stored graph's own description names it
  SymbolPass,        // resolution's pass over the symbol rows
  ImportPass,        // the module import resolution pass
  RustImplTraits,    // resolution's read of Rust impl methods' traits
  DeadCode,          // the dead code query
};

// One row of the table.
struct NodeMetadataKey {
  std::string_view name;
  // The extraction fact the writer writes it from.
  std::string_view written_from;
  MetadataReader reader = MetadataReader::StoredOnly;
  // Which rule of that reader reads it.
  std::string_view read_for;
};

// Every key the writer stores on a node, in no particular order; names are
// distinct.
std::span<const NodeMetadataKey> node_metadata_keys();

// The row of `name`; nullptr when the table has none.
const NodeMetadataKey* find_node_metadata_key(std::string_view name);

// The values of `keys` in a stored metadata object (`metadata_json` as
// read), in the order of `keys`: each the text of the member of that exact
// name, absent where the object has none or its value is no text. All are
// absent when `json` is absent or no JSON object (only a damaged graph
// holds such metadata). The graph is read with SQLite's plain features, so
// the object is read here rather than by SQL's JSON functions.
std::vector<std::optional<std::string>> metadata_values(std::optional<std::string_view> json,
                                                        std::span<const std::string_view> keys);

}  // namespace ostrel
