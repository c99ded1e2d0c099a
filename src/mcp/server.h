// The MCP server object: the graph address and bound checkout fixed at
// start-up, the router built from the tool table (mcp/tools/registry.h),
// and the pipeline steps the tool handlers share. A tool call is routed by
// name, its arguments are read into the tool's request record, and the
// tool's handler answers through a reply callback, possibly from another
// thread. Concurrent calls share the object; its one piece of mutable state,
// the last working-tree assessment, keeps its own lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "mcp/envelope.h"
#include "mcp/protocol.h"
#include "mcp/tool.h"
#include "queries/graph_address.h"
#include "store/tree_fingerprint.h"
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
  // Set when serving stops early (output failed, or answers were given up
  // on): queued jobs are then answered as refused instead of being run.
  std::atomic<bool> stopping = false;

  // Lets every posted job finish and stops the threads. Call it before the
  // server the jobs answer for goes away.
  void join();
};

// Join-failure templates: the message of a job that threw, around the
// description of the failure.
inline constexpr std::string_view kSymbolToolJoinFailure = "Task join error: {}";
inline constexpr std::string_view kToolJoinFailure = "task join error: {}";
inline constexpr std::string_view kCodeMapJoinFailure = "codemap task failed: {}";
// The error of a queued request that is not started because serving stops.
inline constexpr std::string_view kStopping = "the server is stopping";

// The query job of a tool call that reads the graph: it borrows the opened
// graph for the length of the call.
using GraphJob = std::function<Expected<Json, queries::QueryError>(const Ostrel& graph)>;

class OstrelMcpServer {
 public:
  OstrelMcpServer(queries::GraphAddress address, std::optional<std::string> checkout, Runtime& runtime);

  const queries::GraphAddress& address() const { return address_; }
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
  // The same for the graph file `graph` the address resolved to.
  CurrencyReport currency_at(const std::filesystem::path& graph) const;
  // Whether a graph of the bound checkout's tree as it is now exists, other
  // than `graph` (the one this server answers from): then a restart, not a
  // build, lets the server answer about the checkout. `judged` is the
  // checkout's assessment: while it stays the same, the checkout's address
  // found for it is reused (finding it runs git), and only the store is
  // looked at again.
  bool newer_graph_built(const std::filesystem::path& graph, const Currency& judged) const;
  static ProtocolError map_err(queries::QueryError error) { return mcp::map_err(std::move(error)); }

  // Pipeline steps shared by the handlers.

  // NotAvailable when the store holds no graph file of the project key.
  std::optional<queries::QueryError> check_exists() const;
  // The existence check, then `job` on the blocking pool with the graph of
  // the server's address, resolved once for the call and opened there
  // (`queries::open_graph`); the answer's currency is judged on the same
  // file. A graph that cannot be resolved or opened is the call's error.
  // Replies from a worker with the answer (through ok_json) or the error
  // (through map_err). A job that throws gives QueryFailed with
  // `join_template` filled with the failure; a job still queued when the
  // runtime stops is not run.
  void run_graph_job(std::string_view join_template, GraphJob job, Reply reply) const;

 private:
  using Adapter = std::function<void(const OstrelMcpServer&, const Json&, Reply)>;
  struct Route {
    Json entry;  // {"name", "description", "inputSchema"}
    Adapter call;
  };

  template <class Tool>
  void add_tool();
  // Posts `job` to the blocking pool, which opens `graph` for it and judges
  // the currency on the same file, and replies from a worker.
  void run_graph_job_at(std::string_view join_template, GraphJob job, Reply reply,
                        std::filesystem::path graph) const;

  queries::GraphAddress address_;
  std::optional<std::string> checkout_;
  Runtime& runtime_;
  mutable working_tree::CurrencyMemo currency_memo_;
  // The checkout's address as last found by newer_graph_built, and the
  // assessment (as JSON text) it was found for.
  struct MovedAddress {
    std::string judged;
    std::optional<queries::GraphAddress> address;
  };
  mutable std::mutex moved_mutex_;
  mutable std::optional<MovedAddress> moved_address_;
  std::map<std::string, Route, std::less<>> tool_router_;
};

// The template filled with one text ("{}" replaced).
std::string fill(std::string_view templ, std::string_view value);

// Runs `query(graph, options)` as the server's graph job (see
// run_graph_job); options the request gave wrongly are the call's
// invalid-parameters error, with their text.
template <class Options, class Query>
void run_query_with_options(const OstrelMcpServer& server, Expected<Options, std::string> options, Query query,
                            Reply reply) {
  if (!options) {
    reply(unexpected(server.map_err(queries::QueryError::invalid_parameters(std::move(options).error()))));
    return;
  }
  server.run_graph_job(
      kToolJoinFailure,
      [options = std::move(*options), query](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        return query(graph, options);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
