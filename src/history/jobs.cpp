#include "history/jobs.h"

#include "history/commit_mix.h"
#include "history/hotspots.h"
#include "history/ownership.h"
#include "queries/capability_queries.h"

namespace ostrel::history {

namespace {

constexpr std::string_view kNoCheckout =
    "this graph records no checkout to read history from, and the server was not launched with one. Relaunch "
    "ostrel-mcp with --project-path <dir>: git history is mined from a working copy and there is nothing in a "
    "graph to mine.";

// The root path of the newest index-state row; none when there is no row,
// the text is empty or the read fails.
std::optional<std::string> recorded_root(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT root_path FROM index_state ORDER BY rowid DESC LIMIT 1");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto root = stmt->get<std::optional<std::string>>(0);
  if (!root || !*root || (*root)->empty()) return std::nullopt;
  return **root;
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

std::chrono::year_month_day utc_today() {
  return utc_date(detail::now_seconds()).value_or(std::chrono::year_month_day{});
}

// What a history job reads under the graph's read guard.
struct GraphRead {
  RepoBinding binding;
  std::optional<ModelJoinInputs> inputs;  // when asked for
};

// Binds the checkout and, when `join` is set, reads the threat-model join
// inputs, all under the read guard, which is released on return so that git
// runs without holding the graph's lock.
Expected<GraphRead, QueryError> read_graph(const Ostrel& graph, const GraphAddress& address,
                                           const std::optional<std::string>& checkout, bool join);

}  // namespace

QueryError to_query_error(const HistoryError& error) {
  if (error.kind == HistoryError::Kind::Git) return QueryError::query_failed(error.message);
  return QueryError::invalid_parameters(error.message);
}

Expected<RepoBinding, QueryError> bind_history_repo(sqlite::Connection& conn, const GraphAddress& address,
                                                    const std::optional<std::string>& checkout) {
  std::optional<std::string> root = checkout;
  const RootSource source = checkout ? RootSource::Launcher : RootSource::GraphIndexState;
  if (!root) root = recorded_root(conn);
  if (!root) return unexpected(QueryError::invalid_parameters(std::string(kNoCheckout)));
  auto bound = bind_repo(*root, address.project, source);
  if (!bound) return unexpected(to_query_error(bound.error()));
  return std::move(*bound);
}

namespace {

Expected<GraphRead, QueryError> read_graph(const Ostrel& graph, const GraphAddress& address,
                                           const std::optional<std::string>& checkout, bool join) {
  auto guard = queries::read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto bound = bind_history_repo(guard->conn(), address, checkout);
  if (!bound) return unexpected(std::move(bound).error());
  GraphRead read{std::move(*bound), std::nullopt};
  if (!join) return read;
  auto inputs = model_join_inputs(guard->conn(), utc_today());
  if (!inputs) return unexpected(QueryError::failed(std::move(inputs).error()));
  read.inputs = std::move(*inputs);
  return read;
}

}  // namespace

void attach_binding(Json& answer, const RepoBinding& binding, const GraphAddress& address) {
  if (!answer.is_object()) return;
  const bool both = binding.tree && address.tree;
  const bool same = both && *binding.tree == *address.tree;
  answer["checkout"] = Json{
      {"checkout_matches_graph_tree", both ? Json(same) : Json(nullptr)},
      {"checkout_tree", optional_text(binding.tree)},
      {"graph_tree", optional_text(address.tree)},
      {"note", !both  ? "no tree recorded on one side; history is from the checkout either way"
               : same ? "history and graph are the same content"
                      : "the checkout has moved on from the tree this graph indexes: the history is current and "
                        "the security column is as of the indexed tree"},
      {"project_hash", binding.project_key},
      {"root", display_path(binding.root)},
      {"source", to_text(binding.root_source)},
  };
}

Expected<Json, QueryError> query_hotspots(const Ostrel& graph, const GraphAddress& address,
                                          const std::optional<std::string>& checkout, const HotspotsQuery& query) {
  auto read = read_graph(graph, address, checkout, true);
  if (!read) return unexpected(std::move(read).error());
  auto mined = mine(read->binding.root, std::nullopt, query.options);
  if (!mined) return unexpected(to_query_error(mined.error()));
  Json answer = to_json(hotspots(*mined, read->inputs->join(), query.options, query.rank_by, query.filter,
                                 query.limit, read->binding.root_source));
  attach_binding(answer, read->binding, address);
  return answer;
}

Expected<Json, QueryError> query_ownership(const Ostrel& graph, const GraphAddress& address,
                                           const std::optional<std::string>& checkout, const HistoryOptions& options,
                                           const std::string& file) {
  auto read = read_graph(graph, address, checkout, true);
  if (!read) return unexpected(std::move(read).error());
  HistoryOptions whole = options;
  whole.window_days = 0;  // the file's whole history
  auto mined = mine(read->binding.root, file, whole);
  if (!mined) return unexpected(to_query_error(mined.error()));
  auto activity = recent_activity(read->binding.root, options);
  if (!activity) return unexpected(to_query_error(activity.error()));
  Json answer =
      to_json(ownership(*mined, file, *activity, read->inputs->join(), whole, read->binding.root_source));
  attach_binding(answer, read->binding, address);
  return answer;
}

Expected<Json, QueryError> query_commit_mix(const Ostrel& graph, const GraphAddress& address,
                                            const std::optional<std::string>& checkout, const HistoryOptions& options) {
  auto read = read_graph(graph, address, checkout, false);
  if (!read) return unexpected(std::move(read).error());
  auto mined = mine(read->binding.root, std::nullopt, options);
  if (!mined) return unexpected(to_query_error(mined.error()));
  Json answer = to_json(commit_mix(*mined, options));
  attach_binding(answer, read->binding, address);
  return answer;
}

}  // namespace ostrel::history
