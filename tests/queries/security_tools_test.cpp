// The security tools' jobs on a small stored graph: the review's path scope,
// the mitigation of each exposure, the threat model's join of definitions
// and relations, the reachable-exposures walk and its node limit, and a
// failed read as an error of the answer.
#include "queries/security_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::StoredGraph;

constexpr std::string_view kFixture = "graphs/security_tools.sql";

// The answer, or the error's display as a JSON string.
Json answer(const Expected<Json, QueryError>& result) {
  if (!result) return display(result.error());
  return *result;
}

// "file:line" of each listed exposure, in answer order.
std::vector<std::string> places(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& e : answer["exposures"]) out.push_back(e["file"].get<std::string>() + ":" + e["line"].dump());
  return out;
}

using Places = std::vector<std::string>;

TEST(SecurityReview, ListsEveryExposureWithItsMitigation) {
  StoredGraph graph(kFixture);
  const Json all = answer(query_security_review(graph.open(), std::nullopt, false));
  EXPECT_EQ(all["scope"], "project");
  EXPECT_EQ(all["total_exposures"], 6);
  EXPECT_EQ(all["unmitigated"], 3);
  EXPECT_EQ(all["skipped_rows"], 0);
  EXPECT_EQ(places(all), (Places{"app/login.py:3", "app/login.py:7", "app/login.py:10", "app/sub/login.py:5",
                                 "apps/login.py:2", "lib/mylogin.py:1"}));
  const Json& e = all["exposures"];
  // Mitigated on its own symbol ("#T1" and "T1" are one threat), with the
  // CWE list trimmed and its blank piece dropped.
  EXPECT_EQ(e[0], Json::parse(R"({"asset":"creds","cwe":["CWE-79","CWE-89"],"description":"plain passwords",
                                  "file":"app/login.py","line":3,"mitigated":true,"severity":"high","threat":"#T1"})"));
  EXPECT_EQ(e[1]["mitigated"], false);  // an unresolved target: the file's mitigation is of another threat
  EXPECT_EQ(e[2]["mitigated"], true);   // the file-level mitigation of " T2 "
  EXPECT_EQ(e[2]["severity"], "low");   // from the annotation when the column is NULL
  EXPECT_EQ(e[3], Json::parse(R"({"asset":null,"cwe":[],"description":null,"file":"app/sub/login.py","line":5,
                                  "mitigated":false,"severity":"medium","threat":""})"));
  EXPECT_EQ(e[4]["mitigated"], true);   // shielded
  EXPECT_EQ(e[5]["mitigated"], false);  // a symbol's mitigation covers that symbol only

  const Json open = answer(query_security_review(graph.open(), std::nullopt, true));
  EXPECT_EQ(places(open), (Places{"app/login.py:7", "app/sub/login.py:5", "lib/mylogin.py:1"}));
  EXPECT_EQ(open["total_exposures"], 6);
  EXPECT_EQ(open["unmitigated"], 3);
}

TEST(SecurityReview, ScopesByExactPathOrDirectory) {
  StoredGraph graph(kFixture);
  const struct {
    std::string file;
    Places listed;
  } cases[] = {
      {"app/login.py", {"app/login.py:3", "app/login.py:7", "app/login.py:10"}},
      {"app", {"app/login.py:3", "app/login.py:7", "app/login.py:10", "app/sub/login.py:5"}},
      {"app/", {"app/login.py:3", "app/login.py:7", "app/login.py:10", "app/sub/login.py:5"}},
      {"login.py", {}},         // never a base-name pattern
      {"mylogin.py", {}},
      {"app/login", {}},        // a path prefix that is no directory
      {"APP/login.py", {}},     // case counts
      {"app/%", {}},            // no pattern characters
      {"", {"app/login.py:3", "app/login.py:7", "app/login.py:10", "app/sub/login.py:5", "apps/login.py:2",
            "lib/mylogin.py:1"}},
  };
  for (const auto& c : cases) {
    const Json scoped = answer(query_security_review(graph.open(), c.file, false));
    EXPECT_EQ(places(scoped), c.listed) << c.file;
    EXPECT_EQ(scoped["scope"], c.file);
    EXPECT_EQ(scoped["total_exposures"], c.listed.size()) << c.file;
  }
}

