// The completeness facts on seeded graphs: edge resolution with its shares
// and declined census, the impact edge facts, parse and model coverage, and
// a node's display facts.
#include "queries/report_facts.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// `resolved` calls edges to the node n and `dangling` to ids that are none.
std::string calls_sql(int resolved, int dangling) {
  // The sources f0, f1 and so on are never inserted as nodes, so the target alone decides whether
  // an edge is resolved. calls_sql(2, 1) gives f0 and f1 to n, and f2 to unresolved:x2.
  std::string sql = "INSERT INTO graph_nodes (id, level, node_type, name) VALUES ('n', 3, 'function', 'n');";
  for (int i = 0; i < resolved + dangling; ++i) {
    sql += "INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES ('f" + std::to_string(i) + "', '" +
           (i < resolved ? std::string("n") : "unresolved:x" + std::to_string(i)) + "', 'calls');";
  }
  return sql;
}

TEST(ReportFacts, EdgeResolutionSharesRoundToThreeDecimals) {
  struct Case {
    int resolved, dangling;
    double share;
  };
  // The share is unresolved / total: 1/3 gives 0.333 and 2/3 gives 0.667. 1/16 is 0.0625, a tie
  // that goes up to 0.063, unlike the percentages of the parse census, which go to the even
  // neighbour. No edges at all give 0.0, not a division by zero.
  for (const Case c : {Case{0, 0, 0.0}, Case{2, 1, 0.333}, Case{1, 2, 0.667}, Case{15, 1, 0.063}, Case{0, 4, 1.0}}) {
    TestGraph graph;
    graph.exec(calls_sql(c.resolved, c.dangling));
    auto conn = graph.connect();
    auto edges = edge_resolution(conn, {"calls"});
    ASSERT_TRUE(edges) << edges.error().message;
    EXPECT_EQ(edges->total, static_cast<uint64_t>(c.resolved + c.dangling));
    EXPECT_EQ(edges->resolved, static_cast<uint64_t>(c.resolved));
    EXPECT_EQ(edges->unresolved, static_cast<uint64_t>(c.dangling));
    // An exact comparison of doubles, so the rounded share must be the very value the literal
    // stands for.
    EXPECT_EQ(edges->unresolved_share, c.share) << c.resolved << "/" << c.dangling;
  }
}

TEST(ReportFacts, EdgeResolutionCountsTheKindsAsked) {
  TestGraph graph("graphs/structural.sql");
  auto conn = graph.connect();
  // `declined` is null here because calls are not among the kinds asked; the query for calls below
  // does get one.
  auto deps = edge_resolution(conn, {"imports", "uses"});
  ASSERT_TRUE(deps);
  // 8 dependency edges, 4 of them to module ids that are no nodes.
  EXPECT_EQ(to_json(*deps), Json::parse(R"({"declined":null,"edge_types":["imports","uses"],"resolved":4,)"
                                        R"("total":8,"unresolved":4,"unresolved_share":0.5})"));
  auto calls = edge_resolution(conn, {"calls"});
  ASSERT_TRUE(calls);
  ASSERT_TRUE(calls->declined);  // present although nothing was declined
  EXPECT_TRUE(calls->declined->recorded);
  EXPECT_EQ(calls->declined->total, 0u);
  EXPECT_EQ(calls->unresolved, 0u);
  // A kind that quotes itself is a bound value, never SQL text.
  auto odd = edge_resolution(conn, {"calls') OR ('1' = '1"});
  ASSERT_TRUE(odd);
  // Spliced into the statement, the OR would have been true for every edge and the total would not
  // be 0.
  EXPECT_EQ(odd->total, 0u);
  EXPECT_FALSE(odd->declined);
}

