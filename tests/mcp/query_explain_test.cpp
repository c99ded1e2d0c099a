// `ostrel_query` with `explain_only`, through the real ostrel_mcp over its
// pipes: answered from the query alone, for a project that has no graph.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/mcp_session.h"
#include "support/project_build.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ostrel {
namespace {

// The responses by id to one `ostrel_query` call per argument object,
// asked of a server over an empty store.
std::map<int, Json> ask(const std::vector<Json>& calls) {
  testing::ToolCalls named;
  for (const Json& arguments : calls) named.emplace_back("ostrel_query", arguments);
  testing::TempDir store;
  return testing::mcp_session({OSTREL_MCP_BIN, "--project-hash", "0123456789abcdef"}, named,
                              {.env = testing::environment_with_store(store.path()), .client = "explain"});
}

TEST(QueryExplain, AnswersTheEchoWithoutAGraph) {
  const Json example = Json::parse(
      R"({"select":{"from":"matching","filter":{"kind":["function"]}},"filter":{"path_prefix":"src/api/"},)"
      R"("traverse":{"edges":["calls"],"max_hops":2},"security":{"untested":true}})");
  auto responses = ask({
      {{"query", example}, {"explain_only", true}},
      {{"query", {{"limit", 5000}}}, {"explain_only", true}},
      {{"query", {{"limit", 0}}}, {"explain_only", true}},
      {{"query", {{"min_confidence", 1e20}}}, {"explain_only", true}},
      {{"query", Json::object()}},
  });

  const Json& result = responses[2]["result"];
  EXPECT_EQ(result["isError"], false);
  const Json answer = Json::parse(result["content"][0]["text"].get<std::string>());
  EXPECT_EQ(answer["explain_only"], true);
  EXPECT_TRUE(answer.contains("graph_currency"));  // the envelope judges even an answer that read no graph
  const Json& echo = answer["query"];
  EXPECT_EQ(echo["command_line"],
            "tarvik-cli ostrel query --from matching --seed-kind function --path src/api --traverse out --edges calls "
            "--hops 2 --node-budget 5000 --untested --min-confidence 0.5 --order security_first --limit 100 --json");
  EXPECT_TRUE(echo["rendered"].get<std::string>().starts_with(
      "select     every node matching:\n           kind is function\ntraverse   outward"))
      << echo["rendered"];
  EXPECT_EQ(echo["normalized"]["filter"]["path_prefix"], "src/api");
  EXPECT_FALSE(echo.contains("adjustments"));

  const Json clamped = Json::parse(responses[3]["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(clamped["query"]["adjustments"],
            Json::array({"limit 5000 clamped to 2000, this surface's maximum — `matched` on the answer still reports "
                         "the true total and `truncation` says the rows were cut"}));

  // planning's refusal: invalid params, the message alone, no data
  EXPECT_EQ(responses[4]["error"],
            Json({{"code", -32602},
                  {"message", "limit must be at least 1. A query for zero rows is a query with no answer; read "
                              "`matched` on any answer for the count without the rows."}}));
  EXPECT_TRUE(responses[5]["error"]["message"].get<std::string>().starts_with(
      "min_confidence must be between 0.0 and 1.0; got 100000000000000000000. The tiers"))
      << responses[5];

  // without explain_only the query needs a graph, and there is none
  EXPECT_EQ(responses[6]["error"]["code"], -32600);
}

}  // namespace
}  // namespace ostrel
