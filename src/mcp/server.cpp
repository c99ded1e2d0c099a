#include "mcp/server.h"

#include <algorithm>
#include <memory>

#include "mcp/args.h"
#include "mcp/schema.h"
#include "mcp/tools.h"
#include "repo/git_cmd.h"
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

template <class Tool>
void OstrelMcpServer::add_tool() {
  using R = typename Tool::Request;
  Route route;
  route.entry = {{"name", Tool::kName}, {"description", Tool::description()}, {"inputSchema", cached_schema<R>()}};
  route.call = [](const OstrelMcpServer& server, const Json& arguments, Reply reply) {
    auto request = read_request<R>(arguments);
    if (!request) {
      reply(unexpected(
          ProtocolError{kInvalidParams, "failed to deserialize parameters: " + request.error().text, std::nullopt}));
      return;
    }
    Tool::handle(server, std::move(*request), std::move(reply));
  };
  tool_router_[std::string(Tool::kName)] = std::move(route);
}

OstrelMcpServer::OstrelMcpServer(queries::GraphAddress address, std::optional<std::string> checkout, Runtime& runtime)
    : address_(std::move(address)), checkout_(std::move(checkout)), runtime_(runtime) {
  for_each_tool([this]<class Tool>() { add_tool<Tool>(); });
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
  // The call's git commands, on this thread and the jobs it posts, spend
  // from one wait for git.
  const GitWaitScope waiting(GitWait::start("this tool call"));
  route->second.call(*this, arguments, std::move(reply));
}

Json OstrelMcpServer::ok_json(Json answer) const {
  return mcp::ok_json(std::move(answer), [this] { return currency(); });
}

CurrencyReport OstrelMcpServer::currency() const {
  // A graph that cannot be resolved now has no checkout to be compared with.
  if (checkout_) {
    if (const auto graph = queries::resolve_graph_db(address_)) return currency_at(*graph);
  }
  const Currency judged = Currency::unknown(UnknownReason::NoCheckout);
  return {judged.to_json(), judged.describe()};
}

CurrencyReport OstrelMcpServer::currency_at(const std::filesystem::path& graph) const {
  const Currency judged = checkout_ ? currency_memo_.assess(graph, *checkout_, OstrelConfig::oss())
                                    : Currency::unknown(UnknownReason::NoCheckout);
  const bool moved = judged.state == Currency::State::Diverged ||
                     (judged.state == Currency::State::Unknown && judged.reason == UnknownReason::CheckoutMoved);
  const auto remedy = moved && newer_graph_built(graph, judged) ? Currency::Remedy::Restart : Currency::Remedy::Rebuild;
  return {judged.to_json(), judged.describe(remedy)};
}

bool OstrelMcpServer::newer_graph_built(const std::filesystem::path& graph, const Currency& judged) const {
  // The server answers from the graph of the tree it was started on; a
  // build after a commit writes the new tree's graph beside it, which only
  // a server started anew reads.
  if (!checkout_ || !address_.tree) return false;
  std::optional<queries::GraphAddress> now;
  {
    // A settled checkout is answered without git: its address is found
    // again only when the assessment changes.
    std::string key = judged.to_json().dump();
    std::lock_guard lock(moved_mutex_);
    if (!moved_address_ || moved_address_->judged != key) {
      auto found = queries::GraphAddress::for_path(*checkout_);
      moved_address_ = MovedAddress{std::move(key), found ? std::optional(std::move(*found)) : std::nullopt};
    }
    now = moved_address_->address;
  }
  if (!now || now->tree == address_.tree) return false;
  const auto built = queries::resolve_graph_db(*now);
  return built && *built != graph;
}

std::optional<queries::QueryError> OstrelMcpServer::check_exists() const {
  if (loader::ostrel_exists(address_.project)) return std::nullopt;
  return queries::QueryError::not_available(address_.project);
}

void OstrelMcpServer::run_graph_job(std::string_view join_template, GraphJob job, Reply reply) const {
  auto graph = queries::resolve_graph_db(address_);
  if (!graph) {
    // The existence check answers first; a graph that exists but cannot
    // be resolved (several trees) answers why.
    auto missing = check_exists();
    reply(unexpected(map_err(missing ? std::move(*missing) : std::move(graph).error())));
    return;
  }
  run_graph_job_at(join_template, std::move(job), std::move(reply), std::move(*graph));
}

void OstrelMcpServer::run_graph_job_at(std::string_view join_template, GraphJob job, Reply reply,
                                       std::filesystem::path graph) const {
  runtime_.blocking.post([this, templ = std::string(join_template), job = std::move(job), graph = std::move(graph),
                          reply = std::move(reply), wait = GitWaitScope::current()]() mutable {
    const GitWaitScope waiting(wait);
    if (runtime_.stopping) {
      reply(unexpected(ProtocolError{kInternalError, std::string(kStopping), std::nullopt}));
      return;
    }
    auto outcome = std::make_shared<std::optional<Expected<Json, queries::QueryError>>>();
    auto report = std::make_shared<std::optional<CurrencyReport>>();
    const auto failure = run_guarded([&] {
      auto opened = queries::open_graph(graph);
      if (!opened) {
        outcome->emplace(unexpected(std::move(opened).error()));
        return;
      }
      outcome->emplace(job(*opened));
      // Judged here, on the file the job read, while the worker waits for nothing.
      if (**outcome && (***outcome).is_object()) *report = currency_at(graph);
    });
    runtime_.workers.post([this, templ, failure, outcome, report, reply = std::move(reply), wait] {
      const GitWaitScope answering(wait);
      if (failure) {
        reply(unexpected(map_err(queries::QueryError::query_failed(fill(templ, *failure)))));
      } else if (!outcome->has_value() || !**outcome) {
        reply(unexpected(map_err(outcome->has_value() ? std::move(**outcome).error()
                                                      : queries::QueryError::query_failed(fill(templ, "no result")))));
      } else {
        reply(mcp::ok_json(std::move(***outcome), [&] { return report->has_value() ? **report : currency(); }));
      }
    });
  });
}

}  // namespace ostrel::mcp
