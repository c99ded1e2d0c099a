// Change impact on seeded graphs: the reach rating and its thresholds, the
// threat-model signals that raise it, the breakdown, module keys and the
// recommendation sentences in their order.
#include "queries/impact.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"
#include "support/project_build.h"
#include "wardline/records.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// The verb of the rows that data-handling entries become.
const std::string kData(wardline::kDataHandlingVerb);

// The walk test at the end depends on max_depth being 5. The limit of 1000 is far above the
// largest seeded caller count, 24, so it cuts nothing here, and the default confidence of 1.0 in
// call() clears the 0.5 minimum.
const QueryOptions kImpactOptions{.limit = 1000, .max_depth = 5, .min_confidence = 0.5f, .transitive = true};

// One symbol node.
std::string node(const std::string& id, const std::string& file, const std::string& visibility = "private",
                 const std::optional<std::string>& name = std::nullopt) {
  // Without a name the id doubles as name and qualified name, so the expectations below can
  // compare names with plain ids.
  const std::string shown = name.value_or(id);
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, visibility) "
         "VALUES ('" + id + "', 3, 'function', '" + shown + "', '" + shown + "', " + testing::sql_text(file) +
         ", 1, '" + visibility + "');\n";
}

std::string call(const std::string& from, const std::string& to, double confidence = 1.0) {
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, line) VALUES ('" + from + "', '" + to +
         "', 'calls', " + std::to_string(confidence) + ", 7);\n";
}

// A missing node_id makes a row tied to its file alone. The optional extra column's value is
// spliced in as raw SQL, so text must bring its own quotes ("'pci'") while a number stands bare
// ("1"). Column and value belong together: the value is ignored when the column name is empty.
std::string annotation(const std::string& id, const std::optional<std::string>& node_id, const std::string& file,
                       const std::string& verb, const std::string& json, const std::string& extra_column = "",
                       const std::string& extra_value = "") {
  return "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json" +
         (extra_column.empty() ? "" : ", " + extra_column) + ") VALUES ('" + id + "', " +
         testing::sql_text(node_id) + ", '" + file + "', 1, '" + verb + "', '" + json + "'" +
         (extra_column.empty() ? "" : ", " + extra_value) + ");\n";
}

// `n` direct callers of `target`, named "{target}_c{i}", in `file`.
std::string direct_callers(const std::string& target, int n, const std::string& file) {
  std::string sql;
  // Only the callers and their edges are made here; the target's own node must be added
  // separately. The callers have no callers themselves, so they add a depth of exactly 1.
  for (int i = 0; i < n; ++i) {
    const std::string caller = target + "_c" + std::to_string(i);
    sql += node(caller, file) + call(caller, target);
  }
  return sql;
}

// Each call opens its own handle on the graph. A failed analysis marks the test as failed and
// gives back an empty report, so later checks may fail as a consequence; read the first failure.
ImpactReport analyse(const TestGraph& graph, const std::string& id) {
  const Ostrel handle = graph.open();
  auto report = ImpactAnalysis(handle).impact_of_change(id, kImpactOptions);
  EXPECT_TRUE(report) << (report ? "" : display(report.error()));
  return report ? std::move(*report) : ImpactReport{};
}