TEST(ReportFacts, EdgeResolutionCountsEveryEdgeIntoAMissingTarget) {
  TestGraph graph;
  // Targets that share a prefix or differ in case only are different ids;
  // several edges into one missing target each count.
  graph.exec(
      "INSERT INTO graph_nodes (id, level, node_type, name) VALUES ('n', 3, 'function', 'n'), "
      "('n/a', 3, 'function', 'a');"
      "INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES ('f1', 'n', 'calls'), ('f2', 'n', 'uses'), "
      "('f3', 'gone', 'calls'), ('f4', 'gone', 'uses'), ('f5', 'N', 'calls'), ('f6', 'n/a', 'calls'), "
      "('f7', 'n/', 'calls'), ('f8', 'gone', 'calls'), ('f9', 'n/ab', 'imports');");
  auto conn = graph.connect();
  struct Case {
    std::vector<std::string> kinds;
    uint64_t total, resolved;
  };
  // The calls are f1, f3, f5, f6, f7 and f8, of which only f1 (to n) and f6 (to n/a) reach a node:
  // 6 and 2. "N" and "n/" are no ids. Adding uses brings f2, resolved, and f4, dangling: 8 and 3.
  // The one import goes to n/ab, which merely begins like n/a.
  for (const Case& c : {Case{{"calls"}, 6, 2}, Case{{"calls", "uses"}, 8, 3}, Case{{"imports"}, 1, 0},
                        Case{{"uses"}, 2, 1}}) {
    auto edges = edge_resolution(conn, c.kinds);
    ASSERT_TRUE(edges) << edges.error().message;
    EXPECT_EQ(edges->total, c.total) << c.kinds[0];
    EXPECT_EQ(edges->resolved, c.resolved) << c.kinds[0];
    EXPECT_EQ(edges->unresolved, c.total - c.resolved) << c.kinds[0];
  }
}

// A read-only connection keeps each kind list's census: asked again, in
// any order, every list still gets its own counts.
TEST(ReportFacts, AReadOnlyConnectionKeepsEachKindListsOwnCensus) {
  TestGraph graph("graphs/structural.sql");
  auto writable = graph.connect();
  const Ostrel handle = graph.open();
  // The guard is held through both rounds, so every `kept` answer comes from the same read-only
  // connection.
  auto guard = handle.read_conn_public();
  ASSERT_TRUE(guard);
  // The second and third lists hold the same kinds in a different order, and the fourth is a part
  // of both. A census kept under too coarse a key would show up as a difference from the fresh
  // count, in the numbers or in `edge_types`.
  const std::vector<std::vector<std::string>> lists = {{"calls"}, {"imports", "uses"}, {"uses", "imports"}, {"uses"}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& kinds : lists) {
      auto kept = edge_resolution(guard->conn(), kinds);
      auto fresh = edge_resolution(writable, kinds);
      ASSERT_TRUE(kept && fresh) << kinds[0];
      EXPECT_EQ(to_json(*kept), to_json(*fresh)) << kinds[0] << " round " << round;
    }
  }
}

TEST(ReportFacts, AFailedCountIsAnErrorNotAResolvedGraph) {
  TestGraph graph("graphs/structural.sql");
  // Done before the connection is opened. Both functions must then return an error, since a count
  // of 0 would read as a graph with nothing unresolved.
  testing::corrupt_table(graph.path(), "graph_edges");
  auto conn = graph.connect();
  EXPECT_FALSE(edge_resolution(conn, {"calls"}));
  EXPECT_FALSE(impact_edge_facts(conn, "src/c.rs::sink", 0.5f));
}

TEST(ReportFacts, ImpactEdgeFactsCountInboundCallsBelowTheFloor) {
  TestGraph graph;
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name) VALUES ('t', 3, 'function', 't');
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES
      ('a', 't', 'calls', 1.0), ('b', 't', 'calls', 0.3), ('c', 't', 'calls', NULL),
      ('d', 't', 'calls', 0.49999999), ('e', 't', 'uses', 0.1);
  )sql");
  auto conn = graph.connect();
  // Four of the five edges are calls; the one from e is a uses edge and is left out although its
  // confidence is 0.1. Below the floor is b alone: a is at 1.0, and c has no confidence, which
  // does not count as low.
  auto facts = impact_edge_facts(conn, "t", 0.5f);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->inbound_calls_recorded, 4u);
  // 0.49999999 reads back as 0.5 at single precision: not below.
  EXPECT_EQ(facts->inbound_calls_below_confidence, 1u);
  // These are the calls of the whole graph, not of the node t. The two numbers agree only because
  // each call here goes to t.
  EXPECT_EQ(facts->graph.total, 4u);
  EXPECT_EQ(facts->graph.unresolved, 0u);
  const Json json = to_json(*facts);
  // 0.5 has an exact form in single and double precision, so the float floor comes through the
  // JSON unchanged. A floor such as 0.3 would not compare equal to its double literal.
  EXPECT_EQ(json["min_confidence"], 0.5);
  EXPECT_EQ(json["graph"]["edge_types"], Json::array({"calls"}));
  EXPECT_TRUE(json["parse"]["recorded"]);
}

