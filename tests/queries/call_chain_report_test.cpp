// The call-chain report on seeded graphs: its three verdicts (with the
// declined call sites and the depth bound weighing on a miss), the steps,
// path security and the job's resolution of both ends.
#include "queries/call_chain_report.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// Builds an end of the chain by hand, so the tests that use it call call_chain directly and skip
// the symbol resolution that query_call_chain does. The id doubles as the name and the other
// fields keep their defaults.
NodeRow node(const std::string& id) {
  NodeRow row;
  row.id = id;
  row.name = id;
  return row;
}

// Opens the graph anew on each call, so whatever a test wrote with exec before the call is there
// to be read. The depth counts hops, that is edges, not steps.
CallChainReport report_of(const TestGraph& graph, const std::string& from, const std::string& to,
                          uint64_t depth = 10) {
  const Ostrel handle = graph.open();
  auto report = call_chain(handle, node(from), node(to), depth);
  // EXPECT does not stop the function, so the return below must cope with an error itself: it
  // hands back an empty report, and the caller's own checks then run against that instead of a
  // value that does not exist.
  EXPECT_TRUE(report) << (report ? "" : display(report.error()));
  return report ? std::move(*report) : CallChainReport{};
}

// "address@hop" per step.
std::vector<std::string> steps(const CallChainReport& report) {
  std::vector<std::string> out;
  for (const auto& step : report.path) out.push_back(step.address + "@" + std::to_string(step.hop));
  return out;
}

using Steps = std::vector<std::string>;

// Hops count edges and the path counts nodes: entry to route to sink is 2 hops and three steps,
// numbered from 0.
TEST(CallChainReport, AFoundChainWithTheSecurityAlongIt) {
  TestGraph graph("graphs/structural.sql");
  const CallChainReport report = report_of(graph, "src/a.rs::entry", "src/c.rs::sink");
  EXPECT_EQ(report.verdict, ChainVerdict::PathFound);
  EXPECT_EQ(report.note, "shortest path through resolved calls edges");
  EXPECT_EQ(report.hops, 2u);
  EXPECT_EQ(steps(report), (Steps{"src/a.rs::entry@0", "src/b.rs::route@1", "src/c.rs::sink@2"}));
  EXPECT_EQ(report.path[1].name, "app::route");
  EXPECT_EQ(report.path[1].file, "src/b.rs");
  EXPECT_EQ(report.path[1].line, 5);

  // The whole object is compared, so an added or lost key fails as well as a wrong number. The
  // counts are of this path's three steps, while annotations_indexed below stays 6 for a path on
  // which one step has nothing declared.
  const Json security = to_json(report.path_security);
  EXPECT_EQ(security, Json::parse(R"({"boundary_at":["src/b.rs::route"],"confirmed_on_path":1,)"
                                  R"("crosses_declared_boundary":true,"open_exposures_on_path":1,)"
                                  R"("silence":"nothing_declared_here","steps_model_is_silent_about":1,)"
                                  R"("steps_with_exposures":1})"));
  const Json json = to_json(report);
  EXPECT_EQ(json["model"], Json::parse(R"({"annotations_indexed":6,"model_present":true})"));
  EXPECT_EQ(json["edges"]["edge_types"], Json::array({"calls"}));
  // A walk that no bound cut is written as null; the depth miss further down has an object here.
  EXPECT_EQ(json["walk_cut"], nullptr);
  EXPECT_EQ(json["from"]["id"], "src/a.rs::entry");
  EXPECT_EQ(json["max_depth"], 10);
  EXPECT_TRUE(json["parse"]["recorded"]);

  // The walk follows calls whatever their confidence: lowly -> island is 0.3.
  EXPECT_EQ(steps(report_of(graph, "src/a.rs::entry", "src/e.rs::island")),
            (Steps{"src/a.rs::entry@0", "src/a.rs::lowly@1", "src/e.rs::island@2"}));
  // One symbol at both ends.
  const CallChainReport same = report_of(graph, "src/c.rs::sink", "src/c.rs::sink", 1);
  // The path needs no edge: its single step is both ends, at hop 0.
  EXPECT_TRUE(same.found);
  EXPECT_EQ(steps(same), (Steps{"src/c.rs::sink@0"}));
}