// The score is the number of callers plus twice the deepest level, so the 2 in n + 2 is 2 x 1. The
// chosen n sit on both sides of each threshold: 1 and 2 give 3 (Low) and 4 (Medium), 8 and 9 give
// 10 and 11 (High), 23 and 24 give 25 and 26 (Critical).
TEST(ImpactAnalysis, ReachScoresRateAtTheirThresholds) {
  // A private target with n direct callers in one file scores n + 2.
  const std::vector<std::pair<int, RiskLevel>> cases = {{1, RiskLevel::Low},   {2, RiskLevel::Medium},
                                                        {8, RiskLevel::Medium}, {9, RiskLevel::High},
                                                        {23, RiskLevel::High},  {24, RiskLevel::Critical}};
  // All targets share one graph. The underscore in the caller ids keeps t2_c0 apart from t23_c0,
  // so no target picks up another's callers.
  std::string sql;
  for (const auto& [n, level] : cases) {
    const std::string target = "t" + std::to_string(n);
    sql += node(target, "src/core/t.rs") + direct_callers(target, n, "src/api/c.rs");
  }
  TestGraph graph;
  graph.exec(sql);
  for (const auto& [n, level] : cases) {
    const ImpactReport report = analyse(graph, "t" + std::to_string(n));
    EXPECT_EQ(report.risk_level, level) << "score " << n + 2;
    EXPECT_EQ(report.direct_callers.size(), static_cast<size_t>(n));
    EXPECT_EQ(report.max_depth, 1u);
    // Only the callers' modules are listed; the target's own module, core, is absent.
    EXPECT_EQ(report.affected_modules, std::vector<std::string>{"api"});
  }
  // The same boundaries are checked on the bare function, together with 0, which a symbol with
  // callers cannot score.
  for (const auto& [score, level] : std::vector<std::pair<uint64_t, RiskLevel>>{
           {0, RiskLevel::Low}, {3, RiskLevel::Low}, {4, RiskLevel::Medium}, {10, RiskLevel::Medium},
           {11, RiskLevel::High}, {25, RiskLevel::High}, {26, RiskLevel::Critical}}) {
    EXPECT_EQ(reach_level(score), level) << score;
  }
}

TEST(ImpactAnalysis, AnUncalledSymbolByItsVisibility) {
  TestGraph graph;
  // With no callers and no depth, visibility is the whole score. Public adds 5, which falls in the
  // Medium range of 4 to 10; publiccrate reaches Medium too, while publicsuper stays Low like
  // private.
  graph.exec(node("lonely", "src/a.rs") + node("exported", "src/a.rs", "public") +
             node("crate_wide", "src/a.rs", "publiccrate") + node("parent_only", "src/a.rs", "publicsuper"));
  const ImpactReport lonely = analyse(graph, "lonely");
  EXPECT_EQ(lonely.risk_level, RiskLevel::Low);
  EXPECT_EQ(lonely.max_depth, 0u);
  EXPECT_TRUE(lonely.direct_callers.empty() && lonely.indirect_callers.empty() && lonely.affected_files.empty());
  // The count is fatal because the next lines index into the list.
  ASSERT_EQ(lonely.recommendations.size(), 2u);
  EXPECT_EQ(lonely.recommendations[0], "Low impact by reach and by declared security context.");
  // The sentence reports what this walk found and does not claim that the symbol is unused. Only
  // its opening is pinned.
  EXPECT_TRUE(lonely.recommendations[1].starts_with("No caller passed this walk. Read `edges` before"));
  EXPECT_EQ(analyse(graph, "exported").risk_level, RiskLevel::Medium);  // 5
  EXPECT_EQ(analyse(graph, "crate_wide").risk_level, RiskLevel::Medium);
  EXPECT_EQ(analyse(graph, "parent_only").risk_level, RiskLevel::Low);

  const Ostrel handle = graph.open();
  // An unknown id is an error, not an empty report; otherwise it would look the same as a symbol
  // nobody calls.
  const auto missing = ImpactAnalysis(handle).impact_of_change("no such id", kImpactOptions);
  ASSERT_FALSE(missing);
  EXPECT_EQ(display(missing.error()), "Symbol not found: no such id");
}