TEST(ThreatModel, JoinsDefinitionsWithRelations) {
  StoredGraph graph(kFixture);
  const Json model = answer(query_threat_model(graph.open(), false));
  // T1: declared twice (the later row wins), exposed through "#keys" and
  // "creds", mitigated by c1. T2: declared with an empty path and no
  // edges (the mitigation from a non-vocabulary node is not one). T9: only
  // the target of an edge.
  EXPECT_EQ(model["threats"], Json::parse(R"([
    {"description":null,"exposed_assets":["Keys","Auth.Creds"],"id":"T1","mitigated":true,
     "mitigating_controls":["Guard"],"name":"first again","severity":"critical"},
    {"description":null,"exposed_assets":[],"id":"T2","mitigated":false,"mitigating_controls":[],"name":"",
     "severity":null},
    {"description":null,"exposed_assets":["Auth.Creds"],"id":"T9","mitigated":false,"mitigating_controls":[],
     "name":"T9","severity":null}])"));
  EXPECT_EQ(model["asset_list"], Json::parse(R"([{"description":"credentials","id":"creds","name":"Auth.Creds"},
                                                 {"description":null,"id":"keys","name":"Keys"}])"));
  EXPECT_EQ(model["control_list"], Json::parse(R"([{"description":null,"id":"c1","name":"Guard"}])"));
  EXPECT_EQ(model["assets"], 2);
  EXPECT_EQ(model["controls"], 1);
  EXPECT_EQ(model["threats_declared"], 2);
  EXPECT_EQ(model["threats_total"], 3);
  EXPECT_EQ(model["threats_unmitigated"], 2);
  EXPECT_EQ(model["annotations_anchored_to_symbol"], 5);
  EXPECT_EQ(model["annotations_anchored_to_file"], 1);
  EXPECT_EQ(model["annotations_unanchored"], 2);
  EXPECT_EQ(model["unanchored_examples"], Json::parse(R"(["app/login.py:1","app/login.py:7","lib/mylogin.py:1"])"));
  EXPECT_EQ(model["parse_coverage"]["files_indexed"], 4);
  EXPECT_EQ(model["parse_coverage"]["files_fully_read_share"], 1.0);
  EXPECT_EQ(model["parse_coverage"]["note"], nullptr);

  Json open = answer(query_threat_model(graph.open(), true));
  ASSERT_EQ(open["threats"].size(), 2u) << open;
  EXPECT_EQ(open["threats"][0]["id"], "T2");
  EXPECT_EQ(open["threats"][1]["id"], "T9");
  open.erase("threats");
  Json whole = model;
  whole.erase("threats");
  EXPECT_EQ(open, whole);
}

// Edges from spellings of one asset to spellings of one threat that
// normalise alike are one relation: the asset is listed once.
TEST(ThreatModel, SpellingsOfOneThreatListTheirAssetOnce) {
  StoredGraph graph(kFixture);
  graph.exec(
      "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES "
      "('wd:asset:creds', 'wd:threat:#T9', 'exposes', 1.0), ('wd:asset: creds ', 'wd:threat: #T9 ', 'exposes', 1.0),"
      "('wd:control:c1', 'wd:threat:#T9', 'mitigates', 1.0), ('wd:control:#c1', 'wd:threat:T9', 'mitigates', 1.0)");
  const Json model = answer(query_threat_model(graph.open(), false));
  ASSERT_EQ(model["threats"].size(), 3u) << model;
  EXPECT_EQ(model["threats"][2], Json::parse(R"({"description":null,"exposed_assets":["Auth.Creds"],"id":"T9",
      "mitigated":true,"mitigating_controls":["Guard"],"name":"T9","severity":null})"));
  EXPECT_EQ(model["threats_total"], 3);
}

