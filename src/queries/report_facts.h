// The completeness facts every structural answer carries beside its rows, so
// that an empty or short answer about the code can be told from a gap in the
// index: how many edges of the walked kinds reached a node, whether the graph
// carries a threat model (the parse coverage is in parse_coverage.h),
// and for the impact answer how many recorded calls reach the target. Also
// the display name, file and line of a node, which several reports show.
//
// None of these takes the graph's lock: the caller holds the read side and
// lends the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/parse_coverage.h"
#include "security/security_index.h"
#include "store/declined.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::queries {

// part / whole rounded to three decimals, halves away from zero; 0.0 for a
// zero whole.
double share3(uint64_t part, uint64_t whole);

// How far the edges of some kinds resolved, over the whole graph.
struct EdgeResolution {
  std::vector<std::string> edge_types;  // as passed in, in order
  uint64_t total = 0;
  uint64_t resolved = 0;    // edges whose target is a node
  uint64_t unresolved = 0;  // total - resolved
  double unresolved_share = 0.0;
  // The call sites the resolver declined to draw; only when "calls" is counted.
  std::optional<DeclinedCalls> declined;
};

// Every key always written; "declined" null when absent.
Json to_json(const EdgeResolution& edges);

// Counts every edge of the kinds (bound as parameters), with no confidence
// floor; the declined census is added when one of them is "calls". A failed
// count is an error: zero counts would read as a fully resolved graph. On a
// read-only connection each kind list is counted once and kept for the
// connection's life (its file does not change under it).
sqlite::Result<EdgeResolution> edge_resolution(sqlite::Connection& conn, const std::vector<std::string>& edge_types);

// Whether the graph carries threat-model annotations at all.
struct ModelCoverage {
  uint64_t annotations_indexed = 0;
  bool model_present = false;

  // From the security index the report loaded for the same answer.
  static ModelCoverage of(const security::SecurityIndex& index);
  // From a count of the annotation rows, for answers that load no index.
  static sqlite::Result<ModelCoverage> count(sqlite::Connection& conn);
};

Json to_json(const ModelCoverage& model);

// The edge facts of the impact answer.
struct ImpactEdgeFacts {
  float min_confidence = 0.0f;  // the floor the impact walk used, echoed
  uint64_t inbound_calls_recorded = 0;
  uint64_t inbound_calls_below_confidence = 0;  // NULL is not below
  EdgeResolution graph;                         // of "calls"
  ParseCoverage parse;
};

Json to_json(const ImpactEdgeFacts& facts);

// The `calls` edges into the target, those recorded below the floor (compared
// at single precision), and the graph's call resolution and parse coverage.
sqlite::Result<ImpactEdgeFacts> impact_edge_facts(sqlite::Connection& conn, std::string_view symbol_id,
                                                  float min_confidence);

// What a report shows of a node: its qualified name (else its name), its file
// ("" when none) and its first line (0 when none).
struct NodeFile {
  std::string name;
  std::string file;
  int64_t line = 0;
};

// Nothing for an id that names no node; a failed read is an error.
sqlite::Result<std::optional<NodeFile>> node_file(sqlite::Connection& conn, std::string_view node_id);

}  // namespace ostrel::queries
