// The answer of `ostrel_call_chain`: the shortest chain of calls from one
// resolved symbol to another, step by step with what the threat model
// declares at each step, a reading of the security along the route, and a
// verdict that says whether a missing chain is a claim about the code or a
// property of an index that left call sites unplaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/call_graph.h"
#include "store/graph.h"
#include "queries/query_error.h"
#include "queries/report_facts.h"
#include "security/security_index.h"
#include "store/graph.h"
#include "store/read_model.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

enum class ChainVerdict {
  PathFound,                   // "path_found"
  NoPathThroughResolvedEdges,  // "no_path_through_resolved_edges": some call site was left unplaced
  NoPath,                      // "no_path": every call site was placed; a claim about the code
};
std::string_view to_text(ChainVerdict verdict);

// One node of the chain.
struct ChainStep {
  std::string address;  // node id
  std::string name;     // qualified name, else name; the id when the node cannot be found
  std::string file;     // "" when none
  int64_t line = 0;
  uint64_t hop = 0;  // 0 for the start symbol
  security::SecurityColumn security;
};

Json to_json(const ChainStep& step);

// The steps' security columns read as one route.
struct PathSecurity {
  bool crosses_declared_boundary = false;
  std::vector<std::string> boundary_at;  // addresses of boundary steps, path order
  uint64_t steps_with_exposures = 0;
  uint64_t open_exposures_on_path = 0;
  uint64_t confirmed_on_path = 0;
  uint64_t steps_model_is_silent_about = 0;
  std::optional<security::Silence> silence;  // of the last silent step

  // Folds the steps in path order.
  static PathSecurity of(const std::vector<ChainStep>& steps);
};

// "boundary_at" left out when empty, "silence" when absent.
Json to_json(const PathSecurity& security);

struct CallChainReport {
  NodeRow from;
  NodeRow to;
  ChainVerdict verdict = ChainVerdict::NoPath;
  std::string note;
  bool found = false;
  uint64_t hops = 0;
  uint64_t max_depth = 0;  // as passed
  // Set when no chain was found and the walk left calls unfollowed at the
  // depth bound: the answer covers chains of at most `max_depth` hops.
  std::optional<WalkCut> walk_cut;
  ModelCoverage model;
  EdgeResolution edges;  // of "calls"
  ParseCoverage parse;
  std::vector<ChainStep> path;
  PathSecurity path_security;
};

// Every key always written; "walk_cut" null or {"bound": "max_depth", "limit"}.
Json to_json(const CallChainReport& report);

// The verdict and its note from what the walk found and how complete the
// graph's calls are. "no_path" needs every recorded calls edge resolved and
// a declined-site census that is recorded, readable and empty.
std::pair<ChainVerdict, std::string> chain_verdict(bool found, const EdgeResolution& edges,
                                                   const std::optional<WalkCut>& cut);

// Runs the shortest-chain walk (which takes the graph's read side itself),
// then takes the read side again to describe the chain. The caller must not
// hold the lock. Fails with the walk's error, StoreFailed "Lock poisoned",
// or StoreFailed naming a graph read that failed.
Expected<CallChainReport, QueryError> call_chain(const Ostrel& graph, NodeRow from, NodeRow to, uint64_t max_depth);

// The job of the tool: resolves `from`, then `to`, under the read guard,
// releases it and builds the report.
Expected<CallChainReport, QueryError> query_call_chain(const Ostrel& graph, std::string_view from,
                                                       std::string_view to, uint64_t max_depth);

}  // namespace ostrel::queries
