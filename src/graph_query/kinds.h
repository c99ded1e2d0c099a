// The closed vocabularies a composed query names graph things with: node
// kinds, edge kinds and declared visibilities. Each value has two texts:
// its JSON name (the query document, its schema, its echo) and its stored
// spelling (the graph column it is compared with: node_type, edge_type,
// visibility). The vocabularies follow the columns rather than the
// builder's own types, because annotation ingestion writes kinds of its own
// into the same columns and a query must be able to name them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "util/json.h"
#include "util/json_read.h"
#include "util/json_schema.h"

namespace ostrel::graph_query {

enum class NodeKind : uint8_t {
  Function, Method, Struct, Trait, Enum, EnumVariant, Const, Static, TypeAlias, Macro, Impl,
  Field, Class, Interface, Variable, Module, File, ExternalCrate, SystemComponent,
  WardlineAsset, WardlineThreat, WardlineControl,
};

enum class EdgeKind : uint8_t {
  Calls, Imports, Uses, Implements, Extends, Contains, ReExports, Derives, HasType, Returns,
  TakesParam, DataFlow, TrustBoundary, Mitigates, Exposes, Confirmed, WardlineBinds,
};

enum class VisibilityLevel : uint8_t { Public, Private, PublicCrate, PublicSuper };

// The JSON names of each vocabulary, in declaration order (the order of the
// names in a refusal and of the alternatives in the schema).
std::span<const std::string_view> json_names(NodeKind);
std::span<const std::string_view> json_names(EdgeKind);
std::span<const std::string_view> json_names(VisibilityLevel);

// The JSON name of a value ("enum_variant", "re_exports", "public_crate").
std::string_view json_name(NodeKind kind);
std::string_view json_name(EdgeKind kind);
std::string_view json_name(VisibilityLevel level);

// The text the graph column holds for a value ("enumvariant", "reexports",
// "publiccrate"; the Wardline kinds as their JSON names).
std::string_view stored_spelling(NodeKind kind);
std::string_view stored_spelling(EdgeKind kind);
std::string_view stored_spelling(VisibilityLevel level);

// Reads a value by its JSON name or the one-member object of it; a
// `buffered` value (inside a matching selection's filter) also takes an
// empty object as the member's value.
json_read::Read<NodeKind> read_node_kind(const Json& value, bool buffered);
json_read::Read<EdgeKind> read_edge_kind(const Json& value, bool buffered);
json_read::Read<VisibilityLevel> read_visibility_level(const Json& value, bool buffered);

// The JSON name as a string.
Json to_json(NodeKind kind);
Json to_json(EdgeKind kind);
Json to_json(VisibilityLevel level);

// References to the published definitions "NodeKind", "EdgeKind" and
// "VisibilityLevel", entering each into `defs` when first met.
Json node_kind_schema(json_schema::Definitions& defs);
Json edge_kind_schema(json_schema::Definitions& defs);
Json visibility_level_schema(json_schema::Definitions& defs);

}  // namespace ostrel::graph_query
