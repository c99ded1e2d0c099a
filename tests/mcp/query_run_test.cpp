// `ostrel_query` answering composed queries through the real ostrel_mcp over
// its pipes, on a seeded graph in a store of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/graph_fixture.h"
#include "support/mcp_session.h"
#include "util/json.h"

namespace ostrel {
namespace {

// The responses by id (2 onwards) to one `ostrel_query` call per query.
std::map<int, Json> ask(const std::vector<Json>& arguments) {
  // The graph is held in a local so that it outlasts the session, which finds it by the project
  // hash.
  const testing::StoredGraph graph("graphs/composed.sql");
  testing::ToolCalls calls;
  for (const Json& query : arguments) calls.emplace_back("ostrel_query", query);
  return testing::mcp_session({OSTREL_MCP_BIN, "--project-hash", graph.address().project}, calls,
                              {.client = "query"});
}

// A tool's answer is JSON text inside the first content item, so it is parsed a second time here.
// Pass only successful responses: a refusal has no result to read.
Json answer_of(const Json& response) {
  EXPECT_FALSE(response.contains("error")) << response;
  return Json::parse(response["result"]["content"][0]["text"].get<std::string>());
}

// Row order is kept, so comparing with a list also checks the query's "order".
std::vector<std::string> addresses(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& row : answer["rows"]) out.push_back(row["address"]);
  return out;
}

using Addresses = std::vector<std::string>;

TEST(QueryRun, AnswersComposedQueriesOverTheServer) {
  // Ids start at 2: the query at position n, counted from 0, is answered in responses[n + 2].
  auto responses = ask({
      {{"query", Json::parse(R"({"limit": 2})")}},
      {{"query", Json::parse(R"({"select": {"from": "symbol", "symbol": "handler"}, "traverse": {"max_hops": 2},
                                  "order": "hops"})")}},
      {{"query", Json::parse(R"({"select": {"from": "symbol", "symbol": "login"},
                                  "traverse": {"direction": "both", "include_seed": false}, "order": "address"})")}},
      {{"query", Json::parse(R"({"security": {"exposure_open": true}, "order": "address"})")}},
      {{"query", Json::parse(R"({"security": {"accepted": {"attribution": ["signed"]}}})")}},
      {{"query", Json::parse(R"({"security": {"untested": true}})")}},
      {{"query", Json::parse(R"({"select": {"from": "symbol", "symbol": "missing"}})")}},
      {{"query", Json::parse(R"({"limit": 0})")}},
  });

  // `matched` counts the whole result, 10 nodes, and `returned` only the 2 rows that the limit let
  // through.
  const Json limited = answer_of(responses[2]);
  EXPECT_EQ(limited["matched"], 10);
  EXPECT_EQ(limited["returned"], 2);
  EXPECT_EQ(limited["truncation"]["reasons"][0]["bound"], "row_limit");
  EXPECT_TRUE(limited.contains("graph_currency"));

  // The seed is a row of its own unless include_seed is false. By hops, handler comes first, then
  // login, then query; the walk ends at max_hops 2 and says so in `truncation`.
  const Json walked = answer_of(responses[3]);
  EXPECT_EQ(addresses(walked), (Addresses{"src/api.py::handler", "src/api.py::login", "src/db.go::query"}));
  EXPECT_EQ(walked["truncation"]["reasons"][0]["bound"], "traversal_hop_limit");
  EXPECT_EQ(walked["traversal"]["hops_walked"], 2);

  // Walking both ways from login gives its callers as well as what it calls; login itself is left
  // out by include_seed.
  EXPECT_EQ(addresses(answer_of(responses[4])),
            (Addresses{"src/api.py::handler", "src/db.go::query", "tests/test_api.py::test_login"}));
  EXPECT_EQ(addresses(answer_of(responses[5])), (Addresses{"file:src/Repo.java", "src/api.py::handler"}));
  EXPECT_EQ(addresses(answer_of(responses[6])), (Addresses{"src/db.go::query"}));
  // The scope counts the 3 exposures looked at, not the single row returned.
  const Json untested = answer_of(responses[7]);
  EXPECT_EQ(addresses(untested), (Addresses{"src/api.py::handler"}));
  EXPECT_EQ(untested["security_scope"]["test_reach"]["exposures_examined"], 3);

  // An unknown symbol and a limit of zero are refused as invalid params, not answered with no
  // rows.
  EXPECT_EQ(responses[8]["error"]["code"], -32602) << responses[8];
  EXPECT_EQ(responses[9]["error"]["code"], -32602) << responses[9];
}

}  // namespace
}  // namespace ostrel