// Each case searches the same two ends and changes only what the graph records, so a different
// verdict or note can come only from the seed.
TEST(CallChainReport, AMissIsAClaimAboutTheCodeOnlyWhenEveryCallSiteWasPlaced) {
  struct Case {
    const char* what;
    const char* seed;
    ChainVerdict verdict;
    std::string note;
  };
  const std::string unresolved =
      "no path through the calls edges the indexer placed — and it could not place all of them, so a real path "
      "may run through a dropped call site. This is not a claim that the two are unconnected";
  const std::vector<Case> cases = {
      {"every edge resolved, nothing declined", "", ChainVerdict::NoPath,
       "no path, on a graph in which every recorded calls edge resolved — the one case where this is a claim "
       "about the code"},
      {"one dangling edge anywhere",
       "INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES ('src/a.rs::entry', 'unresolved:x', 'calls')",
       ChainVerdict::NoPathThroughResolvedEdges, unresolved},
      {"a declined call site",
       "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES "
       "('src/e.rs::island', 'obj.run()', 3, 5, 'ambiguous'), ('src/e.rs::island', 'go()', 4, 1, 'ambiguous')",
       ChainVerdict::NoPathThroughResolvedEdges,
       "no path through the calls edges the indexer placed — it declined to draw 2 call sites it saw, so a real "
       "path may run through one of them. This is not a claim that the two are unconnected"},
      {"a graph that does not record declined sites", "DROP TABLE declined_call_sites",
       ChainVerdict::NoPathThroughResolvedEdges,
       "no path through the calls edges the indexer placed — this graph cannot say whether it declined to draw "
       "call sites it saw (see edges.declined), so a real path may run through one of them. This is not a claim "
       "that the two are unconnected"},
  };
  // A fresh fixture per case keeps the seeds from piling up; the dropped table of the last case
  // would otherwise spoil any case put after it.
  for (const auto& c : cases) {
    TestGraph graph("graphs/structural.sql");
    if (*c.seed) graph.exec(c.seed);
    // Calls have a direction: entry reaches island through lowly, but not the other way round. The
    // dangling edge of the second case leaves entry, which this search never reaches, and still
    // weakens the verdict, so the graph as a whole is judged and not just the part walked.
    const CallChainReport report = report_of(graph, "src/e.rs::island", "src/a.rs::entry");
    EXPECT_FALSE(report.found) << c.what;
    EXPECT_EQ(report.verdict, c.verdict) << c.what;
    EXPECT_EQ(report.note, c.note) << c.what;
    EXPECT_EQ(report.walk_cut, std::nullopt) << c.what;  // island calls nothing: the search ran out
    const Json json = to_json(report);
    EXPECT_EQ(json["path"], Json::array()) << c.what;
    // Zero hops alone does not mark a miss, since a path of one step spans no edge either; found
    // and the verdict tell them apart.
    EXPECT_EQ(json["hops"], 0) << c.what;
    // No steps: no boundary list and no silence.
    EXPECT_EQ(json["path_security"], Json::parse(R"({"confirmed_on_path":0,"crosses_declared_boundary":false,)"
                                                 R"("open_exposures_on_path":0,"steps_model_is_silent_about":0,)"
                                                 R"("steps_with_exposures":0})"))
        << c.what;
  }
}

