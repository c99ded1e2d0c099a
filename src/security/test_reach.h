// The test reach report: for every declared exposure, whether a test calls
// the exposed code through resolved calls edges, how close the nearest test
// is, and when none does, how far that silence can be trusted (declined
// call sites naming a walked symbol); with the facts the answer rests on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "security/error.h"
#include "security/reach_walk.h"
#include "security/test_files.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::security {

struct ReachOptions {
  std::vector<Reach> verdicts;  // keep only these; empty keeps all
  uint32_t max_depth = 6;       // used as 1..20
  bool include_test_files = false;

  // The options with the verdict filter of a filter word (trimmed, ASCII
  // case ignored; blank or absent changes nothing), or the refusal that
  // names the word and every valid one.
  Expected<ReachOptions, std::string> with_verdict(const std::optional<std::string>& word) const;
};

// 0 critical/p0, 1 high/p1, 2 medium/p2, 3 low/p3, 4 anything else or none.
uint32_t severity_rank(const std::optional<std::string>& severity);

struct ExposureReach {
  Reach verdict = Reach::NotAnchoredToSymbol;
  std::optional<std::string> symbol;   // name; anchored only
  std::optional<std::string> address;  // node id; anchored only
  std::string file;
  int64_t line = 0;
  std::string threat;  // "" when none
  std::optional<std::string> severity;
  std::vector<std::string> cwe;
  std::optional<std::string> description;
  bool mitigated = false;
  ReachFacts reach;  // zero facts when not anchored
  uint32_t max_depth = 0;  // the bound the walk ran under, for its cut
};
// The exposure with "walk_cut" null, or {"bound", "limit"} when a bound left
// callers unwalked.
Json to_json(const ExposureReach& exposure);

struct EdgeFacts {
  uint64_t calls_edges = 0;
  uint64_t resolved_calls_edges = 0;
  uint64_t unresolved_calls_edges = 0;
  double unresolved_share = 0;
  uint64_t calls_from_test_files = 0;
  uint64_t unresolved_calls_from_test_files = 0;
};
Json to_json(const EdgeFacts& facts);

// What test reach reads of a graph before any exposure: the graph with its
// test files marked, the declined call sites indexed, the test files and
// the calls edges' facts. All of it follows from the graph file alone, so a
// read-only connection keeps one for its life (the server's kept connection
// then answers repeated reports without reading them again).
struct ReachBase {
  ReachGraph graph;
  UnresolvedIndex::Built declined;
  TestFileMap tests;
  uint64_t files_in_graph = 0;  // distinct file paths of the nodes
  EdgeFacts edges;

  // The base kept with `conn`, or read now (and kept when `conn` is
  // read-only). A failed read is an error and keeps nothing.
  static Result<std::shared_ptr<const ReachBase>> of(sqlite::Connection& conn);
};

struct TestReachReport {
  uint32_t max_depth = 6;
  bool test_files_indexed = false;
  EdgeFacts edges;
  TestClassification classification;
  uint64_t total_exposures = 0;
  uint64_t symbol_anchored = 0;
  uint64_t returned = 0;
  std::map<std::string, uint64_t> by_verdict;
  std::map<std::string, uint64_t> reached_by_depth;
  uint64_t unmitigated_and_unreached = 0;
  // Walks a bound stopped with callers left, by bound ("max_depth",
  // "max_nodes"), over every exposure read.
  std::map<std::string, uint64_t> walks_cut;
  uint64_t skipped_rows = 0;  // exposure rows whose columns could not be read
  std::vector<ExposureReach> exposures;

  // Reads nodes, resolved calls, declined sites, mitigations and exposures
  // once each, then walks each exposure in memory. A failed read is an error.
  static Result<TestReachReport> load(sqlite::Connection& conn, const ReachOptions& options);
};
Json to_json(const TestReachReport& report);

}  // namespace ostrel::security
