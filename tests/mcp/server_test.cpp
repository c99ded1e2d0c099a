// The server object in process: the tool registry, routing and the job
// pipeline with its error mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>

#include "mcp/server.h"
#include "mcp/tools.h"
#include "repo/git_cmd.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "util/sha256.h"

namespace ostrel::mcp {
namespace {

using queries::QueryError;

// A server addressed by key, with its runtime; the runtime is joined before
// the server goes away.
struct Fixture {
  Runtime runtime{2, 2};
  OstrelMcpServer server{queries::GraphAddress{"0123456789abcdef", std::nullopt}, std::nullopt, runtime};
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

// The published descriptions of the two walks are fixed texts, sent as they
// stand: what they answer beyond them (declined call sites) lives in the
// answer's keys, not in the vocabulary.
TEST(McpServer, SymbolWalkDescriptionsAreTheFixedTexts) {
  Fixture f;
  const Json tools = f.server.list_tools()["tools"];
  const std::pair<const char*, const char*> cases[] = {
      {"ostrel_callers",
       "List the callers of a symbol — who invokes it — up to `depth` hops. Use before changing a function's "
       "signature or behaviour to see what depends on it. The symbol is addressed exactly (bare name, qualified "
       "name, or `file::symbol`); a name several symbols share returns an error listing them, because answering "
       "about an arbitrary one of them would be a confident wrong answer. The result names the symbol it resolved "
       "to in `resolved`."},
      {"ostrel_callees",
       "List the callees of a symbol — what it invokes — up to `depth` hops. Use to understand what a function "
       "depends on before editing it. Addressing rules are the same as ostrel_callers'; the result names the "
       "symbol it resolved to in `resolved`."},
  };
  for (const auto& [name, text] : cases) {
    const auto tool = std::find_if(tools.begin(), tools.end(), [&](const Json& t) { return t["name"] == name; });
    ASSERT_NE(tool, tools.end()) << name;
    EXPECT_EQ((*tool)["description"], text) << name;
  }
}

TEST(McpServer, JobOutcomesBecomeResultsOrProtocolErrors) {
  testing::StoredGraph graph;
  Fixture f;
  const auto run = [&](std::string_view templ, GraphJob job) {
    return outcome_of([&](Reply reply) { f.server.run_graph_job(templ, std::move(job), std::move(reply)); });
  };

  const ToolOutcome thrown = run(kSymbolToolJoinFailure, [](const Ostrel&) -> Expected<Json, QueryError> {
    throw std::runtime_error("index out of bounds");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().code, kInternalError);
  EXPECT_EQ(thrown.error().message, "Task join error: job panicked: index out of bounds");

  const ToolOutcome failed = run(kToolJoinFailure, [](const Ostrel&) {
    return Expected<Json, QueryError>(unexpected(QueryError::query_failed("Lock poisoned")));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, kInternalError);
  EXPECT_EQ(failed.error().message, "Lock poisoned");

  // An object answer gets the currency of a server without a checkout.
  const ToolOutcome answered =
      run(kToolJoinFailure, [](const Ostrel&) { return Expected<Json, QueryError>(Json{{"count", 0}}); });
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
  // The refusal is its message alone: no data member.
  EXPECT_FALSE(missing.error().data);
}

// The answer text of a successful call, parsed; the protocol error's code,
// message and data otherwise.
Json answer_of(const ToolOutcome& outcome) {
  if (!outcome) {
    return Json{{"code", outcome.error().code},
                {"message", outcome.error().message},
                {"data", outcome.error().data.value_or(nullptr)}};
  }
  return Json::parse(outcome->at("content")[0]["text"].get<std::string>());
}

TEST(McpServer, SymbolToolsAnswerFromTheGraph) {
  testing::StoredGraph graph("graphs/calls.sql");
  Fixture f;
  const auto call = [&](std::string_view tool, Json args) {
    return answer_of(outcome_of([&](Reply reply) { f.server.call_tool(tool, std::move(args), std::move(reply)); }));
  };

  const Json callers = call("ostrel_callers", {{"symbol", " run "}, {"depth", 2}});
  EXPECT_EQ(callers["symbol"], " run ");  // as written
  EXPECT_EQ(callers["resolved"]["id"], "src/main.rs::run");
  EXPECT_EQ(callers["count"], 1);
  EXPECT_EQ(callers["callers"][0]["name"], "main");
  EXPECT_EQ(callers["graph_currency"]["state"], "unknown");

  const Json callees = call("ostrel_callees", {{"symbol", "run"}});
  EXPECT_EQ(callees["count"], 2);
  EXPECT_FALSE(callees.contains("callers"));
  EXPECT_EQ(callees["callees"][1]["file"], nullptr);
  EXPECT_EQ(call("ostrel_callees", {{"symbol", "run"}, {"depth", 0}})["count"], 0);

  const Json ambiguous = call("ostrel_callers", {{"symbol", "parse"}});
  EXPECT_EQ(ambiguous["code"], kInvalidParams);
  EXPECT_EQ(ambiguous["data"]["candidates"].size(), 2u);

  const Json search = call("ostrel_search", {{"query", "parse config"}});
  EXPECT_EQ(search["count"], 4);
  EXPECT_EQ(search["symbols"][2]["name"], "parse_config");
  EXPECT_EQ(call("ostrel_search", {{"query", "parse"}, {"max_results", 0}})["symbols"], Json::array());
  EXPECT_EQ(call("ostrel_search", {{"query", "parse"}, {"max_results", 1}})["count"], 1);

  // The depth of a structure request has no effect.
  const Json structure = call("ostrel_structure", {{"scope", "file"}, {"path", "src/"}});
  EXPECT_EQ(structure, call("ostrel_structure", {{"scope", "file"}, {"path", "src/"}, {"depth", 7}}));
  EXPECT_EQ(structure["stats"]["total_files"], 7);
  EXPECT_EQ(structure["nodes"].size(), 10u);
  EXPECT_TRUE(structure.contains("graph_currency"));
}

TEST(McpServer, ACallersAnswerCutByItsRowLimitSaysSo) {
  // One more direct caller than the walk's row limit, each called in turn:
  // the depth-2 walk stops after the first level with every caller unexpanded.
  testing::StoredGraph graph;
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path)
      VALUES ('t', 3, 'function', 'target', 'target', 'a.rs');
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
      INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path)
      SELECT 'c' || i, 3, 'function', 'c' || i, 'c' || i, 'a.rs' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
      INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, line)
      SELECT 'c' || i, 't', 'calls', 1.0, i + 1 FROM n;
  )sql");
  Fixture f;
  const auto call = [&](Json args) {
    return answer_of(
        outcome_of([&](Reply reply) { f.server.call_tool("ostrel_callers", std::move(args), std::move(reply)); }));
  };
  const Json cut = call({{"symbol", "target"}, {"depth", 2}});
  EXPECT_EQ(cut["count"], 1001);
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_EQ(cut["limit"], 1000);
  // Direct callers only: every one was found, so nothing says truncated.
  const Json whole = call({{"symbol", "target"}, {"depth", 1}});
  EXPECT_EQ(whole["count"], 1001);
  EXPECT_FALSE(whole.contains("truncated"));
  EXPECT_FALSE(whole.contains("limit"));
}

TEST(McpServer, AnswersCarryTheCurrencyOfTheBoundCheckout) {
  testing::IsolatedHome home;
  testing::TempDir checkout;
  testing::init_repo(checkout.path());
  testing::StoredGraph graph("graphs/calls.sql");
  const std::vector<std::string> files = {"src/main.rs", "src/lib.rs", "src/parser/json.rs", "src/parser/toml.rs"};
  for (const auto& file : files) {
    const std::string content = "// " + file + "\n";
    testing::write_file(checkout / file, content);
    graph.exec("INSERT INTO file_exports (file_path, content_hash, exports_hash, exports_json) VALUES ('" + file +
               "', '" + sha256_hex(content) + "', '', '[]');");
  }
  testing::commit_all(checkout.path());

  Runtime runtime{2, 2};
  const OstrelMcpServer server(queries::GraphAddress{"0123456789abcdef", std::nullopt}, checkout.path().string(), runtime);
  const auto currency = [&] {
    const Json answer = answer_of(outcome_of([&](Reply reply) {
      server.call_tool("ostrel_structure", {{"scope", "file"}, {"path", "src/"}}, std::move(reply));
    }));
    return answer["graph_currency"];
  };
  EXPECT_EQ(currency(), Json::parse(R"({"state":"current"})"));

  for (size_t i = 0; i < 3; ++i) testing::write_file(checkout / files[i], "edited\n");
  const Json diverged = currency();
  EXPECT_EQ(diverged["state"], "diverged");
  EXPECT_EQ(diverged["total"], 3);
  EXPECT_EQ(diverged["files"].size(), 3u);
  EXPECT_TRUE(diverged["caveat"].get<std::string>().starts_with(
      "working tree has moved away from the indexed content in 3 file(s): src/lib.rs (modified), "))
      << diverged;
  runtime.join();
}

// A git that never answers holds a tool call no longer than one wait for
// git in all: the first command is stopped when the wait is spent, none
// after it starts, and the answer says the currency is unknown.
TEST(McpServer, AToolCallWaitsForGitNoLongerThanOneWaitInAll) {
  testing::IsolatedHome home;
  testing::TempDir checkout;
  testing::init_repo(checkout.path());
  testing::StoredGraph graph("graphs/calls.sql");
  testing::write_file(checkout / "src/main.rs", "// main\n");
  graph.exec("INSERT INTO file_exports (file_path, content_hash, exports_hash, exports_json) VALUES ('src/main.rs', '" +
             sha256_hex("// main\n") + "', '', '[]');");
  testing::commit_all(checkout.path());
  const testing::FakeGit stuck("exec sleep 1000");
  detail::set_git_wait_limit(std::chrono::milliseconds(300));
  const uint64_t runs = detail::git_runs();
  const uint64_t refused = detail::git_refusals();

  Runtime runtime{2, 2};
  const OstrelMcpServer server(queries::GraphAddress{"0123456789abcdef", std::nullopt}, checkout.path().string(), runtime);
  const Json answer = answer_of(outcome_of([&](Reply reply) {
    server.call_tool("ostrel_structure", {{"scope", "file"}, {"path", "src/"}}, std::move(reply));
  }));
  runtime.join();
  detail::set_git_wait_limit(std::nullopt);
  EXPECT_EQ(answer["graph_currency"]["state"], "unknown") << answer["graph_currency"];
  EXPECT_EQ(answer["graph_currency"]["reason"]["kind"], "git_refused") << answer["graph_currency"];
  EXPECT_EQ(detail::git_runs(), runs + 1);
  EXPECT_GT(detail::git_refusals(), refused);
}

TEST(McpServer, DeadCodeClampsItsLimitAndFloor) {
  testing::StoredGraph graph("graphs/calls.sql");
  Fixture f;
  const auto call = [&](Json args) {
    return answer_of(
        outcome_of([&](Reply reply) { f.server.call_tool("ostrel_dead_code", std::move(args), std::move(reply)); }));
  };
  const Json all = call(Json::object());
  ASSERT_GE(all["reported"].get<int>(), 2) << all;
  EXPECT_EQ(all["heuristics"]["min_confidence"], 0.5);
  EXPECT_EQ(call({{"limit", 0}})["reported"], 1);
  EXPECT_EQ(call({{"limit", 5000}})["reported"], all["reported"]);
  EXPECT_EQ(call({{"min_confidence", 1}})["heuristics"]["min_confidence"], 1.0);
  EXPECT_EQ(call({{"min_confidence", 0}})["heuristics"]["min_confidence"], 0.0);
  const Json refused = call({{"verdict", "dead"}});
  EXPECT_EQ(refused["code"], kInvalidParams);
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("verdict 'dead' is not one of: ")) << refused;