TEST(ThreatModel, AGraphWithoutAModel) {
  StoredGraph graph("graphs/small.sql");
  const Json model = answer(query_threat_model(graph.open(), false));
  EXPECT_EQ(model["threats"], Json::array());
  EXPECT_EQ(model["asset_list"], Json::array());
  EXPECT_EQ(model["threats_total"], 0);
  EXPECT_TRUE(model["parse_coverage"].is_object()) << model;
}

// Zeros from a graph that carries no annotation at all say so, as the other
// answers' blank security columns do; a graph with a model has no such note.
TEST(SecurityTools, SayWhenTheGraphCarriesNoModel) {
  {
    StoredGraph bare("graphs/small.sql");
    bare.exec("DELETE FROM annotations;");
    const Json review = answer(query_security_review(bare.open(), std::nullopt, false));
    EXPECT_EQ(review["total_exposures"], 0);
    EXPECT_EQ(review["model"], Json({{"annotations_indexed", 0}, {"model_present", false}})) << review;
    EXPECT_EQ(review["model_note"],
              "this graph carries no Wardline annotations at all, so zero declared exposures is a property of the "
              "index and says nothing about this code");
    const Json model = answer(query_threat_model(bare.open(), false));
    EXPECT_EQ(model["model"]["model_present"], false) << model;
    EXPECT_EQ(model["model_note"],
              "this graph carries no Wardline annotations at all, so an empty threat model is a property of the "
              "index and says nothing about this code");
  }
  StoredGraph modelled(kFixture);
  for (const Json& with : {answer(query_security_review(modelled.open(), std::nullopt, false)),
                           answer(query_threat_model(modelled.open(), false))}) {
    EXPECT_EQ(with["model"]["model_present"], true) << with;
    EXPECT_GT(with["model"]["annotations_indexed"].get<uint64_t>(), 0u);
    EXPECT_FALSE(with.contains("model_note")) << with;
  }
}

// The exposure views answer zeros on a graph without annotations as the
// review does: with the model facts and a note naming their empty answer.
TEST(SecurityTools, TheExposureViewsSayWhenTheGraphCarriesNoModel) {
  security::RegisterOptions register_options;
  register_options.as_of = std::chrono::year{2025} / 1 / 31;
  struct Case {
    const char* empty_what;
    std::function<Expected<Json, QueryError>(const Ostrel&)> run;
  };
  const std::vector<Case> cases = {
      {"zero reachable exposures", [](const Ostrel& g) { return query_reachable_exposures(g, "entry", 6); }},
      {"zero untested exposures",
       [](const Ostrel& g) { return query_untested_exposures(g, security::ReachOptions{}); }},
      {"an empty acceptance register",
       [&](const Ostrel& g) { return query_acceptance_register(g, register_options); }},
  };
  // One stored graph at a time: each points the store's variable at its own.
  const auto answers = [&](bool with_model) {
    StoredGraph graph(kFixture);
    if (!with_model) graph.exec("DELETE FROM annotations;");
    std::vector<Json> out;
    for (const auto& c : cases) out.push_back(answer(c.run(graph.open())));
    return out;
  };
  const std::vector<Json> bare = answers(false);
  const std::vector<Json> modelled = answers(true);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json& without = bare[i];
    ASSERT_TRUE(without.is_object()) << cases[i].empty_what << ": " << without;
    EXPECT_EQ(without["model"], Json({{"annotations_indexed", 0}, {"model_present", false}})) << without;
    EXPECT_EQ(without["model_note"], "this graph carries no Wardline annotations at all, so " +
                                         std::string(cases[i].empty_what) +
                                         " is a property of the index and says nothing about this code");
    const Json& with = modelled[i];
    ASSERT_TRUE(with.is_object()) << cases[i].empty_what << ": " << with;
    EXPECT_EQ(with["model"]["model_present"], true) << cases[i].empty_what << with;
    EXPECT_FALSE(with.contains("model_note")) << with;
  }
}

// "file:line@depth" of each listed exposure.
Places by_depth(const Json& answer) {
  Places out;
  for (const auto& e : answer["exposures"]) {
    out.push_back(e["file"].get<std::string>() + ":" + e["line"].dump() + "@" + e["depth"].dump());
  }
  return out;
}

