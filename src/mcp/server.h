// The MCP server object: the graph address and bound checkout fixed at
// start-up, and the registry of the twenty tools. A tool call is routed by
// name, its arguments are read into the tool's request record, and the
// tool's handler answers through a reply callback, possibly from another
// thread. The object holds no mutable state; concurrent calls share it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "mcp/envelope.h"
#include "mcp/protocol.h"
#include "mcp/requests.h"
#include "queries/graph_address.h"
#include "util/expected.h"
#include "util/json.h"
#include "util/thread_pool.h"

namespace ostrel::mcp {

// The threads the server runs on: `workers` serve requests (argument
// reading, existence checks, the answer envelope); `blocking` runs the one
// query job of each tool call.
struct Runtime {
  Runtime();
  Runtime(size_t worker_threads, size_t blocking_threads);
  ThreadPool workers;
  ThreadPool blocking;  // declared last: joined first, while workers still run continuations

  // Lets every posted job finish and stops the threads. Call it before the
  // server the jobs answer for goes away.
  void join();
};

// A tool call's outcome: a tool result, or the protocol error of the call.
using ToolOutcome = Expected<Json, ProtocolError>;
using Reply = std::function<void(ToolOutcome)>;

// Join-failure templates: the message of a job that threw, around the
// description of the failure.
inline constexpr std::string_view kSymbolToolJoinFailure = "Task join error: {}";
inline constexpr std::string_view kToolJoinFailure = "task join error: {}";
inline constexpr std::string_view kCodeMapJoinFailure = "codemap task failed: {}";

class OstrelMcpServer {
 public:
  OstrelMcpServer(GraphAddress address, std::optional<std::string> checkout, Runtime& runtime);

  const GraphAddress& address() const { return address_; }
  const std::optional<std::string>& checkout() const { return checkout_; }

  // The initialize result.
  Json get_info() const;
  // {"tools": [...]}: every tool's name, description and input schema.
  Json list_tools() const;
  // Routes one tools/call. `reply` is called exactly once.
  void call_tool(std::string_view name, Json arguments, Reply reply) const;

  // The successful tool result of an answer, with `graph_currency` added to
  // object answers.
  Json ok_json(Json answer) const;
  // The graph's currency against the bound checkout; never fails.
  CurrencyReport currency() const;
  static ProtocolError map_err(QueryError error) { return mcp::map_err(std::move(error)); }

  // The tool handlers, one per tool.
  void ostrel_search(SearchRequest request, Reply reply) const;
  void ostrel_callers(SymbolRequest request, Reply reply) const;
  void ostrel_callees(SymbolRequest request, Reply reply) const;
  void ostrel_impact(ImpactRequest request, Reply reply) const;
  void ostrel_structure(StructureRequest request, Reply reply) const;
  void ostrel_security_review(SecurityReviewRequest request, Reply reply) const;
  void ostrel_threat_model(ThreatModelRequest request, Reply reply) const;
  void ostrel_reachable_exposures(ReachableExposuresRequest request, Reply reply) const;
  void ostrel_acceptance_register(AcceptanceRegisterRequest request, Reply reply) const;
  void ostrel_untested_exposures(UntestedExposuresRequest request, Reply reply) const;
  void ostrel_dead_code(DeadCodeRequest request, Reply reply) const;
  void ostrel_dependencies(DependencyRequest request, Reply reply) const;
  void ostrel_call_chain(CallChainRequest request, Reply reply) const;
  void ostrel_implementations(ImplementationsRequest request, Reply reply) const;
  void ostrel_query(ComposedQueryRequest request, Reply reply) const;
  void ostrel_hotspots(HotspotsRequest request, Reply reply) const;
  void ostrel_ownership(OwnershipRequest request, Reply reply) const;
  void ostrel_co_change(CoChangeRequest request, Reply reply) const;
  void ostrel_commit_mix(CommitMixRequest request, Reply reply) const;
  void ostrel_codemap(CodeMapRequest request, Reply reply) const;

  // Pipeline steps shared by the handlers.

  // NotAvailable when the store holds no graph file of the project key.
  std::optional<QueryError> check_exists() const;
  // Runs `job` on the blocking pool and replies from a worker with its
  // answer (through ok_json) or its error (through map_err). A job that
  // throws gives QueryFailed with `join_template` filled with the failure.
  void run_job(std::string_view join_template, std::function<Expected<Json, QueryError>()> job,
               Reply reply) const;
  // The existence check, then `run_job` when the project has a graph.
  void run_graph_job(std::string_view join_template, std::function<Expected<Json, QueryError>()> job,
                     Reply reply) const;

 private:
  using Adapter = std::function<void(const OstrelMcpServer&, const Json&, Reply)>;
  struct Route {
    Json entry;  // {"name", "description", "inputSchema"}
    Adapter call;
  };

  template <class R>
  void add_tool(std::string_view name, void (OstrelMcpServer::*handler)(R, Reply) const);

  // The callers or callees tool: the job `walk`, its rows answered under `key`.
  template <class Walk>
  void symbol_tool(SymbolRequest request, Reply reply, std::string_view key, Walk walk) const;

  // The answer of a tool whose query this build does not have yet, after
  // the existence check every graph tool makes.
  void not_built(std::string_view tool, Reply reply) const;

  GraphAddress address_;
  std::optional<std::string> checkout_;
  Runtime& runtime_;
  std::map<std::string, Route, std::less<>> tool_router_;
};

// The template filled with one text ("{}" replaced).
std::string fill(std::string_view templ, std::string_view value);

}  // namespace ostrel::mcp
