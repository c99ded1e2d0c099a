// Planning: a composed query document turned into the question that runs.
// Every free text is trimmed and proven to be one printable line, every
// list of enumerated values deduplicated, every omitted number given its
// default, every number beyond its bound clamped with a warning, and every
// clause that cannot run refused with a message naming the field and how
// to ask instead. Planning is a pure function of the document: no
// database, no clock, no symbol resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph_query/error.h"
#include "graph_query/query.h"
#include "util/expected.h"

namespace ostrel::graph_query {

// Rows returned when `limit` is omitted, and the largest `limit`.
inline constexpr uint64_t kDefaultLimit = 100;
inline constexpr uint64_t kMaxLimit = 2000;
// Most addresses a nodes selection may hold.
inline constexpr size_t kMaxSelectNodes = 500;
// Hop limit of a walk: default and largest.
inline constexpr uint32_t kDefaultHops = 1;
inline constexpr uint32_t kMaxHops = 10;
// Node budget of a walk: default and largest.
inline constexpr uint64_t kDefaultNodeBudget = 5000;
inline constexpr uint64_t kMaxNodeBudget = 50000;
// Edge-confidence floor when `min_confidence` is omitted.
inline constexpr float kDefaultConfidenceFloor = 0.5F;
// Most characters one free text may hold after trimming.
inline constexpr size_t kMaxLineLength = 512;
// Most entries a list of free texts (excluded path fragments, handled data
// classes) may hold: each excluded fragment is one more term of the SQL
// condition, and SQLite refuses an expression tree deeper than 1000.
inline constexpr size_t kMaxListEntries = 100;
// Fewest characters a search text may hold after trimming.
inline constexpr size_t kMinSearchLength = 2;

// A walk as it will run. Invariants: `edges` is non-empty and holds no
// duplicate; max_hops <= kMaxHops; 1 <= node_budget <= kMaxNodeBudget.
struct PlannedTraversal {
  std::vector<EdgeKind> edges;
  TraversalDirection direction = TraversalDirection::Out;
  uint32_t max_hops = kDefaultHops;
  bool include_seed = true;
  uint64_t node_budget = kDefaultNodeBudget;

  bool operator==(const PlannedTraversal&) const = default;
};

// The validated question. Its texts are trimmed, its lists deduplicated
// (except the addresses and the excluded path fragments, kept as given),
// 0 <= min_confidence <= 1 and 1 <= limit <= kMaxLimit. `warnings` holds
// the adjustments planning made, in the order it made them; the plan keeps
// no other record of what was defaulted or clamped.
struct Plan {
  Select select;
  NodeFilter filter;
  SecurityFilter security;
  std::optional<PlannedTraversal> traversal;
  float min_confidence = kDefaultConfidenceFloor;
  uint64_t limit = kDefaultLimit;
  Order order = Order::SecurityFirst;
  Include include;
  std::vector<std::string> warnings;

  bool operator==(const Plan&) const = default;
};

// Plans the document; the first refusal (in the order select, filter,
// security texts, min_confidence, limit, node budget) replaces the plan
// entirely and is always the `Invalid` variant.
Expected<Plan, GraphQueryError> plan(const GraphQuery& query);

// One free text: trimmed of Unicode white space at both ends, then refused
// when longer than kMaxLineLength characters, then when it holds a control
// character. `field` names it in the refusal. The result may be empty.
Expected<std::string, GraphQueryError> check_line(std::string_view field, std::string_view text);

// One node filter normalised under `path` ("filter" or "select.filter"),
// appending its adjustments to `warnings`.
Expected<NodeFilter, GraphQueryError> plan_filter(const NodeFilter& filter, std::string_view path,
                                                  std::vector<std::string>& warnings);

// A single-precision value as a plain decimal: the shortest digits that
// read back as the same value, never in exponent notation, no fraction for
// a whole number ("2", "1.5", "-0.1", "0.3", "100000000000000000000" for
// 1e20). Not-finite values are written "inf", "-inf" and "nan".
std::string plain_decimal(float value);

}  // namespace ostrel::graph_query
