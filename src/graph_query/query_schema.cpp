// The published JSON Schemas of the query document: one named definition
// per type, each property with its description and, where the record has
// one, its default (the writer's output for that default).
#include <array>
#include <utility>

#include "graph_query/plan.h"
#include "graph_query/query.h"

namespace ostrel::graph_query {

namespace {

using Defs = json_schema::Definitions;

// One permitted string value with the text published beside it. Both members are views that own
// nothing, so an entry has to point at text that outlives the table's use, as string literals do.
struct Described {
  std::string_view name;
  std::string_view description;
};

// ---- Descriptions ----

constexpr std::string_view kGraphQueryDescription =
    "One composed question about the graph.\n"
    "\n"
    "Every record of the query — this one, the selection, both filters, the\n"
    "traversal, the acceptance narrowing and what each row includes — refuses\n"
    "a field it does not know rather than skipping it: a misspelled\n"
    "clause that was silently ignored would answer a *different, wider* question\n"
    "than the caller asked, and report it as the one they asked. Refusing names\n"
    "the field.";

// Read by position in graph_query_definition: entry 0 describes "select", entry 1 "filter", and so
// on to entry 7 for "include". The compiler checks no pairing, so moving an entry means moving its
// index there. Adjacent literals form one entry until a comma; leaving out a comma between entries
// would fuse two descriptions and leave the last one blank without an error, since std::array
// accepts fewer initialisers than its size.
constexpr std::array<std::string_view, 8> kQueryFieldDescriptions = {
    "Where the node set starts. Omitted = every node in the graph.",
    "Structural predicate on the nodes REPORTED. Fields are AND-ed; the\nvalues inside one field are OR-ed.",
    "Threat-model predicate on the nodes reported. Same AND/OR rule.",
    "Optional bounded expansion from the seed.",
    "Minimum edge confidence a traversal will follow, 0.0–1.0.\n\nOmitted = [`DEFAULT_CONFIDENCE_FLOOR`]. Lowering "
    "it is legitimate and\nsupported — but every row then carries the weakest tier it was reached\nthrough, and the "
    "answer counts how many rows rest on an edge below the\ndefault. A 0.3 inference cannot come back looking like a "
    "fact.",
    "Row ordering. Always tie-broken on the node address, so two runs of one\nquery against one unchanged graph "
    "agree.",
    "Rows to return. Omitted = [`DEFAULT_LIMIT`], capped at [`MAX_LIMIT`].",
    "What to attach to each row.",
};

constexpr std::string_view kOrderDescription =
    "Row ordering. Every one of these is tie-broken on the node address, because\na surface whose row order moves "
    "between two runs over one unchanged graph\ncannot be diffed — and this graph has already produced one "
    "nondeterministic\nresult order (`ostrel-sink-*` in SARIF).";
// The names are written out here while the default of "order" comes from to_json(Order), so both
// spellings have to agree or the published default would match none of the alternatives.
constexpr std::array<Described, 5> kOrderValues = {{
    {"security_first",
     "Confirmed exploitable first, then open exposures, then audit flags, then\nanything the model speaks about at "
     "all, then the rest. Within a band,\nthe most severe first."},
    {"path", "By repo-relative path, then line."},
    {"name", "By symbol name."},
    {"hops", "Nearest to the seed first. Same as `path` when there is no traversal."},
    {"address",
     "By node address alone — the most boring order there is, and the one to\nask for when diffing two answers."},
}};

constexpr std::string_view kIncludeDescription = "What travels on each row.";
constexpr std::string_view kIncludeSecurity =
    "The threat model's column for each row — what it declares, and which of\nthe two kinds of silence a blank one "
    "is. Default true: a graph answer\nthat mentions security nowhere is a developer-tooling answer.";
constexpr std::string_view kIncludeSignature = "The stored signature, where the indexer recorded one.";

constexpr std::string_view kSelectDescription = "The seed set.";
// Indexed by the position of the alternative in Select::value: 0 All, 1 Symbol, 2 Nodes, 3 Search,
// 4 Matching. select_variant uses the same index for the tag, the field name and the limit, so a
// new alternative needs an entry at the same position in all four tables.
constexpr std::array<std::string_view, 5> kSelectVariantDescriptions = {
    "Every node in the graph. With no traversal this is the plain\n\"find me everything matching\" query.",
    "Exactly one symbol, addressed exactly — a bare name, a qualified name,\nor `file::symbol`. Resolution is "
    "unique-or-refuse: a name several\nsymbols carry is an error naming the candidates, never one of them\nchosen "
    "silently. See [`symbol_address`].",
    "Several exact addresses. Each is resolved the same unique-or-refuse\nway; capped at [`MAX_SELECT_NODES`].",
    "Substring discovery over `name` and `qualified_name`. This is the\n*discovery* half of the contract the rest of "
    "the graph keeps: results\ncarry the exact address the addressed forms accept.",
    "Every node matching a structural predicate — the seed-side twin of the\ntop-level `filter`. With no traversal "
    "the two are the same question;\nwith one, this chooses where the walk starts.",
};

constexpr std::string_view kTraversalDescription = "A bounded expansion from the seed.";
// Positions follow the members of Traversal. The caps on hops and nodes are stated in this prose
// alone, since unsigned_schema publishes a lower bound but no upper one.
constexpr std::array<std::string_view, 5> kTraversalFieldDescriptions = {
    "Edge kinds to walk. Empty = `calls`.",
    "Which way. `in` is \"who reaches me\" (callers, dependents); `out` is\n\"what do I reach\" (callees, "
    "dependencies).",
    "Hops. Capped at [`MAX_HOPS`].",
    "Whether the seed nodes are themselves reported. Default true.",
    "Nodes the walk may visit before stopping. Capped at\n[`MAX_NODE_BUDGET`]; hitting it is reported as truncation, "
    "never\nsilently.",
};
constexpr std::string_view kDirectionDescription = "Which way an edge is walked.";
constexpr std::array<Described, 3> kDirectionValues = {{
    {"out", "Follow edges forward: what this calls, what it imports, what it is built\non."},
    {"in", "Follow edges backward: who calls this, who imports it, who depends on\nit."},
    {"both", "Both, in one walk. A node's hop count is the shortest of the two."},
}};

constexpr std::string_view kNodeFilterDescription =
    "A structural predicate over graph nodes. Every field is optional; the ones\nthat are set are AND-ed, and a list "
    "inside one field is OR-ed.";
// Positions follow the members of NodeFilter. Entries 2 to 7 are the free texts: node_filter_ref
// passes them through limited, which adds the closing limit paragraph, so a limit written here as
// well would appear twice.
constexpr std::array<std::string_view, 9> kFilterFieldDescriptions = {
    "Node kinds to keep. Empty = any kind.",
    "Source languages to keep, decided from the file extension the node sits\nin — the same mapping "
    "[`Language::from_extension`] uses everywhere else.\nEmpty = any language.",
    "Keep nodes whose repo-relative path starts with this. A directory, so\n`src/auth` and `src/auth/` mean the same "
    "thing.",
    "Keep nodes whose path contains this substring. `%` and `_` are escaped:\nthey are literal characters here, not "
    "wildcards.",
    "Drop nodes whose path contains any of these. Applied after the keeps,\nso `path_prefix: crates/, "
    "exclude_path_contains: [/tests/]` reads the\nway it looks.",
    "Keep nodes whose `name` is exactly this.",
    "Keep nodes whose `name` contains this substring, case-insensitively.",
    "Keep nodes whose `name` starts with this, case-insensitively.",
    "Keep nodes at these declared visibilities.\n\n**Read [`VisibilityLevel`] before acting on this.** `private` "
    "does not\nmean the same thing in every language the indexer reads, and a query\nthat uses this filter across "
    "more than one language gets a warning on\nits answer saying so.",
};

constexpr std::string_view kSecurityFilterDescription =
    "A predicate over what the threat model declares about a node.\n\nThis is the clause that makes the surface "
    "worth building: a knowledge graph\nanyone can produce, joined to which parts of it carry declared risk, which\n"
    "are defended, who signed for them, and when that signature lapses. Every\nfield composes with every field of "
    "[`NodeFilter`] and with a traversal in\nthe same query.\n\nReads the same indexes the standalone security "
    "queries read —\n[`SecurityIndex`],\n[`MitigationIndex`],\n[`AcceptanceRegister`] and\n[`TestReachReport`] — so "
    "a composed answer and\na standalone one cannot disagree about the same node.";
// Positions follow the members of SecurityFilter, from declares_exposure at 0 to anchor at 14.
// Entries 3, 4, 5, 7 and 8 (control, threat, asset, cwe, handles) are free texts and get their
// limit appended by security_filter_ref; the others go out unchanged.
constexpr std::array<std::string_view, 15> kSecurityFieldDescriptions = {
    "`true` — keep only nodes carrying a declared `@exposes`.\n`false` — keep only nodes carrying none.",
    "`true` — keep only nodes with an exposure NO `@mitigates` covers, by the\nnode-scoped coverage rule in "
    "[`wardline_coverage`].\n`false` — keep only nodes whose every exposure is covered.\n\nImplies "
    "`declares_exposure: true` when set: a node with no exposure has\nneither an open one nor a covered one.",
    "Keep only nodes declared to uphold a `@mitigates`.",
    "Keep only nodes upholding this control id. `#prepared-stmts` and\n`prepared-stmts` are the same control — a "
    "Wardline concept has two\nspellings and one identity, and both sides of this comparison are\ncanonicalised "
    "before it is made.",
    "Keep only nodes whose annotations name this threat id. Canonicalised the\nsame way `control` is.",
    "Keep only nodes whose annotations name this asset.",
    "Keep only nodes carrying an annotation at one of these severities.",
    "Keep only nodes whose annotations cite this CWE, e.g. `CWE-89`.",
    "Keep only nodes declared to `@handles` one of these data\nclassifications: `pii`, `secrets`, `financial`, `phi`, "
    "`internal`,\n`public`, … Matched as the ingestion stored them.",
    "Keep only nodes carrying a `@confirmed` — verified exploitable, not\ntheoretical.",
    "Keep only nodes carrying an `@audit` — flagged for human review.",
    "Keep only nodes at a declared `@boundary`.",
    "Keep only nodes covered by a risk acceptance, optionally narrowed to\nexpiry state and signer state. This is the "
    "governance join: what\nsomebody signed for, and when that signature stops covering.",
    "`true` — keep only declared exposures NO test reaches. Composes\n[`wardline_test_reach`], whose four verdicts "
    "are preserved on\nthe row: an exposure nothing demonstrably reaches is not the same\nfinding as one we merely "
    "cannot resolve the edges for.",
    "Whether an annotation on a node's FILE counts as a claim about the node.\n\nDefaults to [`AnchorScope::Node`], "
    "which is the strict reading and the\nright one: widening a file's exposures onto every symbol in it put 286\n"
    "unreferenced symbols of this repository into a \"declared exposure\"\nbucket they had declared nothing "
    "themselves. See\n[`security_column`].",
};

constexpr std::string_view kAcceptedDescription = "Narrow to accepted risk, and to which acceptances.";
constexpr std::array<std::string_view, 4> kAcceptedFieldDescriptions = {
    "Keep only acceptances in these expiry states. Empty = any.\n\n`expired` is the one worth naming: a risk "
    "somebody signed for, whose\nsignature has run out, is open again and nothing in the code changed to\nsay so.",
    "Keep only acceptances in these attribution states. Empty = any.",
    "The date expiry is judged against, `YYYY-MM-DD`. Omitted = today.\n\nAn argument rather than a call to the "
    "clock, so the same graph gives the\nsame answer in a test, and so a caller can ask what will have lapsed by\nthe "
    "audit date.",
    "How many days ahead count as `expiring` rather than `current`.",
};

constexpr std::string_view kAnchorDescription = "Which annotations count as claims about a node.";
// The first name has to stay the spelling that to_json(AnchorScope::Node) writes, as that output
// is the published default of "anchor".
constexpr std::array<Described, 2> kAnchorValues = {{
    {"node",
     "Only annotations anchored to this node itself. For a file node, the\nfile's own annotations. The default and "
     "the strict reading."},
    {"node_or_file",
     "Also count annotations anchored to the node's file. Wider, and useful\nwhen asking \"which code sits in a file "
     "that declares X\" — but it is a\nclaim about the neighbourhood, not about the symbol."},
}};

// ---- Building blocks ----

Json type_schema(std::string_view type) { return Json{{"type", type}}; }
Json optional_bool() { return json_schema::optional(type_schema("boolean")); }
// The width is conveyed by the format alone: "uint32" for hop and day counts, "uint" for the
// 64-bit row limit and node budget.
Json unsigned_schema(std::string_view format) {
  return Json{{"type", "integer"}, {"format", format}, {"minimum", 0}};
}
Json array_schema(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }

// ---- Limits ----
// Every free text and every list of them states its limit the way each
// bounded tool argument does: "Limit: ..." closing its description, and
// the same bound in JSON Schema's words. Planning refuses beyond them.

std::string line_limit() { return std::to_string(kMaxLineLength) + " characters"; }
// States the number of entries and the length of one entry, the same two bounds that line_list
// publishes as maxItems and maxLength. A caller has to give both functions the same count, as
// node_filter_ref does with kMaxListEntries.
std::string list_limit(size_t entries) {
  return std::to_string(entries) + " entries of " + line_limit() + " each";
}
// The blank line makes the limit a paragraph of its own, and the full stop is added here, so the
// limit is passed without one.
std::string limited(std::string_view description, const std::string& limit) {
  return std::string(description) + "\n\nLimit: " + limit + ".";
}
Json line_text() { return Json{{"type", "string"}, {"maxLength", kMaxLineLength}}; }
Json optional_line() { return json_schema::optional(line_text()); }
Json line_list(size_t entries) {
  Json schema = array_schema(line_text());
  schema["maxItems"] = entries;
  return schema;
}

// A property: its value schema with its description and, when given, its default.
Json property(Json schema, std::string_view description, std::optional<Json> fallback = std::nullopt) {
  schema["description"] = description;
  // An absent fallback and a null one differ: no argument publishes no default, while nullptr
  // becomes an engaged optional holding JSON null and publishes "default": null. The optional
  // fields below rely on the second form.
  if (fallback) schema["default"] = std::move(*fallback);
  return schema;
}

// A closed record: "additionalProperties" false, no "required".
Json closed_object(std::string_view description, Json properties) {
  // Nothing is listed as required because each property of the records built here has a default,
  // so an empty object is a valid instance. The alternatives of the selection do need required
  // keys, which is why select_variant builds its own object.
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"description", description},
              {"properties", std::move(properties)}};
}

