// The composed query document: one JSON value that states a whole question
// about the graph (where the node set starts, which nodes are reported,
// what the threat model must say of them, how far to walk and along which
// edges, how rows are ordered and cut, what each row carries).
//
// Reading is strict: an unknown key anywhere is refused by name, because a
// misspelled clause silently ignored would answer a wider question than
// the one asked. Reading checks shapes and types only; every rule about
// values (lengths, ranges, emptiness) belongs to planning. Every record may
// also be given positionally, as an array of its values in declaration
// order. Writing emits every key (absent values as null, empty lists as
// []), so a written query is the whole question spelled out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graph_query/kinds.h"
#include "repo/types.h"
#include "security/acceptance_vocabulary.h"
#include "util/json.h"
#include "util/json_read.h"
#include "util/json_schema.h"

namespace ostrel::graph_query {

// A structural predicate over graph nodes: the fields that are set are
// AND-ed, the items of one list OR-ed; an empty list or absent text
// imposes nothing. Texts are kept exactly as received.
struct NodeFilter {
  std::vector<NodeKind> kind;
  std::vector<Language> language;
  std::optional<std::string> path_prefix;
  std::optional<std::string> path_contains;
  std::vector<std::string> exclude_path_contains;
  std::optional<std::string> name_equals;
  std::optional<std::string> name_contains;
  std::optional<std::string> name_starts_with;
  std::vector<VisibilityLevel> visibility;

  bool operator==(const NodeFilter&) const = default;
};

// Where the node set starts. Written as an object tagged by "from".
struct Select {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Symbol {
    std::string symbol;
    bool operator==(const Symbol&) const = default;
  };
  struct Nodes {
    std::vector<std::string> addresses;
    bool operator==(const Nodes&) const = default;
  };
  struct Search {
    std::string text;
    bool operator==(const Search&) const = default;
  };
  struct Matching {
    NodeFilter filter;
    bool operator==(const Matching&) const = default;
  };

  std::variant<All, Symbol, Nodes, Search, Matching> value;

  bool operator==(const Select&) const = default;
};

// Which way an edge is walked.
enum class TraversalDirection : uint8_t { Out, In, Both };

// A bounded expansion from the seed, as requested (planning applies the
// defaults and caps).
struct Traversal {
  std::vector<EdgeKind> edges;  // empty: planning walks "calls"
  TraversalDirection direction = TraversalDirection::Out;
  std::optional<uint32_t> max_hops;
  bool include_seed = true;
  std::optional<uint64_t> node_budget;

  bool operator==(const Traversal&) const = default;
};

// A declared severity; declaration order is the severity rank, highest first.
enum class Severity : uint8_t { Critical, High, Medium, Low, Info };

// Whether an annotation stored with `stored` counts as being at `severity`:
// the text trimmed of white space, then of every leading and trailing '['
// and ']', ASCII-lower-cased, equals the severity's spelling or its alias
// ("p0" critical, "p1" high, "p2" medium, "p3" low; info has none).
bool matches(Severity severity, std::string_view stored);

// Which annotations count as claims about a node.
enum class AnchorScope : uint8_t { Node, NodeOrFile };

// Narrowing to accepted risk, and to which acceptances.
struct AcceptedFilter {
  std::vector<security::ExpiryStatus> status;     // empty: any expiry state
  std::vector<security::Attribution> attribution; // empty: any attribution state
  std::optional<std::string> as_of;               // "YYYY-MM-DD", unchecked here; absent: today
  std::optional<uint32_t> expiring_within_days;   // absent: 30 days

  bool operator==(const AcceptedFilter&) const = default;
};

// A predicate over what the threat model declares about a node.
struct SecurityFilter {
  std::optional<bool> declares_exposure;
  std::optional<bool> exposure_open;
  std::optional<bool> declares_control;
  std::optional<std::string> control;
  std::optional<std::string> threat;
  std::optional<std::string> asset;
  std::vector<Severity> severity;
  std::optional<std::string> cwe;
  std::vector<std::string> handles;
  std::optional<bool> confirmed;
  std::optional<bool> flagged_for_audit;
  std::optional<bool> at_trust_boundary;
  std::optional<AcceptedFilter> accepted;
  std::optional<bool> untested;
  AnchorScope anchor = AnchorScope::Node;

