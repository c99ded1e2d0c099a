// The answer of a composed query: the rows, and beside them how the
// question was understood, how large the graph is, which bounds cut the
// answer, how much of it rests on weak edges, how far a walk went and which
// security scope applied. An explain-only call is answered by the echo
// alone. The records are plain values; each is written as one JSON object
// by the rules of its writer: an absent optional key and an empty list or
// map are left out where a field says so, never written as null, and a
// 32-bit float is written as its widening to 64 bits (null when it is not
// finite).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/report_facts.h"
#include "security/acceptances.h"
#include "security/security_index.h"
#include "util/json.h"

namespace ostrel::graph_query {

using CountMap = std::map<std::string, uint64_t>;

// The query as understood. `adjustments` left out when empty.
struct QueryEcho {
  std::string rendered;      // the clauses, one per line
  std::string command_line;  // an equivalent command line
  Json normalized;           // the planned query as a query document
  std::vector<std::string> adjustments;  // planning's warnings, in order

  bool operator==(const QueryEcho&) const = default;
};

// The size of the whole graph.
struct GraphFacts {
  uint64_t nodes = 0;
  uint64_t edges = 0;
  uint64_t annotations = 0;
};

// Which bound cut an answer.
enum class TruncationBound : uint8_t { RowLimit, TraversalNodeBudget, TraversalHopLimit, SeedScanCap, SelectNodeCap };

// "row_limit", "traversal_node_budget", "traversal_hop_limit",
// "seed_scan_cap", "select_node_cap".
std::string_view spelling(TruncationBound bound);

// One bound that cut the answer: its value, the count that met it, and a
// sentence saying what was cut and how to widen the answer.
struct TruncationReason {
  TruncationBound bound = TruncationBound::RowLimit;
  uint64_t limit = 0;
  uint64_t reached = 0;
  std::string note;
};

// The bounds that cut the answer, in the order execution met them. Written
// with "truncated" and "complete" derived from whether there is a reason;
// "reasons" left out when empty.
struct Truncation {
  std::vector<TruncationReason> reasons;

  bool truncated() const { return !reasons.empty(); }
};

// One tier of edge confidence, a fixed text.
struct TierDoc {
  std::string_view tier;
  float confidence = 0;
  std::string_view means;
};

// The confidence floor in force and what the walk followed per tier.
// "edges_followed_by_tier" left out when empty.
struct ConfidenceFacts {
  float floor = 0.5F;
  float default_floor = 0.5F;
  bool lowered_below_default = false;
  bool raised_above_default = false;
  std::vector<TierDoc> tiers;
  CountMap edges_followed_by_tier;
  uint64_t rows_resting_on_below_default_edges = 0;