  const Json impact = answer_of(outcome_of(
      [&](Reply reply) { f.server.call_tool("ostrel_impact", {{"symbol", "helper"}}, std::move(reply)); }));
  EXPECT_EQ(impact["direct_callers"], 3) << impact;  // main, recurse, run; weak's 0.3 edge is below the floor
  EXPECT_EQ(impact["edges"]["inbound_calls_recorded"], 4);
  EXPECT_EQ(impact["edges"]["inbound_calls_below_confidence"], 1);
  EXPECT_EQ(impact["resolved"]["id"], "src/lib.rs::helper");
}

// Texts and lists beyond their stated size limits are refused as invalid
// parameters naming the argument and the limit, before any of them reaches
// SQL: never an internal error carrying a database message.
TEST(McpServer, ArgumentsBeyondTheirLimitsAreRefusedByName) {
  testing::StoredGraph graph("graphs/calls.sql");
  Fixture f;
  const std::string long_text(50000, 'a');
  Json excluded = Json::array();
  for (int i = 0; i < 998; ++i) excluded.push_back("dir" + std::to_string(i) + "/");
  const std::string long_symbol = "symbol is 50000 characters; the limit is 4096 characters.";
  struct Case {
    std::string tool;
    Json args;
    std::string message;  // the refusal's message, after the reader's prefix where it has one
  };
  const std::string read = "failed to deserialize parameters: ";
  const std::vector<Case> cases = {
      {"ostrel_callers", {{"symbol", long_text}}, read + long_symbol},
      {"ostrel_callees", {{"symbol", long_text}}, read + long_symbol},
      {"ostrel_impact", {{"symbol", long_text}}, read + long_symbol},
      {"ostrel_reachable_exposures", {{"symbol", long_text}}, read + long_symbol},
      {"ostrel_dependencies", {{"symbol", long_text}}, read + long_symbol},
      {"ostrel_search", {{"query", long_text}}, read + "query is 50000 characters; the limit is 4096 characters."},
      {"ostrel_call_chain", {{"from", "main"}, {"to", long_text}},
       read + "to is 50000 characters; the limit is 4096 characters."},
      {"ostrel_implementations", {{"trait_symbol", long_text}},
       read + "trait_symbol is 50000 characters; the limit is 4096 characters."},
      {"ostrel_structure", {{"scope", "file"}, {"path", long_text}},
       read + "path is 50000 characters; the limit is 4096 characters."},
      {"ostrel_security_review", {{"file", long_text}},
       read + "file is 50000 characters; the limit is 4096 characters."},
      {"ostrel_query", {{"query", {{"filter", {{"exclude_path_contains", excluded}}}}}},
       "exclude_path_contains holds 998 entries; the limit is 100."},
      {"ostrel_query", {{"query", {{"select", {{"from", "symbol"}, {"symbol", long_text}}}}}},
       "select.symbol is 50000 characters; the limit is 512."},
  };
  for (const auto& c : cases) {
    const Json refused = answer_of(
        outcome_of([&](Reply reply) { f.server.call_tool(c.tool, c.args, std::move(reply)); }));
    EXPECT_EQ(refused["code"], kInvalidParams) << c.tool << " " << refused.dump().substr(0, 300);
    EXPECT_EQ(refused["message"], c.message) << c.tool;
  }
  // At the limit itself a text is read: the call is answered (the symbol is
  // simply not in the graph).
  const Json at_limit = answer_of(outcome_of([&](Reply reply) {
    f.server.call_tool("ostrel_search", {{"query", std::string(4096, 'a')}}, std::move(reply));
  }));
  EXPECT_EQ(at_limit["count"], 0) << at_limit.dump().substr(0, 300);
}

