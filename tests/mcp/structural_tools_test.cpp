// The structural tools through the real ostrel_mcp over its pipes, on a
// seeded graph in a store of its own: call chains, implementations and
// dependencies, with their defaults, clamps, direction words and refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/graph_fixture.h"
#include "support/mcp_session.h"
#include "support/project_build.h"
#include "util/json.h"

namespace ostrel {
namespace {

constexpr const char* kKey = "0123456789abcdef";

// Asks the server one tool call per entry; the responses by request id (1
// is the handshake's). The graph stays in its store for the whole run.
std::map<int, Json> ask(const testing::StoredGraph& graph, const testing::ToolCalls& calls) {
  return testing::mcp_session({OSTREL_MCP_BIN, "--project-hash", kKey}, calls,
                              {.env = testing::environment_with_store(graph.path().parent_path()),
                               .client = "structural"});
}

// Each call's answer text parsed, or its protocol error, in call order.
std::vector<Json> answers(const testing::StoredGraph& graph, const std::vector<std::pair<std::string, Json>>& calls) {
  const std::map<int, Json> responses = ask(graph, calls);
  std::vector<Json> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Json& response = responses.at(static_cast<int>(i) + 2);
    if (response.contains("error")) {
      out.push_back(response["error"]);
      continue;
    }
    const std::string text = response["result"]["content"][0]["text"];
    EXPECT_EQ(json::write(Json::parse(text)), text) << "not compact with sorted keys";
    out.push_back(Json::parse(text));
  }
  return out;
}

TEST(StructuralTools, AnswerThroughTheServer) {
  testing::StoredGraph graph("graphs/structural.sql");
  const std::vector<Json> a = answers(
      graph, {
                 {"ostrel_call_chain", {{"from", "entry"}, {"to", "src/c.rs::sink"}}},
                 {"ostrel_call_chain", {{"from", "entry"}, {"to", "sink"}, {"max_depth", 0}}},
                 {"ostrel_call_chain", {{"from", "island"}, {"to", "entry"}, {"max_depth", 100}}},
                 {"ostrel_call_chain", {{"from", "nowhere"}, {"to", "entry"}}},
                 {"ostrel_implementations", {{"trait_symbol", "Guard"}}},
                 {"ostrel_implementations", {{"trait_symbol", "unplaced::Guard"}}},
                 {"ostrel_dependencies", {{"symbol", "src/a.rs"}, {"direction", " Outbound "}}},
                 {"ostrel_dependencies", {{"symbol", "src/a.rs"}}},
                 {"ostrel_dependencies", {{"symbol", "src/d.rs"}, {"direction", "USES"}, {"max_depth", 99}}},
                 {"ostrel_dependencies", {{"symbol", "src/a.rs"}, {"direction", "sideways"}}},
                 {"ostrel_dependencies", {{"symbol", "src/a.rs"}, {"direction", ""}}},
                 {"ostrel_dependencies", {{"symbol", "a.rs"}, {"max_depth", 0}, {"transitive", false}}},
             });
  // A found chain, with the currency report every answer carries.
  EXPECT_EQ(a[0]["verdict"], "path_found");
  EXPECT_EQ(a[0]["hops"], 2);
  EXPECT_EQ(a[0]["max_depth"], 10);
  EXPECT_EQ(a[0]["path"][1]["address"], "src/b.rs::route");
  EXPECT_EQ(a[0]["path_security"]["boundary_at"], Json::array({"src/b.rs::route"}));
  EXPECT_TRUE(a[0].contains("graph_currency"));
  // Depth 0 asks for 1; the miss says which bound cut it.
  EXPECT_EQ(a[1]["max_depth"], 1);
  EXPECT_EQ(a[1]["found"], false);
  EXPECT_EQ(a[1]["walk_cut"], Json::parse(R"({"bound":"max_depth","limit":1})"));
  // 100 asks for 25; island calls nothing and every call site was placed.
  EXPECT_EQ(a[2]["max_depth"], 25);
  EXPECT_EQ(a[2]["verdict"], "no_path");
  EXPECT_EQ(a[3]["code"], -32602) << a[3];
  EXPECT_TRUE(a[3]["message"].get<std::string>().starts_with("Symbol not found: 'nowhere'")) << a[3];

  EXPECT_EQ(a[4]["count"], 4);
  EXPECT_EQ(a[4]["resolved_trait"]["id"], "src/auth.rs::Guard");
  EXPECT_EQ(a[4]["implementations_restating_no_control"], 3);
  // A trait with no node is no error: the written name alone.
  EXPECT_EQ(a[5]["count"], 3);
  EXPECT_FALSE(a[5].contains("resolved_trait"));
  EXPECT_EQ(a[5]["implementations"][0]["matched_via"], "unresolved_trait_name");

  EXPECT_EQ(a[6]["direction"], "dependencies");
  EXPECT_EQ(a[6]["verdict"], "resolved");
  EXPECT_EQ(a[6]["cycles"], Json::parse(R"([["file:src/a.rs","file:src/b.rs","file:src/a.rs"]])"));
  EXPECT_EQ(a[6]["max_depth"], 3);
  EXPECT_EQ(a[6]["transitive"], true);
  EXPECT_EQ(a[7]["direction"], "dependents");  // the default
  EXPECT_EQ(a[8]["max_depth"], 20);
  EXPECT_EQ(a[8]["verdict"], "node_dependency_edges_unresolved");
  EXPECT_EQ(a[8]["unresolved_targets"].size(), 3u);
  const std::string words = " is not one of: dependents (aliases: inbound, who_uses), dependencies (aliases: outbound, uses)";
  EXPECT_EQ(a[9], Json::parse(R"({"code":-32602,"message":"direction 'sideways')" + words + R"("})"));
  EXPECT_EQ(a[10]["code"], -32602);
  EXPECT_EQ(a[10]["message"], "direction ''" + words);
  // An address two files answer to is refused with both.
  EXPECT_EQ(a[11]["code"], -32602);
  EXPECT_EQ(a[11]["message"], "'a.rs' matches 2 files (lib/a.rs, src/a.rs). Give the repo-relative path.");
  EXPECT_EQ(a[11]["data"]["candidates"].size(), 2u);
}

TEST(StructuralTools, AMissingGraphWinsOverABadDirection) {
  testing::StoredGraph graph("graphs/structural.sql", "fedcba9876543210");  // another project's graph
  const std::vector<Json> a = answers(graph, {{"ostrel_dependencies", {{"symbol", "x"}, {"direction", "sideways"}}},
                                              {"ostrel_call_chain", {{"from", "a"}, {"to", "b"}}},
                                              {"ostrel_implementations", {{"trait_symbol", "T"}}}});
  for (const Json& error : a) {
    EXPECT_EQ(error["code"], -32600) << error;
    EXPECT_EQ(error["message"], std::string("No Ostrel for project ") + kKey +
                                    ". Index the repository with ostrel-build first.");
  }
}

}  // namespace
}  // namespace ostrel
