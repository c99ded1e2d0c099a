// The symbol tools end to end: a fixture repository indexed by the real
// ostrel-build, then asked through the real ostrel_mcp over its pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "support/git_repo.h"
#include "support/indexed_checkout.h"
#include "support/mcp_session.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The fixture committed in a git checkout of its own, indexed into a store
// of its own: two functions named parse, entry -> main -> run -> helper, a
// call resolved at confidence 0.3, a call of a library function.
struct IndexedRepo : testing::IndexedCheckout {
  IndexedRepo() : IndexedCheckout(fs::path("repos") / "symbol_tools") {}

  // The one graph file of the store.
  fs::path graph() const {
    for (const auto& entry : fs::directory_iterator(store.path())) {
      if (entry.path().extension() == ".db") return entry.path();
    }
    return {};
  }

  // Asks ostrel_mcp, bound to the checkout, one tool call per entry; the
  // responses by request id (1 is the handshake's).
  std::map<int, Json> ask(const testing::ToolCalls& calls) const {
    return testing::mcp_session({OSTREL_MCP_BIN, "--project-path", checkout.path().string()}, calls);
  }

  // The answer of one call: its text parsed, or the protocol error.
  Json answer(const std::string& tool, const Json& arguments) const {
    const Json response = ask({{tool, arguments}}).at(2);
    if (response.contains("error")) return response["error"];
    const std::string text = response["result"]["content"][0]["text"];
    EXPECT_EQ(json::write(Json::parse(text)), text) << "not compact with sorted keys";
    return Json::parse(text);
  }
};

TEST(SymbolToolsEndToEnd, CallersAndCallees) {
  IndexedRepo repo;
  const Json ambiguous = repo.answer("ostrel_callers", {{"symbol", "parse"}});
  EXPECT_EQ(ambiguous["code"], -32602) << ambiguous;
  ASSERT_EQ(ambiguous["data"]["candidates"].size(), 2u) << ambiguous;
  EXPECT_EQ(ambiguous["data"]["candidates"][0]["file"], "app/parsers/json_parser.py");
  EXPECT_EQ(ambiguous["data"]["candidates"][1]["file"], "app/parsers/toml_parser.py");

  const Json run = repo.answer("ostrel_callers", {{"symbol", " run "}, {"depth", 2}});
  EXPECT_EQ(run["symbol"], " run ");
  EXPECT_EQ(run["resolved"]["file"], "app/runner.py");
  ASSERT_EQ(run["count"], 2) << run;
  EXPECT_EQ(run["callers"][0]["is_direct"], true);
  EXPECT_EQ(run["callers"][0]["file"], "app/main.py");
  EXPECT_EQ(run["callers"][1]["is_direct"], false);
  EXPECT_EQ(run["callers"][1]["file"], "app/entry.py");

  // weak calls lonely, defined once in a file it does not import: the
  // graph holds that edge at 0.3, and the walk does not follow it.
  auto conn = sqlite::Connection::open(repo.graph(), sqlite::OpenMode::ReadOnly);
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare(
      "SELECT confidence FROM graph_edges e JOIN graph_nodes n ON n.id = e.to_id "
      "WHERE e.edge_type = 'calls' AND n.name = 'lonely'");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_FLOAT_EQ(static_cast<float>(stmt->get<double>(0).value()), 0.3f);
  EXPECT_EQ(repo.answer("ostrel_callers", {{"symbol", "lonely"}})["count"], 0);

  const Json callees = repo.answer("ostrel_callees", {{"symbol", "run"}});
  ASSERT_EQ(callees["count"], 1) << callees;  // json.dumps is a library's: declined, not drawn
  EXPECT_EQ(callees["callees"][0], Json::parse(R"({"call_line":7,"file":"app/helpers.py","is_external":false,)"
                                               R"("name":"helper"})"));
}

// A one-hop walk against the calls edges from a function finds exactly the
// callers the callers tool lists.
TEST(SymbolToolsEndToEnd, ComposedCallersWalkMatchesTheCallersTool) {
  IndexedRepo repo;
  for (const std::string symbol : {"run", "helper", "main"}) {
    const Json callers = repo.answer("ostrel_callers", {{"symbol", symbol}});
    const Json walked = repo.answer(
        "ostrel_query", {{"query", {{"select", {{"from", "symbol"}, {"symbol", symbol}}},
                                    {"traverse", {{"direction", "in"}, {"include_seed", false}}}}}});
    std::multiset<std::pair<std::string, std::string>> expected;
    for (const auto& row : callers["callers"]) expected.emplace(row["file"], row["name"]);
    std::multiset<std::pair<std::string, std::string>> got;
    for (const auto& row : walked["rows"]) got.emplace(row["file"], row.value("qualified_name", ""));
    EXPECT_EQ(got, expected) << symbol << "\n" << callers << "\n" << walked;
    EXPECT_FALSE(expected.empty()) << symbol;
  }
}