// "oneOf" one described string constant per value.
template <size_t N>
Json constant_alternatives(const std::array<Described, N>& values, std::string_view description) {
  // JSON Schema's oneOf accepts a value only when exactly one alternative matches, so the names in
  // a table have to be distinct: a name entered twice would match two alternatives and be
  // rejected. Among the three direction values, "in" matches the second constant and fails the
  // other two.
  Json one_of = Json::array();
  for (const auto& v : values) {
    one_of.push_back(Json{{"type", "string"}, {"const", v.name}, {"description", v.description}});
  }
  return Json{{"oneOf", std::move(one_of)}, {"description", description}};
}

// ---- Definitions ----

Json language_ref(Defs& defs) {
  return defs.reference("Language", [](Defs&) { return language_schema(); });
}
// The acceptance vocabularies are published by the security views.
Json expiry_status_ref(Defs& defs) {
  return defs.reference("ExpiryStatus", [](Defs&) { return security::expiry_status_schema(); });
}
Json attribution_ref(Defs& defs) {
  return defs.reference("Attribution", [](Defs&) { return security::attribution_schema(); });
}

// Called for the top-level "filter" and for the matching selection. Both go under the one name
// "NodeFilter", so a change made for one of them changes the other too.
Json node_filter_ref(Defs& defs) {
  return defs.reference("NodeFilter", [](Defs& d) {
    const auto& text = kFilterFieldDescriptions;
    // Lists default to [] and single texts to null, the two ways this record says that a field
    // imposes nothing; the writer emits the same values for unset fields.
    Json props = {
        {"kind", property(array_schema(node_kind_schema(d)), text[0], Json::array())},
        {"language", property(array_schema(language_ref(d)), text[1], Json::array())},
        {"path_prefix", property(optional_line(), limited(text[2], line_limit()), nullptr)},
        {"path_contains", property(optional_line(), limited(text[3], line_limit()), nullptr)},
        {"exclude_path_contains",
         property(line_list(kMaxListEntries), limited(text[4], list_limit(kMaxListEntries)), Json::array())},
        {"name_equals", property(optional_line(), limited(text[5], line_limit()), nullptr)},
        {"name_contains", property(optional_line(), limited(text[6], line_limit()), nullptr)},
        {"name_starts_with", property(optional_line(), limited(text[7], line_limit()), nullptr)},
        {"visibility", property(array_schema(visibility_level_schema(d)), text[8], Json::array())},
    };
    return closed_object(kNodeFilterDescription, std::move(props));
  });
}