TEST(ReportFacts, ParseCoverage) {
  TestGraph graph("graphs/structural.sql");
  auto conn = graph.connect();
  EXPECT_EQ(to_json(ParseCoverage::of(conn)),
            Json::parse(R"({"by_language":{},"examples":[],"files_degraded":0,"files_fully_read_share":1.0,)"
                        R"("files_indexed":8,"note":null,"recorded":true})"));

  // The rows are added while `conn` is open, and the next census on that same connection has to
  // see them.
  graph.exec(
      "INSERT INTO parse_failures (file_path, language, error_nodes, missing_nodes, first_error_line, "
      "first_error_text, bytes_unparsed, bytes_total) VALUES ('src/a.rs', 'rust', 1, 0, 3, 'ERROR', 10, 40), "
      "('src/b.rs', 'rust', 1, 0, NULL, NULL, 5, 50), ('src/c.rs', 'rust', 1, 0, 1, 'ERROR', 1, 10)");
  const ParseCoverage partial = ParseCoverage::of(conn);
  EXPECT_EQ(partial.files_degraded, 3u);
  // (8 - 3) / 8.
  EXPECT_EQ(partial.files_fully_read_share, 0.625);
  EXPECT_EQ(partial.by_language.at("rust"), 3u);
  // a.rs comes first with 10 bytes lost, against 5 and 1. Its 10 of 40 bytes make the 25%.
  EXPECT_EQ(partial.examples.front(), "src/a.rs:3 (25% lost) — ERROR");
  ASSERT_TRUE(partial.note);
  EXPECT_TRUE(partial.note->starts_with("Incomplete: 3 of 8 indexed files")) << *partial.note;

  TestGraph empty;
  auto bare = empty.connect();
  // Without file nodes the share is absent rather than 1.0, which would claim that everything was
  // read.
  EXPECT_EQ(ParseCoverage::of(bare).files_fully_read_share, std::nullopt);  // no file nodes
  empty.exec("DROP TABLE parse_failures");
  auto older = empty.connect();
  const ParseCoverage old = ParseCoverage::of(older);
  EXPECT_FALSE(old.recorded);
  EXPECT_EQ(old.files_fully_read_share, std::nullopt);
  ASSERT_TRUE(old.note);
  EXPECT_TRUE(old.note->starts_with("This graph predates parse-failure recording")) << *old.note;
}

TEST(ReportFacts, ModelCoverageAndNodeFile) {
  TestGraph graph("graphs/structural.sql");
  auto conn = graph.connect();
  auto index = security::SecurityIndex::load(conn);
  ASSERT_TRUE(index);
  EXPECT_EQ(to_json(ModelCoverage::of(*index)), Json::parse(R"({"annotations_indexed":6,"model_present":true})"));
  graph.exec("DELETE FROM annotations");
  // Loaded again after the delete. Having no annotations is not an error: the load succeeds and
  // the coverage reports that no model is present.
  auto none = security::SecurityIndex::load(conn);
  ASSERT_TRUE(none);
  EXPECT_FALSE(ModelCoverage::of(*none).model_present);

  // The result has two layers: the outer one fails on an error, the inner one is empty when no
  // node has the id. Both are checked before the node is used.
  auto sink = node_file(conn, "src/c.rs::sink");
  ASSERT_TRUE(sink && *sink);
  EXPECT_EQ((*sink)->name, "app::sink");
  EXPECT_EQ((*sink)->file, "src/c.rs");
  EXPECT_EQ((*sink)->line, 9);
  auto lowly = node_file(conn, "src/a.rs::lowly");  // no qualified name: its name
  ASSERT_TRUE(lowly && *lowly);
  EXPECT_EQ((*lowly)->name, "lowly");
  auto other = node_file(conn, "src/other.rs::OtherGuard");  // no file, no line
  ASSERT_TRUE(other && *other);
  EXPECT_EQ((*other)->file, "");
  EXPECT_EQ((*other)->line, 0);
  // An id that is no node is a successful lookup with an empty inner value, not an error.
  auto missing = node_file(conn, "module:serde");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace ostrel::queries