TEST(SymbolToolsEndToEnd, SearchStructureAndCurrency) {
  IndexedRepo repo;
  const Json search = repo.answer("ostrel_search", {{"query", "parse config"}});
  int listed = 0;
  for (const auto& row : search["symbols"]) listed += row["name"] == "parse_config" ? 1 : 0;
  EXPECT_EQ(listed, 1) << search;

  const Json structure = repo.answer("ostrel_structure", {{"scope", "file"}, {"path", "app/"}});
  EXPECT_EQ(structure["graph_currency"], Json::parse(R"({"state":"current"})"));
  EXPECT_FALSE(structure["nodes"].empty());
  EXPECT_EQ(structure["stats"]["total_files"], 11);

  for (const char* file : {"app/config.py", "app/lonely.py", "app/weak.py"}) {
    testing::write_file(repo.checkout / file, "# edited\n");
  }
  const Json diverged = repo.answer("ostrel_structure", {{"scope", "file"}, {"path", "app/"}})["graph_currency"];
  EXPECT_EQ(diverged["state"], "diverged") << diverged;
  EXPECT_EQ(diverged["total"], 3);
  EXPECT_EQ(diverged["files"].size(), 3u);
}

TEST(SymbolToolsEndToEnd, ImpactAndDeadCode) {
  IndexedRepo repo;
  const std::map<int, Json> responses =
      repo.ask({{"ostrel_impact", {{"symbol", "helper"}}},
                {"ostrel_dead_code", Json::object()},
                {"ostrel_dead_code", {{"verdict", " Dead "}}},
                {"ostrel_impact", {{"symbol", "parse"}}}});
  const auto text_of = [&](int id) {
    return Json::parse(responses.at(id)["result"]["content"][0]["text"].get<std::string>());
  };

  // helper <- run <- main <- entry.
  const Json impact = text_of(2);
  EXPECT_EQ(impact["resolved"]["file"], "app/helpers.py") << impact;
  EXPECT_EQ(impact["direct_callers"], 1);
  EXPECT_EQ(impact["indirect_callers"], 2);
  EXPECT_EQ(impact["max_depth"], 3);
  EXPECT_EQ(impact["affected_files"].size(), 3u);
  EXPECT_EQ(impact["breakdown"]["safe"].size(), 1u);
  EXPECT_TRUE(impact["risk_level"].is_string());
  EXPECT_EQ(impact["security"]["impacted_symbols"], 4);
  EXPECT_EQ(impact["security"]["silence"], "graph_carries_no_model");
  EXPECT_EQ(impact["edges"]["inbound_calls_recorded"], 1);
  EXPECT_EQ(impact["edges"]["min_confidence"], 0.5);
  EXPECT_FALSE(impact.contains("truncated"));
  EXPECT_TRUE(impact.contains("graph_currency"));

  const Json dead = text_of(3);
  std::vector<std::string> names;
  for (const auto& row : dead["candidates"]) names.push_back(row["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "weak"), names.end()) << dead;
  // lonely is called, though below the walks' floor: a reference all the same.
  EXPECT_EQ(std::find(names.begin(), names.end(), "lonely"), names.end()) << dead;
  EXPECT_EQ(dead["heuristics"]["min_confidence"], 0.5);
  EXPECT_EQ(dead["reported"], names.size());

  const Json refused = responses.at(4)["error"];
  EXPECT_EQ(refused["code"], -32602);
  EXPECT_EQ(refused["message"],
            "verdict 'Dead' is not one of: unreferenced_declared_exposure (alias: exposure), "
            "unreferenced_declared_control (control), unreferenced_flagged_for_audit (audit), "
            "unreferenced_model_silent (silent), contradiction (= the first three)");
  EXPECT_EQ(responses.at(5)["error"]["code"], -32602);  // an ambiguous name
}

}  // namespace
}  // namespace ostrel