// One alternative of the selection: the "from" constant and the variant's field.
Json select_variant(size_t variant, std::optional<Json> field_schema) {
  // The tags are the words a caller writes under "from", and each one pins its alternative, so
  // they have to be the words the reader accepts.
  static constexpr std::array<std::string_view, 5> kTags = {"all", "symbol", "nodes", "search", "matching"};
  static constexpr std::array<std::string_view, 5> kFields = {"", "symbol", "addresses", "text", "filter"};
  // Built at the first call and kept, because std::to_string makes its strings at run time. The
  // search entry also names a lower bound, which is published in this prose only, as line_text
  // sets just maxLength. The matching alternative states no limit because the fields of its filter
  // carry their own.
  static const std::array<std::string, 5> kLimits = {"", line_limit(), list_limit(kMaxSelectNodes),
                                                     std::to_string(kMinSearchLength) + " to " + line_limit(), ""};
  const std::string_view text = kSelectVariantDescriptions[variant];
  Json schema = {{"type", "object"},
                 {"additionalProperties", false},
                 {"description", kLimits[variant].empty() ? std::string(text) : limited(text, kLimits[variant])},
                 {"properties", {{"from", {{"type", "string"}, {"const", kTags[variant]}}}}},
                 {"required", Json::array({"from"})}};
  // Absent for variant 0, whose whole document is {"from": "all"}. For the others the field is
  // entered as a property and as required: with variant 1, required becomes ["from", "symbol"], so
  // a tag without its value does not fit.
  if (field_schema) {
    const std::string field(kFields[variant]);
    schema["properties"][field] = std::move(*field_schema);
    schema["required"].push_back(field);
  }
  return schema;
}

