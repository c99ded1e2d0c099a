// `ostrel_query` with `explain_only`, through the real ostrel_mcp over its
// pipes: answered from the query alone, for a project that has no graph.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/project_build.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

// The responses by id to one `ostrel_query` call per argument object,
// asked of a server over an empty store.
std::map<int, Json> ask(const std::vector<Json>& calls) {
  const auto line = [](const Json& m) { return json::write(m) + "\n"; };
  std::string input = line({{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"method", "initialize"},
                            {"params",
                             {{"protocolVersion", "2025-03-26"},
                              {"capabilities", Json::object()},
                              {"clientInfo", {{"name", "explain"}, {"version", "1"}}}}}});
  input += line({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  for (size_t i = 0; i < calls.size(); ++i) {
    input += line({{"jsonrpc", "2.0"},
                   {"id", static_cast<int>(i) + 2},
                   {"method", "tools/call"},
                   {"params", {{"name", "ostrel_query"}, {"arguments", calls[i]}}}});
  }
  testing::TempDir store;
  const ProcessResult served = run_process({OSTREL_MCP_BIN, "--project-hash", "0123456789abcdef"},
                                           {.env = testing::environment_with_store(store.path()), .input = input});
  EXPECT_TRUE(served.ok()) << served.err;
  std::map<int, Json> responses;
  std::istringstream out(served.out);
  for (std::string text; std::getline(out, text);) {
    const Json response = Json::parse(text);
    responses[response["id"].get<int>()] = response;
  }
  return responses;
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