TEST(CallChainReport, AMissCutByTheDepthSaysSo) {
  TestGraph graph("graphs/structural.sql");
  const CallChainReport report = report_of(graph, "src/a.rs::entry", "src/c.rs::sink", 1);
  EXPECT_FALSE(report.found);
  // The depth bound does not change the verdict, which rests on how the calls edges resolved. A
  // reader learns of the cut from the end of the note and from walk_cut.
  EXPECT_EQ(report.verdict, ChainVerdict::NoPath);
  EXPECT_EQ(report.note,
            "no path, on a graph in which every recorded calls edge resolved — the one case where this is a claim "
            "about the code. Only chains of at most 1 hops were searched: calls past that bound were not followed, "
            "so a longer chain may exist");
  EXPECT_EQ(to_json(report)["walk_cut"], Json::parse(R"({"bound":"max_depth","limit":1})"));
  EXPECT_EQ(to_json(report)["max_depth"], 1);
  // The bound is inclusive: the same chain of 2 hops is missed at 1 and found at 2.
  EXPECT_TRUE(report_of(graph, "src/a.rs::entry", "src/c.rs::sink", 2).found);
}

TEST(CallChainReport, StepsOfUnreadableNodesAndAGraphWithoutAModel) {
  TestGraph graph("graphs/structural.sql");
  graph.exec(
      "DELETE FROM annotations;"
      "INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES ('src/c.rs::sink', 'unresolved:exec', 'calls')");
  // The walk goes route, sink, then the edge added above, whose target has no row in graph_nodes.
  // A dangling edge weakens a miss, but a chain that runs over one is still a found path.
  const CallChainReport report = report_of(graph, "src/b.rs::route", "unresolved:exec");
  EXPECT_EQ(report.verdict, ChainVerdict::PathFound);
  ASSERT_EQ(report.path.size(), 3u);
  EXPECT_EQ(report.path[2].name, "unresolved:exec");  // no node: its address
  EXPECT_EQ(report.path[2].file, "");
  EXPECT_EQ(report.path[2].line, 0);
  EXPECT_FALSE(report.model.model_present);
  // With the annotations deleted, all three steps count as silent, and the reason given is the
  // missing model, not that nothing was declared at these places.
  EXPECT_EQ(report.path_security.steps_model_is_silent_about, 3u);
  EXPECT_EQ(report.path_security.silence, security::Silence::GraphCarriesNoModel);
  for (const auto& step : report.path) EXPECT_EQ(step.security.silence, security::Silence::GraphCarriesNoModel);
}

TEST(CallChainReport, AFailedReadFailsTheReport) {
  TestGraph graph("graphs/structural.sql");
  // Only the annotations are damaged, not the edges, so a chain could still be walked; the report
  // must fail all the same and not pass off unread security facts as zeros.
  testing::corrupt_table(graph.path(), "annotations");
  const Ostrel handle = graph.open();
  // Called directly because report_of would count the expected error as a test failure.
  auto report = call_chain(handle, node("src/a.rs::entry"), node("src/c.rs::sink"), 10);
  ASSERT_FALSE(report);
  EXPECT_TRUE(std::holds_alternative<QueryError::StoreFailed>(report.error().v)) << display(report.error());
}

TEST(CallChainReport, TheJobResolvesFromThenTo) {
  testing::StoredGraph graph("graphs/structural.sql");
  // The job takes a bare name, here with spaces around it, as well as a full id, and both ends
  // come back as the nodes they resolved to.
  auto found = query_call_chain(graph.open(), " entry ", "src/c.rs::sink", 10);
  ASSERT_TRUE(found) << display(found.error());
  EXPECT_EQ(found->from.id, "src/a.rs::entry");
  EXPECT_EQ(found->to.id, "src/c.rs::sink");
  EXPECT_EQ(found->hops, 2u);
  // from is refused first, even when to does not resolve either.
  auto neither = query_call_chain(graph.open(), "nowhere", "nothing", 10);
  ASSERT_FALSE(neither);
  const auto* missing = std::get_if<QueryError::SymbolNotFound>(&neither.error().v);
  ASSERT_TRUE(missing);
  // The two unknown names differ so that the error shows which end was refused.
  EXPECT_EQ(missing->symbol, "nowhere");
}

}  // namespace
}  // namespace ostrel::queries