Json select_ref(Defs& defs) {
  return defs.reference("Select", [](Defs& d) {
    // The numbers are positions in Select::value. As each alternative fixes "from" to a different
    // constant, {"from": "search", "text": "parse"} can fit the fourth and no other, which is what
    // oneOf demands.
    Json one_of = Json::array({
        select_variant(0, std::nullopt),
        select_variant(1, line_text()),
        select_variant(2, line_list(kMaxSelectNodes)),
        select_variant(3, line_text()),
        select_variant(4, node_filter_ref(d)),
    });
    return Json{{"oneOf", std::move(one_of)}, {"description", kSelectDescription}};
  });
}

Json direction_ref(Defs& defs) {
  return defs.reference("TraversalDirection",
                        [](Defs&) { return constant_alternatives(kDirectionValues, kDirectionDescription); });
}

Json traversal_ref(Defs& defs) {
  return defs.reference("Traversal", [](Defs& d) {
    const auto& text = kTraversalFieldDescriptions;
    // The default of "direction" follows the writer's spelling, while true for "include_seed" is
    // written by hand and has to change together with the initialiser in Traversal. Null for hops
    // and budget means that planning chooses the number, not that the walk is unbounded.
    Json props = {
        {"edges", property(array_schema(edge_kind_schema(d)), text[0], Json::array())},
        {"direction", property(direction_ref(d), text[1], to_json(TraversalDirection::Out))},
        {"max_hops", property(json_schema::optional(unsigned_schema("uint32")), text[2], nullptr)},
        {"include_seed", property(type_schema("boolean"), text[3], true)},
        {"node_budget", property(json_schema::optional(unsigned_schema("uint")), text[4], nullptr)},
    };
    return closed_object(kTraversalDescription, std::move(props));
  });
}

