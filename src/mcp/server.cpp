#include "mcp/server.h"

#include <algorithm>
#include <memory>

#include "mcp/args.h"
#include "mcp/schema.h"
#include "mcp/tools.h"
#include "queries/callers.h"
#include "queries/search.h"
#include "queries/structure.h"
#include "store/loader.h"
#include "store/working_tree.h"

namespace ostrel::mcp {

namespace {

size_t default_workers() { return std::max<size_t>(2, std::thread::hardware_concurrency()); }
// Jobs mostly wait on SQLite and git: more threads than cores.
size_t default_blocking() { return std::max<size_t>(8, 2 * std::thread::hardware_concurrency()); }

// Generated once per record type and shared by every tool taking it.
template <class R>
const Json& cached_schema() {
  static const Json schema = input_schema<R>();
  return schema;
}

}  // namespace

Runtime::Runtime() : Runtime(default_workers(), default_blocking()) {}

Runtime::Runtime(size_t worker_threads, size_t blocking_threads)
    : workers(worker_threads), blocking(blocking_threads) {}

void Runtime::join() {
  blocking.join();
  workers.join();
}

std::string fill(std::string_view templ, std::string_view value) {
  std::string out(templ);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

template <class R>
void OstrelMcpServer::add_tool(std::string_view name, void (OstrelMcpServer::*handler)(R, Reply) const) {
  Route route;
  route.entry = {{"name", name}, {"description", tool_description(name)}, {"inputSchema", cached_schema<R>()}};
  route.call = [handler](const OstrelMcpServer& server, const Json& arguments, Reply reply) {
    auto request = read_request<R>(arguments);
    if (!request) {
      reply(unexpected(ProtocolError{kInvalidParams, "failed to deserialize parameters: " + request.error(),
                                     std::nullopt}));
      return;
    }
    (server.*handler)(std::move(*request), std::move(reply));
  };
  tool_router_[std::string(name)] = std::move(route);
}

OstrelMcpServer::OstrelMcpServer(GraphAddress address, std::optional<std::string> checkout, Runtime& runtime)
    : address_(std::move(address)), checkout_(std::move(checkout)), runtime_(runtime) {
  add_tool("ostrel_search", &OstrelMcpServer::ostrel_search);
  add_tool("ostrel_callers", &OstrelMcpServer::ostrel_callers);
  add_tool("ostrel_callees", &OstrelMcpServer::ostrel_callees);
  add_tool("ostrel_impact", &OstrelMcpServer::ostrel_impact);
  add_tool("ostrel_structure", &OstrelMcpServer::ostrel_structure);
  add_tool("ostrel_security_review", &OstrelMcpServer::ostrel_security_review);
  add_tool("ostrel_threat_model", &OstrelMcpServer::ostrel_threat_model);
  add_tool("ostrel_reachable_exposures", &OstrelMcpServer::ostrel_reachable_exposures);
  add_tool("ostrel_acceptance_register", &OstrelMcpServer::ostrel_acceptance_register);
  add_tool("ostrel_untested_exposures", &OstrelMcpServer::ostrel_untested_exposures);
  add_tool("ostrel_dead_code", &OstrelMcpServer::ostrel_dead_code);
  add_tool("ostrel_dependencies", &OstrelMcpServer::ostrel_dependencies);
  add_tool("ostrel_call_chain", &OstrelMcpServer::ostrel_call_chain);
  add_tool("ostrel_implementations", &OstrelMcpServer::ostrel_implementations);
  add_tool("ostrel_query", &OstrelMcpServer::ostrel_query);
  add_tool("ostrel_hotspots", &OstrelMcpServer::ostrel_hotspots);
  add_tool("ostrel_ownership", &OstrelMcpServer::ostrel_ownership);
  add_tool("ostrel_co_change", &OstrelMcpServer::ostrel_co_change);
  add_tool("ostrel_commit_mix", &OstrelMcpServer::ostrel_commit_mix);
  add_tool("ostrel_codemap", &OstrelMcpServer::ostrel_codemap);
}

Json OstrelMcpServer::get_info() const { return initialize_result(); }

Json OstrelMcpServer::list_tools() const {
  Json tools = Json::array();
  for (const auto& text : tool_texts()) tools.push_back(tool_router_.at(std::string(text.name)).entry);
  return Json{{"tools", std::move(tools)}};
}

void OstrelMcpServer::call_tool(std::string_view name, Json arguments, Reply reply) const {
  const auto route = tool_router_.find(name);
  if (route == tool_router_.end()) {
    reply(unexpected(ProtocolError{kInvalidParams, "tool not found", std::nullopt}));
    return;
  }
  if (arguments.is_null()) arguments = Json::object();
  route->second.call(*this, arguments, std::move(reply));
}

Json OstrelMcpServer::ok_json(Json answer) const {
  return mcp::ok_json(std::move(answer), [this] { return currency(); });
}

CurrencyReport OstrelMcpServer::currency() const {
  Currency judged = Currency::unknown(UnknownReason::NoCheckout);
  if (checkout_) {
    // A graph that cannot be resolved now has no checkout to be compared with.
    if (const auto graph = capability_queries::resolve_graph_db(address_)) {
      judged = working_tree::assess(*graph, *checkout_, OstrelConfig::oss());
    }
  }
  return {judged.to_json(), judged.describe()};
}

std::optional<QueryError> OstrelMcpServer::check_exists() const {
  if (loader::ostrel_exists(address_.project)) return std::nullopt;
  return QueryError::not_available(address_.project);
}

void OstrelMcpServer::run_job(std::string_view join_template, std::function<Expected<Json, QueryError>()> job,
                              Reply reply) const {
  auto outcome = std::make_shared<std::optional<Expected<Json, QueryError>>>();
  runtime_.blocking.post([this, templ = std::string(join_template), job = std::move(job), outcome,
                          reply = std::move(reply)]() mutable {
    const auto failure = run_guarded([&] { outcome->emplace(job()); });
    runtime_.workers.post([this, templ, failure, outcome, reply = std::move(reply)] {
      if (failure) {
        reply(unexpected(map_err(QueryError::query_failed(fill(templ, *failure)))));
      } else if (!outcome->has_value() || !**outcome) {
        reply(unexpected(map_err(outcome->has_value() ? std::move(**outcome).error()
                                                      : QueryError::query_failed(fill(templ, "no result")))));
      } else {
        reply(ok_json(std::move(***outcome)));
      }
    });
  });
}

void OstrelMcpServer::run_graph_job(std::string_view join_template,
                                    std::function<Expected<Json, QueryError>()> job, Reply reply) const {
  if (auto missing = check_exists()) {
    reply(unexpected(map_err(std::move(*missing))));
    return;
  }
  run_job(join_template, std::move(job), std::move(reply));
}

void OstrelMcpServer::not_built(std::string_view tool, Reply reply) const {
  if (auto missing = check_exists()) {
    reply(unexpected(map_err(std::move(*missing))));
    return;
  }
  reply(unexpected(not_in_this_build(tool)));
}

namespace {

constexpr uint64_t kDefaultSearchResults = 20;
constexpr uint64_t kMaxSearchResults = 200;

template <class Row>
Json rows_json(const std::vector<Row>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(capability_queries::to_json(row));
  return out;
}

}  // namespace

template <class Walk>
void OstrelMcpServer::symbol_tool(SymbolRequest request, Reply reply, std::string_view key, Walk walk) const {
  const uint64_t depth = request.depth.value_or(1);
  run_graph_job(
      kSymbolToolJoinFailure,
      [address = address_, symbol = std::move(request.symbol), depth, key, walk]() -> Expected<Json, QueryError> {
        auto walked = walk(address, symbol, depth);
        if (!walked) return unexpected(std::move(walked).error());
        // The symbol as the client wrote it, the node it resolved to, the rows.
        return Json{{"symbol", symbol},
                    {"resolved", to_json(walked->first)},
                    {"count", walked->second.size()},
                    {std::string(key), rows_json(walked->second)}};
      },
      std::move(reply));
}

void OstrelMcpServer::ostrel_search(SearchRequest request, Reply reply) const {
  const uint64_t limit = std::min(request.max_results.value_or(kDefaultSearchResults), kMaxSearchResults);
  run_graph_job(
      kSymbolToolJoinFailure,
      [address = address_, query = std::move(request.query), kind = std::move(request.kind),
       limit]() -> Expected<Json, QueryError> {
        auto rows = capability_queries::search_symbols_with_security(address, query, kind, limit);
        if (!rows) return unexpected(std::move(rows).error());
        return Json{{"count", rows->size()}, {"symbols", rows_json(*rows)}};
      },
      std::move(reply));
}

void OstrelMcpServer::ostrel_callers(SymbolRequest request, Reply reply) const {
  symbol_tool(std::move(request), std::move(reply), "callers", &capability_queries::query_callers);
}

void OstrelMcpServer::ostrel_callees(SymbolRequest request, Reply reply) const {
  symbol_tool(std::move(request), std::move(reply), "callees", &capability_queries::query_callees);
}

// The request's depth has no effect: the outline never has more than two levels.
void OstrelMcpServer::ostrel_structure(StructureRequest request, Reply reply) const {
  run_graph_job(
      kSymbolToolJoinFailure,
      [address = address_, scope = std::move(request.scope),
       path = std::move(request.path)]() -> Expected<Json, QueryError> {
        auto info = capability_queries::query_structure(address, scope, path);
        if (!info) return unexpected(std::move(info).error());
        return capability_queries::to_json(*info);
      },
      std::move(reply));
}

// Handlers whose queries are not built yet answer, after the existence
// check, that the tool is not available in this build.

void OstrelMcpServer::ostrel_impact(ImpactRequest, Reply reply) const { not_built("ostrel_impact", std::move(reply)); }
void OstrelMcpServer::ostrel_security_review(SecurityReviewRequest, Reply reply) const {
  not_built("ostrel_security_review", std::move(reply));
}
void OstrelMcpServer::ostrel_threat_model(ThreatModelRequest, Reply reply) const {
  not_built("ostrel_threat_model", std::move(reply));
}
void OstrelMcpServer::ostrel_reachable_exposures(ReachableExposuresRequest, Reply reply) const {
  not_built("ostrel_reachable_exposures", std::move(reply));
}
void OstrelMcpServer::ostrel_acceptance_register(AcceptanceRegisterRequest, Reply reply) const {
  not_built("ostrel_acceptance_register", std::move(reply));
}
void OstrelMcpServer::ostrel_untested_exposures(UntestedExposuresRequest, Reply reply) const {
  not_built("ostrel_untested_exposures", std::move(reply));
}
void OstrelMcpServer::ostrel_dead_code(DeadCodeRequest, Reply reply) const {
  not_built("ostrel_dead_code", std::move(reply));
}
void OstrelMcpServer::ostrel_dependencies(DependencyRequest, Reply reply) const {
  not_built("ostrel_dependencies", std::move(reply));
}
void OstrelMcpServer::ostrel_call_chain(CallChainRequest, Reply reply) const {
  not_built("ostrel_call_chain", std::move(reply));
}
void OstrelMcpServer::ostrel_implementations(ImplementationsRequest, Reply reply) const {
  not_built("ostrel_implementations", std::move(reply));
}
void OstrelMcpServer::ostrel_query(ComposedQueryRequest request, Reply reply) const {
  // The explain-only form reads no graph, so it makes no existence check.
  if (request.explain_only) {
    reply(unexpected(not_in_this_build("ostrel_query")));
    return;
  }
  not_built("ostrel_query", std::move(reply));
}
void OstrelMcpServer::ostrel_hotspots(HotspotsRequest, Reply reply) const {
  not_built("ostrel_hotspots", std::move(reply));
}
void OstrelMcpServer::ostrel_ownership(OwnershipRequest, Reply reply) const {
  not_built("ostrel_ownership", std::move(reply));
}
void OstrelMcpServer::ostrel_co_change(CoChangeRequest, Reply reply) const {
  not_built("ostrel_co_change", std::move(reply));
}
void OstrelMcpServer::ostrel_commit_mix(CommitMixRequest, Reply reply) const {
  not_built("ostrel_commit_mix", std::move(reply));
}
void OstrelMcpServer::ostrel_codemap(CodeMapRequest, Reply reply) const {
  // The code map resolves its one graph file instead of the existence check.
  auto graph = capability_queries::resolve_graph_db(address_);
  if (!graph) {
    reply(unexpected(map_err(std::move(graph).error())));
    return;
  }
  reply(unexpected(not_in_this_build("ostrel_codemap")));
}

}  // namespace ostrel::mcp
