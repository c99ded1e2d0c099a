// The answer of `ostrel_dependencies`: the direct neighbours of one file or
// symbol over `imports` and `uses` edges in one direction, each with its
// security column, how far the walk reached, and the facts that say what an
// empty answer is worth: how the graph's and the node's own dependency
// edges resolved, the node's unresolved targets, parse and model coverage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "queries/dependency_walk.h"
#include "store/graph.h"
#include "queries/query_error.h"
#include "queries/report_facts.h"
#include "security/security_index.h"
#include "store/graph.h"
#include "store/read_model.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

enum class Direction {
  Dependents,    // "dependents": what imports or uses the node
  Dependencies,  // "dependencies": what the node imports or uses
};
std::string_view to_text(Direction direction);

// A direction word, trimmed of white space and ASCII lower-cased:
// dependents, who_uses, inbound, dependents_of; dependencies, outbound,
// uses, dependencies_of. Nothing for any other text, the empty one included.
std::optional<Direction> parse_direction(std::string_view text);

// "direction '{written}' is not one of: dependents (aliases: inbound,
// who_uses), dependencies (aliases: outbound, uses)".
std::string direction_refusal(std::string_view written);

enum class DependencyVerdict {
  Resolved,                       // "resolved"
  NoResolvedDependencyEdges,      // "no_resolved_dependency_edges"
  NoneThroughResolvedEdges,       // "none_through_resolved_edges"
  NodeDependencyEdgesUnresolved,  // "node_dependency_edges_unresolved"
};
std::string_view to_text(DependencyVerdict verdict);
// The fixed sentence that goes with a verdict.
std::string_view verdict_note(DependencyVerdict verdict);

// One direct neighbour.
struct DependencyRow {
  std::string address;
  std::string name;  // qualified name, else name
  std::string file;  // "" when none
  uint64_t depth = 1;
  security::SecurityColumn security;  // the whole file's column when it has a file
};

Json to_json(const DependencyRow& row);

// A target of the node's own dependency edges that is no node.
struct UnresolvedTarget {
  std::string target;     // the edge's to_id
  std::string edge_type;  // "imports" or "uses"
};

struct DependencyReport {
  Direction direction = Direction::Dependents;
  NodeRow resolved;
  DependencyVerdict verdict = DependencyVerdict::NoneThroughResolvedEdges;
  std::string note;
  ModelCoverage model;
  EdgeResolution edges;  // of "imports" and "uses"
  ParseCoverage parse;
  bool transitive = true;
  uint64_t max_depth = 0;
  std::vector<DependencyRow> direct;
  uint64_t transitive_total = 0;
  uint64_t tree_max_depth = 0;
  bool has_cycles = false;
  std::vector<std::vector<std::string>> cycles;
  // Set when the walk dropped nodes past the depth bound uncounted.
  std::optional<WalkCut> walk_cut;
  std::vector<UnresolvedTarget> unresolved_targets;  // dependencies direction only
  uint64_t neighbours_model_speaks_about = 0;
  uint64_t neighbours_with_open_exposures = 0;
  uint64_t node_outbound_resolved = 0;
  uint64_t node_outbound_unresolved = 0;
};

// "cycles" and "unresolved_targets" left out when empty; "walk_cut" null or
// {"bound": "max_depth", "limit"}; every other key always written.
Json to_json(const DependencyReport& report);

// The node's outbound dependency edges whose target is no node, by target,
// with no confidence floor; a target reached by both kinds is listed twice.
sqlite::Result<std::vector<UnresolvedTarget>> unresolved_outbound(sqlite::Connection& conn, std::string_view id);

// The node's outbound dependency edges whose target is a node, then those
// whose target is not; no confidence floor.
sqlite::Result<std::pair<uint64_t, uint64_t>> node_outbound_counts(sqlite::Connection& conn, std::string_view id);

// The verdict from the rows and the edge counts, first that applies: rows;
// no resolved dependency edge in the graph; the node's own all dangling;
// otherwise none through resolved edges.
DependencyVerdict dependency_verdict(size_t rows, const EdgeResolution& edges, uint64_t node_resolved,
                                     uint64_t node_unresolved);

// Runs the walk of the direction (which takes the read side itself), then
// takes the read side again to describe it. The caller must not hold the
// lock. Fails with the walk's error, StoreFailed "Lock poisoned", or
// StoreFailed naming a graph read that failed.
Expected<DependencyReport, QueryError> dependencies(const Ostrel& graph, NodeRow resolved, Direction direction,
                                                    uint64_t max_depth, bool transitive);

// The file node an address names, by its whole path, by its id without
// "file:", or by a path suffix starting after a "/" (exact, case-sensitive);
// AmbiguousSymbol when several files answer; otherwise the symbol the
// address names (resolve_one).
Expected<NodeRow, QueryError> resolve_file_or_symbol(sqlite::Connection& conn, std::string_view text);

// The job of the tool: resolves the address under the read guard, releases
// it and builds the report.
Expected<DependencyReport, QueryError> query_dependencies(const Ostrel& graph, std::string_view symbol,
                                                          Direction direction, uint64_t max_depth, bool transitive);

}  // namespace ostrel::queries
