/*
 * Loads the test reach report from small graphs and checks what it says about an exposure: reached
 * by a test, not reached, or in doubt. The helpers write symbols, call edges, exposures and
 * declined sites as SQL for a TestGraph; load_report reads the report and exposure_on picks one
 * entry from it. The walk starts at the exposed symbol and goes from callee to caller until it
 * meets a test or a bound cuts it. Further tests cover the option limits, a failed read and the
 * splitting of call texts into identifiers.
 */
#include "security/test_reach.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"
#include "util/json.h"

namespace ostrel::security {
namespace {

using testing::TestGraph;

// The id is what reports show as the address, while the name is what the text of a declined call
// is matched against. The arguments are pasted between single quotes, so they must not contain
// any.
std::string symbol(const std::string& id, const std::string& name, const std::string& file, int line = 1) {
  return "INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start) VALUES ('" + id + "', 3, " +
         "'function', '" + name + "', '" + file + "', " + std::to_string(line) + ");\n";
}
// The edge points from caller to callee; the walk follows it backwards.
std::string call(const std::string& from, const std::string& to) {
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES ('" + from + "', '" + to +
         "', 'calls', 1.0);\n";
}
std::string exposure(const std::string& node, const std::string& file, int line, const std::string& severity = "high",
                     const std::string& threat = "sqli") {
  return "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, severity) VALUES ('e" +
         node + std::to_string(line) + "', '" + node + "', '" + file + "', " + std::to_string(line) +
         ", 'exposes', '{\"threat\":\"" + threat + "\"}', '" + severity + "');\n";
}
// A call that was seen but got no edge. It can raise doubt about a symbol its text names, but it
// never makes a path.
std::string declined_site(const std::string& from, const std::string& text, int line) {
  return "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES ('" + from + "', '" +
         text + "', " + std::to_string(line) + ", 1, 'ambiguous');\n";
}

// A failed load is thrown, which fails the calling test and lets it use the report without
// checking. The connection closes on return, so the report has to stand on its own afterwards.
TestReachReport load_report(const TestGraph& graph, ReachOptions options = {}) {
  auto conn = graph.connect();
  auto report = TestReachReport::load(conn, options);
  if (!report) throw std::runtime_error(display(report.error()));
  return std::move(*report);
}

// Returns a reference into the report, so the report must be a named object that outlives it. With
// several exposures on one address the first in report order is taken.
const ExposureReach& exposure_on(const TestReachReport& report, std::string_view address) {
  for (const auto& e : report.exposures) {
    if (e.address == address) return e;
  }
  throw std::runtime_error("no exposure on " + std::string(address));
}

TEST(TestReachTest, ExposureInATestFileIsReachedAtDepthZero) {
  TestGraph graph("graphs/security.sql");
  graph.exec(exposure("py:tests/test_auth.py:test_login", "tests/test_auth.py", 2));
  const TestReachReport report = load_report(graph);
  const auto& e = exposure_on(report, "py:tests/test_auth.py:test_login");
  EXPECT_EQ(json::write(to_json(e)), json::write(Json::parse(R"({
    "verdict": "reached_by_test", "symbol": "test_login", "address": "py:tests/test_auth.py:test_login",
    "file": "tests/test_auth.py", "line": 2, "threat": "sqli", "severity": "high", "cwe": [], "description": null,
    "mitigated": false, "depth": 0,
    "path": [{"address": "py:tests/test_auth.py:test_login", "symbol": "test_login", "file": "tests/test_auth.py",
              "line": 3}],
    "reaching_test_files": 1, "reverse_closure_size": 1, "unresolved_doubt_count": 0, "unresolved_doubt": [],
    "walk_cut": null})")));
  EXPECT_EQ(report.reached_by_depth, (std::map<std::string, uint64_t>{{"0", 1}}));
  EXPECT_TRUE(report.test_files_indexed);
  // The fixture's own exposures: two on symbols of src/auth.py (one of
  // them mitigated), one on the file itself.
  EXPECT_EQ(report.total_exposures, 5u);
  // Exposures with and without a symbol add up to the total: 4 + 1 = 5.
  EXPECT_EQ(report.symbol_anchored, 4u);
  EXPECT_EQ(report.by_verdict.at("not_anchored_to_symbol"), 1u);
  EXPECT_EQ(report.unmitigated_and_unreached, 2u);
}

// direct <- t1 (a test); far <- mid <- t2 (a test two calls away).
TEST(TestReachTest, DepthOneFindsADirectTestAndSaysTheFartherOneWasCut) {
  TestGraph graph;
  graph.exec(symbol("direct", "direct", "src/a.py") + symbol("far", "far", "src/a.py", 5) +
             symbol("mid", "mid", "src/b.py") + symbol("t1", "test_direct", "tests/test_a.py") +
             symbol("t2", "test_far", "tests/test_b.py") + call("t1", "direct") + call("mid", "far") +
             call("t2", "mid") + exposure("direct", "src/a.py", 1) + exposure("far", "src/a.py", 5));
  ReachOptions options;
  // One step back from "direct" is the test t1. One step back from "far" is only mid, and t2 would
  // need a second step.
  options.max_depth = 1;
  const TestReachReport shallow = load_report(graph, options);
  const auto& direct = exposure_on(shallow, "direct");
  EXPECT_EQ(direct.verdict, Reach::ReachedByTest);
  EXPECT_EQ(direct.reach.depth, 1u);
  ASSERT_EQ(direct.reach.path.size(), 2u);
  // The path runs in call order, from the test down to the exposed symbol, although the walk found
  // it the other way round.
  EXPECT_EQ(direct.reach.path[0].address, "t1");
  EXPECT_EQ(direct.reach.path[1].address, "direct");
  const auto& far = exposure_on(shallow, "far");
  EXPECT_EQ(far.verdict, Reach::UnreachedByTests);
  // The closure holds far itself and mid.
  EXPECT_EQ(far.reach.reverse_closure_size, 2u);
  EXPECT_EQ(json::write(to_json(far)["walk_cut"]), R"({"bound":"max_depth","limit":1})");
  // Only the walk from "far" counts as cut; the one from "direct" found its test within the bound.
  EXPECT_EQ(shallow.walks_cut, (std::map<std::string, uint64_t>{{"max_depth", 1}}));
  // Unreached exposures come first.
  EXPECT_EQ(shallow.exposures.front().address, "far");

  // The default depth is enough to take the second step, so the same graph now yields t2 and no
  // cut.
  const TestReachReport deep = load_report(graph);
  EXPECT_EQ(exposure_on(deep, "far").reach.depth, 2u);
  EXPECT_TRUE(deep.walks_cut.empty());
}

TEST(TestReachTest, TheNodeCapStopsTheWalkAndIsReported) {
  std::string sql = symbol("hub", "hub", "src/hub.py") + exposure("hub", "src/hub.py", 1);
  for (int i = 0; i < 4500; ++i) {
    // Starting at 10000 gives every id five digits, c10000 to c14499, so text order and numeric
    // order agree.
    const std::string id = "c" + std::to_string(10000 + i);
    sql += symbol(id, id, "src/callers.py", i + 1) + call(id, "hub");
  }
  TestGraph graph;
  graph.exec(sql);
  const TestReachReport report = load_report(graph);
  const auto& hub = exposure_on(report, "hub");
  // As the starting symbol is counted, the cap of 4000 leaves room for hub and 3999 of its 4500
  // callers.
  EXPECT_EQ(hub.reach.reverse_closure_size, 4000u);
  EXPECT_EQ(hub.reach.cut, WalkCut::MaxNodes);
  EXPECT_EQ(json::write(to_json(hub)["walk_cut"]), R"({"bound":"max_nodes","limit":4000})");
  EXPECT_EQ(report.walks_cut, (std::map<std::string, uint64_t>{{"max_nodes", 1}}));
  // The edge totals describe the whole graph and are not reduced by the cap on a walk.
  EXPECT_EQ(report.edges.resolved_calls_edges, 4500u);
}

TEST(TestReachTest, DeclinedSitesNamingTheExposureMakeTheDoubt) {
  // No call edge leads to check_token, so the verdict depends on the declined sites added below.
  const std::string base = symbol("check", "check_token", "src/auth.py") + exposure("check", "src/auth.py", 1) +
                           symbol("t", "test_it", "tests/test_auth.py") + symbol("svc", "serve", "src/svc.py");
  TestGraph from_test;
  from_test.exec(base + declined_site("t", "auth.check_token(t)", 4) + declined_site("t", "auth.check_token(t)", 9));
  const TestReachReport named = load_report(from_test);
  const auto& e = exposure_on(named, "check");
  EXPECT_EQ(e.verdict, Reach::UnknownTestNamesIt);
  // Both sites have the same caller and text and differ only in line, so they make one doubt. The
  // edge totals below still count each site, giving 2.
  EXPECT_EQ(e.reach.unresolved_doubt_count, 1u);
  ASSERT_EQ(e.reach.unresolved_doubt.size(), 1u);
  EXPECT_EQ(json::write(to_json(e.reach.unresolved_doubt[0])),
            R"j({"from_file":"tests/test_auth.py","from_test":true,"names_symbol":"check_token","target_text":"auth.check_token(t)"})j");
  EXPECT_EQ(named.edges.unresolved_calls_from_test_files, 2u);
  EXPECT_EQ(named.edges.calls_from_test_files, 2u);

  TestGraph from_code;
  // The caller is not in a test file, so the doubt is the weaker kind. The second text yields no
  // identifier, since its only word starts with a digit, and names nothing.
  from_code.exec(base + declined_site("svc", "auth.check_token(t)", 4) + declined_site("svc", "2fa_check()", 5));
  const TestReachReport doubted = load_report(from_code);
  EXPECT_EQ(exposure_on(doubted, "check").verdict, Reach::UnknownUnresolvedEdges);
  EXPECT_EQ(doubted.edges.calls_edges, 2u);
  // Declined sites count as calls as well as unresolved ones; with no drawn edge the share is 2 /
  // 2.
  EXPECT_EQ(doubted.edges.unresolved_share, 1.0);
}

TEST(TestReachTest, FiltersNarrowTheListAndCountsCoverEverything) {
  TestGraph graph;
  graph.exec(symbol("a", "a", "src/a.py") + symbol("b", "b", "src/b.py") + symbol("c", "c", "tests/test_c.py") +
             exposure("a", "src/a.py", 1, "High") + exposure("b", "src/b.py", 1, "critical") +
             exposure("c", "tests/test_c.py", 1, "urgent"));
  // The filter word is trimmed and matched in any case. It keeps a and b, which no test reaches,
  // and drops c, which lies in a test file.
  const auto actionable = ReachOptions{}.with_verdict(" ACTIONABLE ");
  ASSERT_TRUE(actionable.has_value());
  const TestReachReport report = load_report(graph, *actionable);
  EXPECT_EQ(report.total_exposures, 3u);
  EXPECT_EQ(report.returned, 2u);
  ASSERT_EQ(report.exposures.size(), 2u);
  EXPECT_EQ(report.exposures[0].address, "b");  // critical before High
  // The dropped exposure still appears in the counts by verdict.
  EXPECT_EQ(report.by_verdict.at("reached_by_test"), 1u);

  EXPECT_EQ(ReachOptions{}.with_verdict(" Reached ")->verdicts, std::vector<Reach>{Reach::ReachedByTest});
  // A blank filter selects no verdicts and is not an error.
  EXPECT_TRUE(ReachOptions{}.with_verdict("  ")->verdicts.empty());
  EXPECT_EQ(ReachOptions{}.with_verdict("Bogus ").error(),
            "unknown verdict filter 'bogus'. Valid: unreached, unknown, unknown_test_names_it, "
            "unknown_unresolved_edges, not_anchored, reached, actionable (= unreached + both unknown states, i.e. "
            "every exposure no test demonstrably reaches).");
  const struct {
    std::optional<std::string> severity;
    uint32_t rank;
  } ranks[] = {{"critical", 0}, {" P0 ", 0}, {"High", 1}, {"p2", 2}, {"low", 3}, {"urgent", 4}, {" ", 4},
               {std::nullopt, 4}};
  // Words and P-numbers share one scale after trimming and case folding. Unknown, blank and absent
  // severities all get 4, behind "low".
  for (const auto& r : ranks) EXPECT_EQ(severity_rank(r.severity), r.rank) << r.severity.value_or("none");
}

TEST(TestReachTest, DepthIsClampedAndTheTestFileListIsOptional) {
  TestGraph graph("graphs/security.sql");
  ReachOptions options;
  // Depths outside 1 to 20 are pulled to the nearer end: 50 becomes 20, and 0 below becomes 1.
  options.max_depth = 50;
  options.include_test_files = true;
  const Json report = to_json(load_report(graph, options));
  EXPECT_EQ(report["max_depth"], 20);
  EXPECT_EQ(report["classification"]["test_file_list"],
            Json::parse(R"([{"file":"tests/test_auth.py","rule":"root_tests_dir","confidence":"high"}])"));
  options.max_depth = 0;
  options.include_test_files = false;
  const Json shallow = to_json(load_report(graph, options));
  EXPECT_EQ(shallow["max_depth"], 1);
  EXPECT_TRUE(shallow["classification"]["test_file_list"].is_null());
}

TEST(TestReachTest, AFailedReadFailsTheReport) {
  TestGraph graph("graphs/security.sql");
  // The damage comes before the connection is opened. The load must then fail as a whole and name
  // what it was reading, not report exposures as unreached for want of edges.
  testing::corrupt_table(graph.path(), "graph_edges");
  auto conn = graph.connect();
  auto report = TestReachReport::load(conn, {});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().what, "the calls edges");
}

TEST(CallTokensTest, IdentifiersOfACallText) {
  // A run of white space, line breaks included, shrinks to one space, and the ends are trimmed.
  EXPECT_EQ(normalise_call_text("  db.execute(\n   q )  "), "db.execute( q )");
  EXPECT_EQ(call_tokens("self.db.execute(query, 42)"), (std::vector<std::string>{"self", "db", "execute", "query"}));
  // A word starting with a digit is dropped whole; it is not shortened to fa_check.
  EXPECT_EQ(call_tokens("2fa_check() x"), std::vector<std::string>{"x"});
  EXPECT_EQ(call_tokens("größe_prüfen(ü)"), (std::vector<std::string>{"größe_prüfen", "ü"}));
  std::string many;
  for (int i = 0; i < 30; ++i) many += "t" + std::to_string(i) + ",";
  const auto tokens = call_tokens(many);
  // Thirty identifiers go in and the first 24 are kept, t0 to t23.
  ASSERT_EQ(tokens.size(), 24u);
  EXPECT_EQ(tokens.back(), "t23");
}

}  // namespace
}  // namespace ostrel::security
