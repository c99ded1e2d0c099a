// What each candidate of a composed query learns from the threat model, how
// the security filter lets it through, how it is ranked and ordered, and
// how a kept candidate becomes an answer row. The indexes behind the
// acceptance and test-reach keys are built once per query from their
// reports and looked up per candidate.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_query/answer.h"
#include "graph_query/plan.h"
#include "graph_query/walk.h"
#include "security/acceptances.h"
#include "security/security_index.h"
#include "security/test_reach.h"
#include "store/read_model.h"
#include "store/sqlite.h"

namespace ostrel::graph_query {

// The notes of a column that count as claims about the candidate: all of
// them under `node_or_file` or for a node above symbol level, else only
// those anchored to the symbol. Pointers into the column, which outlives it.
struct Scoped {
  std::vector<const security::AnnotationNote*> exposures;
  std::vector<const security::AnnotationNote*> confirmed;
  std::vector<const security::AnnotationNote*> controls;
  std::vector<const security::AnnotationNote*> audits;

  static Scoped of(const security::SecurityColumn& column, AnchorScope anchor, uint8_t level);
  bool empty() const { return exposures.empty() && confirmed.empty() && controls.empty() && audits.empty(); }
  // The most severe declared severity (0 critical .. 4 info), 255 for none.
  uint8_t severity_rank() const;
  // Every note of the four lists, in list order.
  std::vector<const security::AnnotationNote*> all() const;
};

// The acceptance register indexed by node id and, for entries on no node,
// by file.
struct Acceptances {
  security::AcceptanceRegister reg;
  std::map<std::string, std::vector<size_t>, std::less<>> by_node;
  std::map<std::string, std::vector<size_t>, std::less<>> by_file;
  uint64_t not_anchored_to_a_node = 0;

  static Acceptances of(security::AcceptanceRegister reg);
  // The entries that apply to the node, in register order: those on the
  // node, and those on its file when `node_or_file` or the node is a file
  // (or coarser).
  std::vector<const security::AcceptanceEntry*> for_node(const NodeRow& node, bool node_or_file) const;
};

// The test-reach report indexed by exposure address.
struct TestReach {
  security::TestReachReport report;
  std::map<std::string, std::vector<size_t>, std::less<>> by_node;

  static TestReach of(security::TestReachReport report);
  // The positions of the node's exposures in the report, in report order.
  const std::vector<size_t>* for_node(std::string_view id) const;
};

// A candidate that passed the filter, with its two ranks.
struct Scored {
  NodeRow node;
  security::SecurityColumn column;
  Visit visit;
  uint8_t security_rank = 5;    // 0 confirmed .. 5 silent
  uint8_t severity_rank = 255;  // 0 critical .. 4 info, 255 none
};

// Whether the candidate passes every key of the filter that is set.
bool keeps(const SecurityFilter& filter, const security::SecurityColumn& column, const Scoped& scoped,
           const NodeRow& node, const Acceptances* acceptances, const TestReach* test_reach);

// The candidate ranked for the default order.
Scored rank(NodeRow node, security::SecurityColumn column, const Scoped& scoped, Visit visit);

// Orders the records by the query's order; every order ends on the address,
// so the result is total.
void sort_rows(std::vector<Scored>& rows, Order order);

// The answer row of a kept record.
Row build_row(const Plan& plan, Scored record, const Acceptances* acceptances, const TestReach* test_reach);

// The graph's node, edge and annotation counts; a count that cannot be
// read is an error. Counted once per read-only connection and kept.
Expected<GraphFacts, GraphQueryError> graph_facts(sqlite::Connection& conn);

// The language name of a file path by the extension after its last '.'.
std::string_view path_language(std::string_view path);

}  // namespace ostrel::graph_query
