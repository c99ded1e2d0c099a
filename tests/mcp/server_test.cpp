// The server object in process: the tool registry, routing and the job
// pipeline with its error mapping.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "mcp/server.h"
#include "mcp/tools.h"

namespace ostrel::mcp {
namespace {

// A server addressed by key, with its runtime; the runtime is joined before
// the server goes away.
struct Fixture {
  Runtime runtime{2, 2};
  OstrelMcpServer server{GraphAddress{"0123456789abcdef", std::nullopt}, std::nullopt, runtime};
  ~Fixture() { runtime.join(); }
};

// Waits for the one reply of an operation that answers through a callback.
template <class Start>
ToolOutcome outcome_of(Start start) {
  std::promise<ToolOutcome> promise;
  auto future = promise.get_future();
  start([&promise](ToolOutcome o) { promise.set_value(std::move(o)); });
  return future.get();
}

TEST(McpServer, ListsTheTwentyToolsInRegistrationOrder) {
  Fixture f;
  const Json tools = f.server.list_tools()["tools"];
  ASSERT_EQ(tools.size(), kToolCount);
  for (size_t i = 0; i < kToolCount; ++i) {
    const Json& tool = tools[i];
    EXPECT_EQ(tool["name"], tool_texts()[i].name);
    EXPECT_EQ(tool.size(), 3u) << tool["name"];
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    const std::string description = tool["description"];
    EXPECT_EQ(description.find('\n'), std::string::npos) << tool["name"];
  }
  EXPECT_EQ(tools[1]["inputSchema"], tools[2]["inputSchema"]);  // callers and callees share SymbolRequest
  EXPECT_EQ(tools[1]["inputSchema"]["title"], "SymbolRequest");
}

TEST(McpServer, JobOutcomesBecomeResultsOrProtocolErrors) {
  Fixture f;
  const auto run = [&](std::string_view templ, std::function<Expected<Json, QueryError>()> job) {
    return outcome_of([&](Reply reply) { f.server.run_job(templ, std::move(job), std::move(reply)); });
  };

  const ToolOutcome thrown = run(kSymbolToolJoinFailure, []() -> Expected<Json, QueryError> {
    throw std::runtime_error("index out of bounds");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().code, kInternalError);
  EXPECT_EQ(thrown.error().message, "Task join error: job panicked: index out of bounds");

  const ToolOutcome failed = run(kToolJoinFailure, [] {
    return Expected<Json, QueryError>(unexpected(QueryError::query_failed("Lock poisoned")));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, kInternalError);
  EXPECT_EQ(failed.error().message, "Lock poisoned");

  // An object answer gets the currency of a server without a checkout.
  const ToolOutcome answered = run(kToolJoinFailure, [] { return Expected<Json, QueryError>(Json{{"count", 0}}); });
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->at("content")[0]["text"],
            R"({"count":0,"graph_currency":{"caveat":"cannot tell whether this graph matches the working tree: )"
            R"(no checkout is bound to this reader, so there is no working tree to compare the graph against",)"
            R"("reason":{"kind":"no_checkout"},"state":"unknown"}})");
}

TEST(McpServer, ArgumentsAreReadBeforeAnyGraphIsLookedAt) {
  Fixture f;
  const auto call = [&](std::string_view tool, Json args) {
    return outcome_of([&](Reply reply) { f.server.call_tool(tool, std::move(args), std::move(reply)); });
  };
  const ToolOutcome unknown = call("tarvik_search", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "tool not found");
  EXPECT_FALSE(unknown.error().data);

  const ToolOutcome missing = call("ostrel_impact", nullptr);  // no arguments at all
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kInvalidParams);
  EXPECT_EQ(missing.error().message, "failed to deserialize parameters: missing field `symbol`");
}

}  // namespace
}  // namespace ostrel::mcp