TEST(ImpactAnalysis, CallersSplitByDepthAndSecurityWords) {
  // MonkeyPatch (direct, contains "key") may break; auth_check (depth 2) needs
  // review; deep callers at 3 and 4 are safe. Neither name changes the rating.
  TestGraph graph;
  // The edges form the chain d4, d3, auth_check, plain, target, with MonkeyPatch calling target
  // directly. That puts two callers at depth 1 and one each at depths 2, 3 and 4.
  graph.exec(node("target", "src/core/t.rs") + node("MonkeyPatch", "src/api/m.rs") +
             node("plain", "lib/core/src/graph/walk.rs") + node("auth_check", "") + node("d3", "web/app.ts") +
             node("d4", "src-tauri/src/main.rs") + call("MonkeyPatch", "target") + call("plain", "target") +
             call("auth_check", "plain") + call("d3", "auth_check") + call("d4", "d3"));
  const ImpactReport report = analyse(graph, "target");
  EXPECT_EQ(report.breakdown.breaking, std::vector<std::string>{"MonkeyPatch"});
  // Being a direct caller is not enough to count as breaking: plain is at depth 1 but holds no
  // security word. A security word is not enough either, as auth_check at depth 2 shows.
  EXPECT_EQ(report.breakdown.needs_review, (std::vector<std::string>{"plain", "auth_check"}));
  EXPECT_EQ(report.breakdown.safe, (std::vector<std::string>{"d3", "d4"}));
  EXPECT_EQ(report.direct_callers.size(), 2u);
  EXPECT_EQ(report.indirect_callers.size(), 3u);
  EXPECT_EQ(report.max_depth, 4u);
  // Five callers, four files (auth_check has none), depth 4: 5 + 8 = 13.
  EXPECT_EQ(report.risk_level, RiskLevel::High);
  // Four modules come from five callers because auth_check has no file and so gives no key. They
  // follow the order of the walk, nearest first.
  EXPECT_EQ(report.affected_modules, (std::vector<std::string>{"api", "graph", "web", "src"}));
  EXPECT_EQ(report.recommendations.back(), "Deepest caller is 4 hops away; verify transitive effects.");
  EXPECT_EQ(report.recommendations[1], "Reach: 5 callers across 4 files.");

  // The reference describes the caller, not the analysed symbol: the file and the target fields
  // all belong to MonkeyPatch. The line is the call edge's 7, not the node's 1.
  const SymbolRef& ref = report.direct_callers[0];
  EXPECT_EQ(ref.id, "ref:MonkeyPatch");
  EXPECT_EQ(ref.source_file, "src/api/m.rs");
  EXPECT_EQ(ref.source_line, 7u);
  EXPECT_EQ(ref.resolved_target_id, "MonkeyPatch");
  EXPECT_EQ(ref.qualified_target, "MonkeyPatch");
  EXPECT_EQ(ref.resolution_confidence, 1.0f);
}

// The key is the component after the source directory, or the first component when there is none.
// For src-tauri/src/main.rs that is src, because src-tauri already counts as the source directory.
// A path ending in src has nothing after it and gives no key, whereas /abs/x.rs has an empty first
// component and gives an empty key, which is a different result.
TEST(ImpactAnalysis, ModuleKeys) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"src/lib.rs", "lib.rs"}, {"lib/core/src/graph/walk.rs", "graph"}, {"src-tauri/src/main.rs", "src"},
      {"web/app.ts", "web"},    {"pkg/src", std::nullopt},              {"/abs/x.rs", ""},
      {"src/api/handlers.rs", "api"}};
  for (const auto& [path, key] : cases) EXPECT_EQ(module_key(path), key) << path;
  // The word is found inside a longer name and regardless of case.
  EXPECT_TRUE(contains_security_word("GetAUTHToken"));
  EXPECT_FALSE(contains_security_word("render"));
}

