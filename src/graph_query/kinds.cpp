/*
 * Converts each of the three vocabularies between enumerator, JSON name and stored spelling, using
 * parallel constant arrays in which the enumerator's number is the index. Reading casts the
 * matched position to the enumerator; writing indexes the same array with it. Stored spellings go
 * outward only, through stored_spelling, and are never matched when a query is read. The schema
 * builders publish the very arrays the readers match against, so the names offered and the names
 * accepted stay the same. A change to an enum must therefore be made at the same position in both
 * of its arrays.
 */
#include "graph_query/kinds.h"

#include <array>
#include <utility>

namespace ostrel::graph_query {

namespace {

using json_read::Read;

// Position is meaning here: EnumVariant is enumerator 5 and "enum_variant" is entry 5. An entry
// inserted or swapped in one array alone still compiles and renames the kinds after it.
constexpr std::array<std::string_view, 22> kNodeNames = {
    "function", "method",    "struct",   "trait",    "enum",           "enum_variant",     "const",
    "static",   "type_alias", "macro",   "impl",     "field",          "class",            "interface",
    "variable", "module",    "file",     "external_crate", "system_component", "wardline_asset",
    "wardline_threat", "wardline_control"};
// Not derivable from kNodeNames by dropping underscores: "enum_variant" is stored as
// "enumvariant", but "wardline_asset" keeps its underscore. Both arrays have to be maintained by
// hand.
constexpr std::array<std::string_view, 22> kNodeStored = {
    "function", "method",    "struct",   "trait",    "enum",          "enumvariant",     "const",
    "static",   "typealias", "macro",    "impl",     "field",         "class",           "interface",
    "variable", "module",    "file",     "externalcrate", "systemcomponent", "wardline_asset",
    "wardline_threat", "wardline_control"};
// The kinds only annotation ingestion writes, each published with its own
// description; the builder's kinds come before them.
constexpr size_t kFirstDescribedNode = 19;
// Matched to the names by position from the end: entry 0 describes kNodeNames[19],
// "wardline_asset", and entry 2 the last name.
constexpr std::array<std::string_view, 3> kNodeDescriptions = {
    "A Wardline asset node, materialised by annotation ingestion.", "A Wardline threat node.",
    "A Wardline control node."};

constexpr std::array<std::string_view, 17> kEdgeNames = {
    "calls",    "imports",     "uses",      "implements", "extends",        "contains",
    "re_exports", "derives",   "has_type",  "returns",    "takes_param",    "data_flow",
    "trust_boundary", "mitigates", "exposes", "confirmed", "wardline_binds"};
// Comparing the edge_type column with a JSON name would find no rows where the two differ, as with
// "re_exports" and "reexports". "wardline_binds" is the same in both arrays.
constexpr std::array<std::string_view, 17> kEdgeStored = {
    "calls",    "imports",    "uses",      "implements", "extends",       "contains",
    "reexports", "derives",   "hastype",   "returns",    "takesparam",    "dataflow",
    "trustboundary", "mitigates", "exposes", "confirmed", "wardline_binds"};
// "data_flow" is entry 11. Only the check in edge_kind_schema reads this constant; split_enum
// works out the same boundary from the array sizes.
constexpr size_t kFirstDescribedEdge = 11;
constexpr std::array<std::string_view, 6> kEdgeDescriptions = {
    "Wardline `@flows`.",       "Wardline `@boundary`.", "Wardline `@mitigates`, control → threat.",
    "Wardline `@exposes`, asset → threat.", "Wardline `@confirmed`.",
    "Code node → the Wardline concept its annotation names."};

constexpr std::array<std::string_view, 4> kVisibilityNames = {"public", "private", "public_crate",
                                                              "public_super"};
// Two of the four differ from the JSON names, "publiccrate" and "publicsuper", so a column filter
// needs this array.
constexpr std::array<std::string_view, 4> kVisibilityStored = {"public", "private", "publiccrate",
                                                               "publicsuper"};

// The line breaks and backquotes in these descriptions are part of the schema text that is
// published, not source formatting.
constexpr std::string_view kNodeKindDescription =
    "What a node is, as the indexer stored it.\n\nSpelled against the `graph_nodes.node_type` column rather than "
    "against\n[`NodeType`], because the column is what the filter runs on\nand the two are not the same set: "
    "Wardline ingestion writes three kinds of\nits own that no `NodeType` variant names.";
constexpr std::string_view kEdgeKindDescription = "An edge kind, spelled as `graph_edges.edge_type` holds it.";
constexpr std::string_view kVisibilityDescription =
    "Declared visibility, as the column holds it.\n\n# This does not mean one thing\n\n`Private` is a *lowercase "
    "identifier* in Go, which is package-visible and\nreadable from every sibling file; it is an explicit "
    "`private` modifier in\nJava and C#, which is not. And `extraction/parser`'s Kotlin walker\nrecords every "
    "symbol as `public`, so Kotlin cannot be filtered on this axis\nat all. Filtering a multi-language graph on "
    "visibility therefore compares\nvalues that were produced by different rules — the answer carries a "
    "warning\nsaying which languages it spanned.";

// E cannot be deduced from the arguments, so callers name it. The cast checks nothing: it relies
// on the reader returning a position inside `names` and on that array following E's declaration
// order.
template <class E, size_t N>
Read<E> read_kind(const Json& value, const std::array<std::string_view, N>& names, bool buffered) {
  auto index = json_read::read_unit_variant(value, names, buffered);
  if (!index) return unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

// Takes a span rather than an array so that split_enum can pass just the leading part of a name
// array. The values keep the array's order.
template <size_t N>
Json string_enum(std::span<const std::string_view, N> names) {
  Json values = Json::array();
  for (auto name : names) values.push_back(name);
  return Json{{"type", "string"}, {"enum", std::move(values)}};
}

// "oneOf": the undescribed names as one enum, then one constant per
// described value.
template <size_t N, size_t D>
Json split_enum(const std::array<std::string_view, N>& names, const std::array<std::string_view, D>& descriptions,
                std::string_view description) {
  // The described names are the last D of N: 22 - 3 = 19 for node kinds and 17 - 6 = 11 for edge
  // kinds. A described value placed earlier in its enum would get no description of its own.
  constexpr size_t first = N - D;
  // All undescribed names share the first alternative, so the node schema has 1 + 3 = 4
  // alternatives. "oneOf" demands exactly one match, so no name may appear both here and as a
  // constant below.
  Json one_of = Json::array({string_enum(std::span<const std::string_view, first>(names.data(), first))});
  for (size_t i = 0; i < D; ++i) {
    one_of.push_back(Json{{"type", "string"}, {"const", names[first + i]}, {"description", descriptions[i]}});
  }
  return Json{{"oneOf", std::move(one_of)}, {"description", description}};
}

}  // namespace

// The argument only selects the overload; its value is ignored. The span views a constant with
// static lifetime, so callers may keep it.
std::span<const std::string_view> json_names(NodeKind) { return kNodeNames; }
std::span<const std::string_view> json_names(EdgeKind) { return kEdgeNames; }
std::span<const std::string_view> json_names(VisibilityLevel) { return kVisibilityNames; }

// Indexes without a range check, so the value must be a declared enumerator. The view points at a
// string literal and stays valid.
std::string_view json_name(NodeKind kind) { return kNodeNames[static_cast<size_t>(kind)]; }
std::string_view json_name(EdgeKind kind) { return kEdgeNames[static_cast<size_t>(kind)]; }
std::string_view json_name(VisibilityLevel level) { return kVisibilityNames[static_cast<size_t>(level)]; }

std::string_view stored_spelling(NodeKind kind) { return kNodeStored[static_cast<size_t>(kind)]; }
std::string_view stored_spelling(EdgeKind kind) { return kEdgeStored[static_cast<size_t>(kind)]; }
std::string_view stored_spelling(VisibilityLevel level) { return kVisibilityStored[static_cast<size_t>(level)]; }

Read<NodeKind> read_node_kind(const Json& value, bool buffered) {
  return read_kind<NodeKind>(value, kNodeNames, buffered);
}
Read<EdgeKind> read_edge_kind(const Json& value, bool buffered) {
  return read_kind<EdgeKind>(value, kEdgeNames, buffered);
}
Read<VisibilityLevel> read_visibility_level(const Json& value, bool buffered) {
  return read_kind<VisibilityLevel>(value, kVisibilityNames, buffered);
}

Json to_json(NodeKind kind) { return json_name(kind); }
Json to_json(EdgeKind kind) { return json_name(kind); }
Json to_json(VisibilityLevel level) { return json_name(level); }

// The assertion holds as 19 + 3 = 22. A new undescribed kind goes before the Wardline ones and
// raises kFirstDescribedNode to 20; the assertion catches a wrong count but not a wrong order.
Json node_kind_schema(json_schema::Definitions& defs) {
  static_assert(kFirstDescribedNode + kNodeDescriptions.size() == kNodeNames.size());
  return defs.reference("NodeKind", [](auto&) { return split_enum(kNodeNames, kNodeDescriptions, kNodeKindDescription); });
}

// Here the sum is 11 + 6 = 17, so an edge kind added at the end needs its description in the same
// change.
Json edge_kind_schema(json_schema::Definitions& defs) {
  static_assert(kFirstDescribedEdge + kEdgeDescriptions.size() == kEdgeNames.size());
  return defs.reference("EdgeKind", [](auto&) { return split_enum(kEdgeNames, kEdgeDescriptions, kEdgeKindDescription); });
}

Json visibility_level_schema(json_schema::Definitions& defs) {
  return defs.reference("VisibilityLevel", [](auto&) {
    // No visibility has a description of its own, so one plain enum is enough. string_enum writes
    // no description, hence the separate assignment afterwards.
    Json schema = string_enum(std::span<const std::string_view, 4>(kVisibilityNames));
    schema["description"] = kVisibilityDescription;
    return schema;
  });
}

}  // namespace ostrel::graph_query