  // The facts of a floor before execution adds its counts: the default,
  // both comparisons with it, and the six tiers.
  static ConfidenceFacts for_floor(float floor);
};

// How far a walk went. Every key written. `resolution` holds, per followed
// edge kind, how much of that kind the graph resolved.
struct TraversalFacts {
  std::vector<std::string> edges;  // stored spellings, in the plan's order
  std::string direction;           // "out", "in" or "both"
  uint32_t max_hops = 0;
  uint32_t hops_walked = 0;
  uint64_t nodes_visited = 0;
  uint64_t node_budget = 0;
  uint64_t frontier_remaining = 0;
  std::vector<queries::EdgeResolution> resolution;
};

// Written beside the acceptance scope's counts: which acceptances each one
// covers.
inline constexpr std::string_view kAcceptanceScopeCountsNote =
    "`total`, `by_status` and `by_attribution` count every acceptance in the register, before the filter's "
    "status and attribution narrowing; `matching` and `not_anchored_to_a_node` count the acceptances that pass "
    "it.";

// The acceptance register's summary the filter was judged against.
struct AcceptanceScope {
  std::string as_of;  // "YYYY-MM-DD"
  uint32_t expiring_within_days = 0;
  uint64_t total = 0;
  CountMap by_status;
  CountMap by_attribution;
  bool graph_records_attribution = false;
  bool graph_records_expiry = false;
  uint64_t not_anchored_to_a_node = 0;
  // Acceptances that pass the filter's status and attribution narrowing
  // (`total` and the two maps count the whole register).
  uint64_t matching = 0;
};

// The test-reach report's summary the filter was judged against.
struct TestReachScope {
  uint64_t max_depth = 0;
  bool test_files_indexed = false;
  uint64_t test_files = 0;
  uint64_t exposures_examined = 0;
  double unresolved_calls_share = 0;  // rounded to three decimals
  CountMap by_verdict;
};

// The security filter as applied. "acceptances" and "test_reach" left out
// when absent.
struct SecurityScopeFacts {
  std::vector<std::string> clauses;  // as the echo renders them
  std::string anchor;                // "node" or "node_or_file"
  std::optional<AcceptanceScope> acceptances;
  std::optional<TestReachScope> test_reach;
};

// How a row was reached. Every key written.
struct Reach {
  uint32_t hops = 0;
  std::string via;  // stored edge spelling, "seed" for a seed
  float min_edge_confidence = 1.0F;
  std::string weakest_tier;
  bool below_default_floor = false;
};

// The test reach of one declared exposure on a row. "severity" and
// "depth" left out when absent.
struct RowTestReach {
  std::string threat;
  std::optional<std::string> severity;
  std::string verdict;
  bool mitigated = false;
  std::optional<uint64_t> depth;
  uint64_t reaching_test_files = 0;
};

// One answer row, one graph node. "qualified_name", "reach", "security"
// and "signature" left out when absent; "acceptances" and "test_reach"
// when empty.
struct Row {
  std::string address;
  std::string name;
  std::optional<std::string> qualified_name;
  std::string kind;  // stored node type
  std::string file;  // "" when the node has none
  int64_t line = 0;  // 0 when unknown
  std::string language;
  std::string visibility;  // stored text, "" when none
  bool in_seed = true;
  std::optional<Reach> reach;
  std::optional<security::SecurityColumn> security;
  std::vector<security::AcceptanceEntry> acceptances;
  std::vector<RowTestReach> test_reach;
  std::optional<std::string> signature;
};

// Wall-clock milliseconds per phase, all written.
struct Timings {
  uint64_t open = 0;
  uint64_t seed = 0;
  uint64_t traverse = 0;
  uint64_t security_index = 0;
  uint64_t acceptances = 0;
  uint64_t test_reach = 0;
  uint64_t filter = 0;
  uint64_t materialise = 0;
  uint64_t total = 0;
};

// The answer. "traversal" and "security_scope" left out when absent,
// "warnings" when empty; "returned" is the number of rows.
struct GraphAnswer {
  QueryEcho query;
  GraphFacts graph;
  uint64_t matched = 0;
  Truncation truncation;
  ConfidenceFacts confidence;
  std::optional<TraversalFacts> traversal;
  queries::ModelCoverage model;
  std::optional<SecurityScopeFacts> security_scope;
  std::vector<std::string> warnings;
  Timings timings_ms;
  std::vector<Row> rows;
};

Json to_json(const QueryEcho& echo);
Json to_json(const GraphFacts& facts);
Json to_json(const TruncationReason& reason);
Json to_json(const Truncation& truncation);
Json to_json(const TierDoc& tier);
Json to_json(const ConfidenceFacts& facts);
Json to_json(const TraversalFacts& facts);
Json to_json(const AcceptanceScope& scope);
Json to_json(const TestReachScope& scope);
Json to_json(const SecurityScopeFacts& scope);
Json to_json(const Reach& reach);
Json to_json(const RowTestReach& reach);
Json to_json(const Row& row);
Json to_json(const Timings& timings);
Json to_json(const GraphAnswer& answer);

// The answer of an explain-only call: {"explain_only": true, "query": echo}.
Json explain_only_json(const QueryEcho& echo);

}  // namespace ostrel::graph_query