TEST(ImpactAnalysis, ReachSentencesForManyCallers) {
  TestGraph graph;
  // The callers of wide share one file: 20 + 2 = 22 is High. The callers of empty have no path at
  // all, which tests that callers are still counted when no file can be.
  graph.exec(node("wide", "src/w.rs") + direct_callers("wide", 20, "src/one.rs") + node("empty", "src/e.rs") +
             direct_callers("empty", 3, ""));
  const ImpactReport wide = analyse(graph, "wide");
  EXPECT_EQ(wide.risk_level, RiskLevel::High);  // 22
  // The whole list is compared, so a new, reworded or reordered sentence fails here. The order is
  // the rating, the reach, the advice on breadth and then the advice on direct callers.
  EXPECT_EQ(wide.recommendations,
            (std::vector<std::string>{
                "High: raised either by reach or by a security-semantic signal \u2014 read `breakdown.breaking` and "
                "the Wardline lines below to see which.",
                "Reach: 20 callers, all within 1 file.",
                "Wide-reaching (20 callers over 1 files): consider splitting the change, and make sure regression "
                "tests cover the call chains, not just the symbol.",
                "20 direct callers \u2014 a deprecation pattern will be cheaper than one atomic change."}));
  const ImpactReport empty = analyse(graph, "empty");
  EXPECT_EQ(empty.recommendations[1], "Reach: 3 callers across 0 files.");
  EXPECT_TRUE(empty.affected_files.empty());
}