  bool operator==(const SecurityFilter&) const = default;
};

// Row ordering; every order is tie-broken on the node address.
enum class Order : uint8_t { SecurityFirst, Path, Name, Hops, Address };

// What each row carries.
struct Include {
  bool security = true;
  bool signature = false;

  bool operator==(const Include&) const = default;
};

// The whole question. The default value is the empty query: every node,
// no constraint, no walk, security-first order, the threat model's column
// on each row.
struct GraphQuery {
  Select select;
  NodeFilter filter;
  SecurityFilter security;
  std::optional<Traversal> traverse;
  std::optional<float> min_confidence;  // absent: planning's floor
  Order order = Order::SecurityFirst;
  std::optional<uint64_t> limit;        // absent: planning's default
  Include include;

  bool operator==(const GraphQuery&) const = default;
};

// The deepest nesting a query document may have; deeper documents are
// refused before any of their values is read. The deepest meaningful
// value lies six levels down.
inline constexpr size_t kMaxDocumentDepth = 64;

// ---- Reading ------------------------------------------------------------------

// Reads the query document: the first fault (in ascending key order within
// a record) is the refusal, with the exact text of the value's reader and
// the path to the value; nothing of a refused document survives.
json_read::Read<GraphQuery> read_graph_query(const Json& value);

// The readers of the parts, for the places that hold them. `buffered`
// marks a value read inside a matching selection.
json_read::Read<Select> read_select(const Json& value);
json_read::Read<NodeFilter> read_node_filter(const Json& value, bool buffered);
json_read::Read<SecurityFilter> read_security_filter(const Json& value);
json_read::Read<AcceptedFilter> read_accepted_filter(const Json& value);
json_read::Read<Traversal> read_traversal(const Json& value);
json_read::Read<TraversalDirection> read_traversal_direction(const Json& value);
json_read::Read<Severity> read_severity(const Json& value);
json_read::Read<AnchorScope> read_anchor_scope(const Json& value);
json_read::Read<Order> read_order(const Json& value);
json_read::Read<Include> read_include(const Json& value);
json_read::Read<Language> read_language(const Json& value, bool buffered);

// ---- Writing ------------------------------------------------------------------

// Every key written; absent values as null, empty lists as []. A 32-bit
// float is written as its widening to 64 bits (0.3 as 0.30000001192092896).
Json to_json(const GraphQuery& query);
Json to_json(const Select& select);
Json to_json(const NodeFilter& filter);
Json to_json(const SecurityFilter& filter);
Json to_json(const AcceptedFilter& filter);
Json to_json(const Traversal& traversal);
Json to_json(TraversalDirection direction);
Json to_json(Severity severity);
Json to_json(AnchorScope anchor);
Json to_json(Order order);
Json to_json(const Include& include);

// The JSON names ("out", "high", "node_or_file", "security_first").
std::string_view json_name(TraversalDirection direction);
std::string_view json_name(Severity severity);
std::string_view json_name(AnchorScope anchor);
std::string_view json_name(Order order);

// ---- Schema ---------------------------------------------------------------------

// The reference to the published definition "GraphQuery", entering it and
// every definition it is built from into `defs` (seventeen in all:
// AcceptedFilter, AnchorScope, Attribution, EdgeKind, ExpiryStatus,
// GraphQuery, Include, Language, NodeFilter, NodeKind, Order,
// SecurityFilter, Select, Severity, Traversal, TraversalDirection,
// VisibilityLevel). Optional values are in their pre-rewrite form ("null"
// in the type, or anyOf with a null type); the tool schema's nullable
// rewrite turns them into their published form.
Json graph_query_schema(json_schema::Definitions& defs);

}  // namespace ostrel::graph_query