Json severity_ref(Defs& defs) {
  // A plain enum is enough because no severity has a description of its own. The words run from
  // highest to lowest like the C++ enum and have to match those json_name(Severity) gives.
  return defs.reference("Severity", [](Defs&) {
    return Json{{"type", "string"},
                {"enum", Json::array({"critical", "high", "medium", "low", "info"})},
                {"description", "Declared severity."}};
  });
}

Json anchor_ref(Defs& defs) {
  return defs.reference("AnchorScope",
                        [](Defs&) { return constant_alternatives(kAnchorValues, kAnchorDescription); });
}

Json accepted_ref(Defs& defs) {
  return defs.reference("AcceptedFilter", [](Defs& d) {
    const auto& text = kAcceptedFieldDescriptions;
    // The schema of "as_of" bounds the length only; the YYYY-MM-DD form is given in its
    // description.
    Json props = {
        {"status", property(array_schema(expiry_status_ref(d)), text[0], Json::array())},
        {"attribution", property(array_schema(attribution_ref(d)), text[1], Json::array())},
        {"as_of", property(optional_line(), limited(text[2], line_limit()), nullptr)},
        {"expiring_within_days", property(json_schema::optional(unsigned_schema("uint32")), text[3], nullptr)},
    };
    return closed_object(kAcceptedDescription, std::move(props));
  });
}