TEST(ReachableExposures, WalksCallsBreadthFirst) {
  StoredGraph graph(kFixture);
  const Json from_entry = answer(query_reachable_exposures(graph.open(), "entry", 6));
  EXPECT_EQ(from_entry["symbol"], "entry");
  EXPECT_EQ(from_entry["resolved"]["id"], "app/login.py::entry");
  EXPECT_EQ(from_entry["nodes_reached"], 5);  // the unresolved target counts
  EXPECT_EQ(from_entry["truncated"], false);
  EXPECT_EQ(from_entry["max_depth"], 6);
  EXPECT_EQ(by_depth(from_entry), (Places{"app/login.py:3@0", "app/login.py:7@1", "app/login.py:10@1",
                                          "app/sub/login.py:5@2", "apps/login.py:2@3"}));
  EXPECT_EQ(from_entry["reachable_exposures"], 5);
  EXPECT_EQ(from_entry["unmitigated"], 2);
  EXPECT_EQ(from_entry["exposures"][1]["reached_symbol"], "");
  EXPECT_EQ(from_entry["exposures"][3], Json::parse(R"({"cwe":[],"depth":2,"description":null,
    "file":"app/sub/login.py","line":5,"mitigated":false,"reached_symbol":"hash","severity":"medium","threat":""})"));

  EXPECT_EQ(by_depth(answer(query_reachable_exposures(graph.open(), "entry", 1))),
            (Places{"app/login.py:3@0", "app/login.py:7@1", "app/login.py:10@1"}));
  // A cycle back to the start and a self-call keep the first depth.
  EXPECT_EQ(by_depth(answer(query_reachable_exposures(graph.open(), "check", 6))),
            (Places{"app/login.py:10@0", "app/login.py:3@1", "app/sub/login.py:5@1", "app/login.py:7@2",
                    "apps/login.py:2@2"}));
  const Json leaf = answer(query_reachable_exposures(graph.open(), "deep", 6));
  EXPECT_EQ(leaf["nodes_reached"], 1);
  EXPECT_EQ(by_depth(leaf), (Places{"apps/login.py:2@0"}));
  EXPECT_EQ(leaf["unmitigated"], 0);  // shielded
}

TEST(ReachableExposures, StopsAtTheNodeLimitAndSaysSo) {
  StoredGraph graph(kFixture);
  // entry, check, the unresolved target and 3,997 more: exactly the limit at hop 1.
  graph.exec(
      "INSERT INTO graph_edges (from_id, to_id, edge_type) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < 3997) SELECT 'app/login.py::entry', 'fan:' || i, 'calls' FROM n");
  const Json walked = answer(query_reachable_exposures(graph.open(), "entry", 6));
  EXPECT_EQ(walked["nodes_reached"], kReachNodeLimit);
  EXPECT_EQ(walked["truncated"], true);
  EXPECT_EQ(walked["node_limit"], kReachNodeLimit);
  EXPECT_EQ(by_depth(walked), (Places{"app/login.py:3@0", "app/login.py:7@1", "app/login.py:10@1"}));

  graph.exec(
      "INSERT INTO graph_edges (from_id, to_id, edge_type) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < 500) SELECT 'app/login.py::entry', 'more:' || i, 'calls' FROM n");
  EXPECT_EQ(answer(query_reachable_exposures(graph.open(), "entry", 6))["nodes_reached"], kReachNodeLimit);
}

TEST(ReachableExposures, RefusesAnAddressThatIsNotOneSymbol) {
  StoredGraph graph(kFixture);
  graph.exec(
      "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path) VALUES "
      "('apps/login.py::check', 3, 'function', 'check', 'check', 'apps/login.py')");
  auto ambiguous = query_reachable_exposures(graph.open(), "login.py::check", 6);
  ASSERT_FALSE(ambiguous);
  const auto* both = std::get_if<QueryError::AmbiguousSymbol>(&ambiguous.error().v);
  ASSERT_TRUE(both) << display(ambiguous.error());
  EXPECT_EQ(both->candidates.size(), 2u);
  auto missing = query_reachable_exposures(graph.open(), "nothing_here", 6);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<QueryError::SymbolNotFound>(missing.error().v));
}