// A value out of a tool's range is answered as the tool defines it, never
// refused: a scope other than the four words (File, modules, the empty
// text) outlines the whole graph and ignores the path; file or module
// without a path outlines every symbol or file; a blank trait runs no
// lookup and returns no rows; min_confidence is clamped into 0..1.
TEST(McpServer, ValuesOutOfAToolsRangeAreAnsweredNotRefused) {
  testing::StoredGraph graph("graphs/calls.sql");
  Fixture f;
  const auto call = [&](std::string_view tool, Json args) {
    return answer_of(outcome_of([&](Reply reply) { f.server.call_tool(tool, std::move(args), std::move(reply)); }));
  };
  const Json whole = call("ostrel_structure", {{"scope", "zzz"}});
  ASSERT_TRUE(whole.contains("nodes")) << whole;
  ASSERT_FALSE(whole["nodes"].empty());
  for (const Json& args : {Json{{"scope", "File"}, {"path", "src/"}}, Json{{"scope", "modules"}},
                           Json{{"scope", ""}, {"path", "nowhere/"}}}) {
    EXPECT_EQ(call("ostrel_structure", args)["nodes"], whole["nodes"]) << args;
  }
  const Json symbols = call("ostrel_structure", {{"scope", "file"}});
  ASSERT_TRUE(symbols.contains("nodes")) << symbols;
  ASSERT_FALSE(symbols["nodes"].empty());
  for (const Json& node : symbols["nodes"]) EXPECT_NE(node["kind"], "file") << node;
  const Json files = call("ostrel_structure", {{"scope", "module"}});
  ASSERT_TRUE(files.contains("nodes")) << files;
  EXPECT_EQ(files["nodes"].size(), files["stats"]["total_files"].get<size_t>());
  for (const Json& node : files["nodes"]) EXPECT_EQ(node["kind"], "file") << node;

  for (const char* blank : {"", " \t", "auth::"}) {
    const Json none = call("ostrel_implementations", {{"trait_symbol", blank}});
    EXPECT_EQ(none["count"], 0) << none;
    EXPECT_EQ(none["implementations"], Json::array()) << blank;
    EXPECT_TRUE(none.contains("note")) << blank;
  }

  const std::pair<Json, double> floors[] = {{-1, 0.0}, {1.5, 1.0}, {3.5e39, 1.0}, {-1e300, 0.0}, {0.25, 0.25}};
  for (const auto& [given, kept] : floors) {
    const Json answer = call("ostrel_dead_code", {{"min_confidence", given}});
    EXPECT_EQ(answer["heuristics"]["min_confidence"], kept) << given << " " << answer.dump().substr(0, 200);
  }
}

TEST(McpServer, SymbolToolsNeedAGraph) {
  Fixture f;  // the environment's store holds no graph of this key
  testing::TempDir store;
  testing::ScopedEnv env("TARVIK_OSTREL_DIR", store.path().string());
  for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
           {"ostrel_search", {{"query", "x"}}},
           {"ostrel_callers", {{"symbol", "x"}}},
           {"ostrel_callees", {{"symbol", "x"}}},
           {"ostrel_structure", {{"scope", "file"}, {"path", "src/"}}},
           {"ostrel_impact", {{"symbol", "x"}}},
           {"ostrel_dead_code", {{"verdict", "not a verdict"}}}}) {
    const ToolOutcome outcome =
        outcome_of([&](Reply reply) { f.server.call_tool(tool, args, std::move(reply)); });
    ASSERT_FALSE(outcome) << tool;
    EXPECT_EQ(outcome.error().code, kInvalidRequest);
    EXPECT_EQ(outcome.error().message,
              "No Ostrel for project 0123456789abcdef. Index the repository with ostrel-build first.");
  }
}

}  // namespace
}  // namespace ostrel::mcp