Json security_filter_ref(Defs& defs) {
  return defs.reference("SecurityFilter", [](Defs& d) {
    const auto& text = kSecurityFieldDescriptions;
    // Null means no condition, which is not the same as false: false for "declares_exposure" keeps
    // the nodes without an exposure, null keeps both kinds.
    const Json none = nullptr;
    // The acceptance filter is optional as a whole: null asks nothing about acceptance, whereas an
    // object with its fields unset still asks for an accepted risk. Anchor has no null state,
    // because it qualifies the other conditions and needs a value whenever one of them is set.
    Json props = {
        {"declares_exposure", property(optional_bool(), text[0], none)},
        {"exposure_open", property(optional_bool(), text[1], none)},
        {"declares_control", property(optional_bool(), text[2], none)},
        {"control", property(optional_line(), limited(text[3], line_limit()), none)},
        {"threat", property(optional_line(), limited(text[4], line_limit()), none)},
        {"asset", property(optional_line(), limited(text[5], line_limit()), none)},
        {"severity", property(array_schema(severity_ref(d)), text[6], Json::array())},
        {"cwe", property(optional_line(), limited(text[7], line_limit()), none)},
        {"handles",
         property(line_list(kMaxListEntries), limited(text[8], list_limit(kMaxListEntries)), Json::array())},
        {"confirmed", property(optional_bool(), text[9], none)},
        {"flagged_for_audit", property(optional_bool(), text[10], none)},
        {"at_trust_boundary", property(optional_bool(), text[11], none)},
        {"accepted", property(json_schema::optional(accepted_ref(d)), text[12], none)},
        {"untested", property(optional_bool(), text[13], none)},
        {"anchor", property(anchor_ref(d), text[14], to_json(AnchorScope::Node))},
    };
    return closed_object(kSecurityFilterDescription, std::move(props));
  });
}

Json order_ref(Defs& defs) {
  return defs.reference("Order", [](Defs&) { return constant_alternatives(kOrderValues, kOrderDescription); });
}

Json include_ref(Defs& defs) {
  return defs.reference("Include", [](Defs&) {
    // These two literals repeat the initialisers of Include. The "include" property of the whole
    // query takes its default from to_json of a default Include, so changing one side alone would
    // publish two defaults that disagree.
    Json props = {
        {"security", property(type_schema("boolean"), kIncludeSecurity, true)},
        {"signature", property(type_schema("boolean"), kIncludeSignature, false)},
    };
    return closed_object(kIncludeDescription, std::move(props));
  });
}

Json graph_query_definition(Defs& d) {
  const auto& text = kQueryFieldDescriptions;
  // A default-constructed query supplies the defaults of the record fields, so they follow the
  // member initialisers and hold every key in full. The default of "security", for example,
  // includes "anchor": "node" beside its nulls and empty lists.
  const GraphQuery empty;
  // A null "traverse" means no walk at all, which differs from a traversal whose fields are left
  // at their defaults. The 0.0–1.0 range of "min_confidence" is given in its description and not
  // as schema bounds.
  Json props = {
      {"select", property(select_ref(d), text[0], to_json(empty.select))},
      {"filter", property(node_filter_ref(d), text[1], to_json(empty.filter))},
      {"security", property(security_filter_ref(d), text[2], to_json(empty.security))},
      {"traverse", property(json_schema::optional(traversal_ref(d)), text[3], nullptr)},
      {"min_confidence",
       property(json_schema::optional(Json{{"type", "number"}, {"format", "float"}}), text[4], nullptr)},
      {"order", property(order_ref(d), text[5], to_json(empty.order))},
      {"limit", property(json_schema::optional(unsigned_schema("uint")), text[6], nullptr)},
      {"include", property(include_ref(d), text[7], to_json(empty.include))},
  };
  return closed_object(kGraphQueryDescription, std::move(props));
}

}  // namespace

// The nested types are reached in turn from this one call: SecurityFilter asks for AcceptedFilter,
// which asks for ExpiryStatus and Attribution. The caller gets the reference, and the schemas
// themselves are found in defs.
Json graph_query_schema(json_schema::Definitions& defs) {
  return defs.reference("GraphQuery", graph_query_definition);
}

}  // namespace ostrel::graph_query