TEST(ImpactAnalysis, ThreatModelSignalsRaiseTheRatingAndLeadTheRecommendations) {
  TestGraph graph;
  // Each signal arrives by a different route: the boundary sits on the caller, the classification
  // on the target's file node, and the exposure on the target itself. One caller at depth 1 scores
  // 1 + 2 = 3, so without these signals the rating would be Low.
  graph.exec(node("target", "src/pay/t.rs") + node("caller", "src/api/c.rs") + call("caller", "target") +
             annotation("b", "caller", "src/api/c.rs", "boundary", R"({"verb":"boundary"})") +
             annotation("h", "file:src/pay/t.rs", "src/pay/t.rs", kData, R"({"verb":"handles"})",
                        "data_classification", "'pci'") +
             annotation("e", "target", "src/pay/t.rs", "exposes", R"({"verb":"exposes","threat":"#sqli"})"));
  const ImpactReport report = analyse(graph, "target");
  EXPECT_EQ(report.risk_level, RiskLevel::High);  // reach 3 alone is Low
  // Fatal, because the checks below read up to index 4.
  ASSERT_GE(report.recommendations.size(), 5u);
  // Signal sentences come before the rating, in the order exposure, data, boundary. The rating
  // sentence therefore moves to index 3 here, and code that expects it at index 0 holds only for
  // graphs without signals.
  EXPECT_EQ(report.recommendations[0],
            "\U0001F6A8 UNMITIGATED EXPOSURE: This symbol has declared security exposures without mitigations");
  EXPECT_EQ(report.recommendations[1],
            "\U0001F512 DATA SENSITIVITY: This code handles pci data \u2014 ensure compliance requirements are met");
  EXPECT_EQ(report.recommendations[2],
            "\u26A0\uFE0F TRUST BOUNDARY: This change crosses a declared trust boundary \u2014 requires security "
            "review");
  EXPECT_TRUE(report.recommendations[3].starts_with("High: "));
  EXPECT_EQ(report.recommendations[4], "Reach: 1 caller. Confined.");
}

TEST(ImpactAnalysis, EachSignalOnItsOwn) {
  TestGraph graph;
  // Apart from wide, no symbol here has a caller, so each starts from a score of 0 and any higher
  // rating comes from its annotation. The threats "ssrf" and " # ssrf" must match, so spaces and
  // the hash sign are dropped before comparing. The mitigation m2 has no node and covers
  // file_covered through the shared file. The boundary sits on the last of the 24 callers,
  // wide_c23.
  graph.exec(node("classified", "src/a.rs") +
             annotation("h", "classified", "src/a.rs", kData, "{}", "data_classification", "'pii'") +
             node("shielded", "src/b.rs") +
             annotation("s", "shielded", "src/b.rs", "exposes", R"({"threat":"x"})", "is_shielded", "1") +
             node("covered", "src/c.rs") + annotation("e1", "covered", "src/c.rs", "exposes", R"({"threat":"ssrf"})") +
             annotation("m1", "covered", "src/c.rs", "mitigates", R"({"threat":" # ssrf"})") +
             node("file_covered", "src/d.rs") +
             annotation("e2", "file_covered", "src/d.rs", "exposes", R"({"threat":"xss"})") +
             annotation("m2", std::nullopt, "src/d.rs", "mitigates", R"({"threat":"xss"})") +
             node("unparsed", "src/e.rs") + annotation("e3", "unparsed", "src/e.rs", "exposes", "not json") +
             node("wide", "src/w.rs") + direct_callers("wide", 24, "src/x.rs") +
             annotation("b", "wide_c23", "src/x.rs", "boundary", "{}"));
  const ImpactReport classified = analyse(graph, "classified");
  // A classification alone lifts Low to Medium, one step less than an open exposure, which gives
  // High.
  EXPECT_EQ(classified.risk_level, RiskLevel::Medium);
  // The offset counts bytes: the lock sign takes four in UTF-8 and the space one, so the text
  // starts at 5.
  EXPECT_EQ(classified.recommendations[0].find("DATA SENSITIVITY: This code handles pii data"), 5u);
  // The is_shielded flag alone keeps this exposure from raising the rating; no mitigation exists
  // for it.
  EXPECT_EQ(analyse(graph, "shielded").risk_level, RiskLevel::Low);
  EXPECT_EQ(analyse(graph, "covered").risk_level, RiskLevel::Low);
  EXPECT_EQ(analyse(graph, "file_covered").risk_level, RiskLevel::Low);
  EXPECT_EQ(analyse(graph, "unparsed").risk_level, RiskLevel::High);  // its threat is "", covered by nothing
  const ImpactReport wide = analyse(graph, "wide");
  EXPECT_EQ(wide.risk_level, RiskLevel::Critical);  // a boundary does not lower a Critical reach
  // Even at Critical the boundary sentence keeps the first place, and the rating follows at index
  // 1.
  EXPECT_TRUE(wide.recommendations[0].ends_with("requires security review"));
  EXPECT_EQ(wide.recommendations[1],
            "Critical by reach: 24 callers, the deepest 1 hop away \u2014 a reach score of 26, and 26 or more is "
            "Critical. Require a reviewer who owns the calling code.");
}

// Critical comes from the reach score alone: its text names the score's
// parts, never a security concern the graph does not record.
TEST(ImpactAnalysis, TheCriticalTextGivesTheReachThatCausedIt) {
  TestGraph graph;
  // Both targets land exactly on 26 by different parts of the score, one through visibility and
  // the other through depth. For deep, d1 is the only direct caller and its 21 callers sit at
  // depth 2, so 1 + 21 callers plus 2 x 2 makes 26. One caller fewer would give 25, which is High.
  graph.exec(node("debugPrint", "src/util.rs", "public") + direct_callers("debugPrint", 19, "src/a.rs") +
             node("deep", "src/d.rs") + node("d1", "src/d.rs") + call("d1", "deep") +
             direct_callers("d1", 21, "src/e.rs"));
  const ImpactReport exported = analyse(graph, "debugPrint");  // 19 + 2 + 5
  EXPECT_EQ(exported.risk_level, RiskLevel::Critical);
  EXPECT_EQ(exported.recommendations[0],
            "Critical by reach: 19 callers, the deepest 1 hop away, on a public symbol \u2014 a reach score of 26, and "
            "26 or more is Critical. Require a reviewer who owns the calling code.");
  const ImpactReport deep = analyse(graph, "deep");  // 22 + 2 x 2
  EXPECT_EQ(deep.risk_level, RiskLevel::Critical);
  EXPECT_EQ(deep.recommendations[0],
            "Critical by reach: 22 callers, the deepest 2 hops away \u2014 a reach score of 26, and 26 or more is "
            "Critical. Require a reviewer who owns the calling code.");
}

// A data classification declared in a source comment is ingested as a row
// of the data-handling verb, and the analysis reads that verb.
class ImpactOfABuiltGraph : public testing::ProjectBuildTest {};

// The seeded tests insert the data-handling row themselves, so they would still pass if the build
// stored it under another verb. Running a real build first ties the two sides together.
TEST_F(ImpactOfABuiltGraph, SeesTheDataAnInlineAnnotationHandles) {
  const auto db = build("wardline-inline");
  ASSERT_FALSE(db.empty());
  auto graph = Ostrel::open_existing(db, OstrelConfig{});
  ASSERT_TRUE(graph) << graph.error().message();
  auto report = ImpactAnalysis(*graph).impact_of_change("svc/store.go::Query", kImpactOptions);
  ASSERT_TRUE(report) << display(report.error());
  // The classification is printed in the case it was stored in: PII here, pii in the seeded tests.
  EXPECT_EQ(report->recommendations[0],
            "\U0001F512 DATA SENSITIVITY: This code handles PII data \u2014 ensure compliance requirements are met");
}

TEST(ImpactAnalysis, TheBoundaryProbeRunsInChunks) {
  TestGraph graph;
  graph.exec(annotation("b", "id400", "src/x.rs", "boundary", "{}"));
  std::vector<std::string> ids;
  // The only boundary is on id400, the last of 401 ids, so a probe that stopped before the end of
  // the list would miss it. No node rows are needed, since the annotation's node id is enough.
  for (int i = 0; i < 401; ++i) ids.push_back("id" + std::to_string(i));
  auto conn = graph.connect();
  EXPECT_EQ(ImpactAnalysis::check_trust_boundary_crossing(conn, ids).value(), true);
  // Dropping the last id removes the only match, so the answer must turn false.
  ids.pop_back();
  EXPECT_EQ(ImpactAnalysis::check_trust_boundary_crossing(conn, ids).value(), false);
  // An empty list is a valid question with the answer false, not an error.
  EXPECT_EQ(ImpactAnalysis::check_trust_boundary_crossing(conn, {}).value(), false);
  // With chunks of 2 the ids split into {a, b} and {id400}: the match lies in a second chunk that
  // is not full.
  EXPECT_EQ(ImpactAnalysis::check_trust_boundary_crossing(conn, {"a", "b", "id400"}, 2).value(), true);
}

TEST(ImpactAnalysis, AFailedThreatModelReadFailsTheAnalysis) {
  TestGraph graph;
  graph.exec(node("target", "src/a.rs") + annotation("e", "target", "src/a.rs", "exposes", "{}"));
  // The damage must come after the seeding, which still needs a working table, and before the
  // analysis reads it.
  testing::corrupt_table(graph.path(), "annotations");
  const Ostrel handle = graph.open();
  const auto report = ImpactAnalysis(handle).impact_of_change("target", kImpactOptions);
  // A swallowed error would leave the symbol without signals and rate it Low, hiding its exposure.
  // The read failure must therefore end the analysis.
  ASSERT_FALSE(report);
  EXPECT_TRUE(display(report.error()).starts_with("Query failed: Database error: Reading ")) << display(report.error());
}

TEST(ImpactAnalysis, AWalkCutByItsDepthIsKept) {
  TestGraph graph;
  std::string sql = node("n0", "src/a.rs");
  // Each node calls the one before it, so n7 is seven hops from n0. With a depth limit of 5, n6
  // and n7 stay out of reach.
  for (int i = 1; i <= 7; ++i) {
    sql += node("n" + std::to_string(i), "src/a.rs") + call("n" + std::to_string(i), "n" + std::to_string(i - 1));
  }
  graph.exec(sql);
  const ImpactReport report = analyse(graph, "n0");
  EXPECT_EQ(report.max_depth, 5u);
  // Stopping at the limit is not an error: the report keeps what was found and names the bound
  // that cut it. The check is fatal because the next line reads the optional.
  ASSERT_TRUE(report.cut);
  EXPECT_EQ(report.cut->bound, WalkCut::Bound::Depth);
}

}  // namespace
}  // namespace ostrel::queries