TEST(SecurityReports, RunTheSecurityViews) {
  StoredGraph graph(kFixture);
  const Json reach = answer(query_untested_exposures(graph.open(), security::ReachOptions{}));
  EXPECT_EQ(reach["total_exposures"], 6) << reach;
  security::RegisterOptions options;
  options.as_of = std::chrono::year{2025} / 1 / 31;
  const Json reg = answer(query_acceptance_register(graph.open(), options));
  EXPECT_EQ(reg["as_of"], "2025-01-31") << reg;
  EXPECT_EQ(reg["total"], 0);
}

// The verdict of the exposure on `symbol` in a test reach answer.
Json verdict_on(const Json& answer, std::string_view symbol) {
  for (const auto& e : answer["exposures"]) {
    if (e["symbol"] == symbol) return e["verdict"];
  }
  return nullptr;
}

// What test reach read of a graph is kept with the graph's kept connection,
// and a rebuilt graph renamed over it is read afresh by the next call.
TEST(SecurityReports, TestReachReadsARebuildRenamedIntoPlace) {
  namespace fs = std::filesystem;
  // Files changed in the current second are never kept: these are older.
  const auto settle = [](const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
  };
  StoredGraph graph(kFixture);
  settle(graph.path());
  const Json first = answer(query_untested_exposures(graph.open(), security::ReachOptions{}));
  EXPECT_EQ(answer(query_untested_exposures(graph.open(), security::ReachOptions{})), first);
  EXPECT_EQ(first["test_files_indexed"], false) << first;
  EXPECT_EQ(verdict_on(first, "deep"), "unreached_by_tests") << first;

  const fs::path next = graph.path().parent_path() / "rebuilt.tmp";
  fs::copy_file(graph.path(), next);
  testing::run_sql(next, R"(
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, line_end, parent_id)
    VALUES ('file:tests/test_deep.py', 2, 'file', 'test_deep.py', 'tests/test_deep.py', 'tests/test_deep.py',
            NULL, NULL, NULL),
           ('tests/test_deep.py::test_deep', 3, 'function', 'test_deep', 'test_deep', 'tests/test_deep.py', 1, 2,
            'file:tests/test_deep.py');
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence)
    VALUES ('tests/test_deep.py::test_deep', 'apps/login.py::deep', 'calls', 1.0);)");
  settle(next);
  fs::rename(next, graph.path());

  const Json rebuilt = answer(query_untested_exposures(graph.open(), security::ReachOptions{}));
  EXPECT_EQ(rebuilt["test_files_indexed"], true) << rebuilt;
  EXPECT_EQ(verdict_on(rebuilt, "deep"), "reached_by_test") << rebuilt;
  EXPECT_EQ(rebuilt["edges"]["calls_from_test_files"], 1) << rebuilt;
}

// A read that fails is the answer's error, never a shorter list.
TEST(SecurityTools, AFailedReadIsAnError) {
  const auto failed = [](const Expected<Json, QueryError>& result) {
    return !result && std::holds_alternative<QueryError::StoreFailed>(result.error().v);
  };
  StoredGraph notes(kFixture);
  testing::corrupt_table(notes.path(), "annotations");
  EXPECT_TRUE(failed(query_security_review(notes.open(), std::nullopt, false)));
  EXPECT_TRUE(failed(query_security_review(notes.open(), std::string("app"), false)));
  EXPECT_TRUE(failed(query_threat_model(notes.open(), false)));
  EXPECT_TRUE(failed(query_reachable_exposures(notes.open(), "entry", 6)));
  EXPECT_TRUE(failed(query_untested_exposures(notes.open(), security::ReachOptions{})));
  EXPECT_TRUE(failed(query_acceptance_register(notes.open(), security::RegisterOptions{})));

  StoredGraph edges(kFixture);
  testing::corrupt_table(edges.path(), "graph_edges");
  EXPECT_TRUE(failed(query_reachable_exposures(edges.open(), "entry", 6)));
  EXPECT_TRUE(failed(query_threat_model(edges.open(), false)));
}

}  // namespace
}  // namespace ostrel::queries
