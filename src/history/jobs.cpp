#include "history/jobs.h"

#include "history/commit_mix.h"
#include "history/hotspots.h"
#include "history/ownership.h"
#include "queries/capability_queries.h"
#include "store/loader.h"
#include "store/root_memo.h"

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

// The root commits confirmed while this graph is open (kept with its
// read-only connection): a repeated history call checks the remembered
// roots of its checkout with git once, not every time. Null on a
// connection that keeps nothing.
std::shared_ptr<const root_memo::ConfirmedMemo> confirmed_roots(sqlite::Connection& conn) {
  auto kept = conn.derived<root_memo::ConfirmedMemo>(
      []() -> sqlite::Result<std::shared_ptr<const root_memo::ConfirmedMemo>> {
        return std::make_shared<const root_memo::ConfirmedMemo>(loader::get_ostrel_base_dir());
      });
  return kept ? *kept : nullptr;
}

// The UTC date of the answer's "now".
std::chrono::year_month_day utc_today(int64_t now) {
  return utc_date(now).value_or(std::chrono::year_month_day{});
}

// What a history job reads under the graph's read guard.
struct GraphRead {
  RepoBinding binding;
  std::optional<ModelJoinInputs> inputs;  // when asked for
};

// Binds the checkout and, when `join` is set, reads the threat-model join
// inputs as of `now`'s date, all under the read guard, which is released on
// return so that git runs without holding the graph's lock.
Expected<GraphRead, QueryError> read_graph(const Ostrel& graph, const GraphAddress& address,
                                           const std::optional<std::string>& checkout, bool join, int64_t now);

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
  auto bound = bind_repo(*root, address.project, source, confirmed_roots(conn).get());
  if (!bound) return unexpected(to_query_error(bound.error()));
  return std::move(*bound);
}

namespace {

Expected<GraphRead, QueryError> read_graph(const Ostrel& graph, const GraphAddress& address,
                                           const std::optional<std::string>& checkout, bool join, int64_t now) {
  auto guard = queries::read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto bound = bind_history_repo(guard->conn(), address, checkout);
  if (!bound) return unexpected(std::move(bound).error());
  GraphRead read{std::move(*bound), std::nullopt};
  if (!join) return read;
  auto inputs = model_join_inputs(guard->conn(), utc_today(now));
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
  const int64_t now = detail::now_seconds();  // once for the whole answer
  auto read = read_graph(graph, address, checkout, true, now);
  if (!read) return unexpected(std::move(read).error());
  auto mined = mine(read->binding.root, std::nullopt, query.options, now);
  if (!mined) return unexpected(to_query_error(mined.error()));
  Json answer = to_json(hotspots(*mined, read->inputs->join(), query.options, query.rank_by, query.filter,
                                 query.limit, read->binding.root_source));
  answer["history_depth"] = history_depth_json(mined->shallow);
  attach_binding(answer, read->binding, address);
  return answer;
}

Expected<Json, QueryError> query_ownership(const Ostrel& graph, const GraphAddress& address,
                                           const std::optional<std::string>& checkout, const HistoryOptions& options,
                                           const std::string& file) {
  const int64_t now = detail::now_seconds();  // once for the whole answer
  auto read = read_graph(graph, address, checkout, true, now);
  if (!read) return unexpected(std::move(read).error());
  HistoryOptions whole = options;
  whole.window_days = 0;  // the file's whole history
  auto mined = mine(read->binding.root, file, whole, now);
  if (!mined) return unexpected(to_query_error(mined.error()));
  auto activity = recent_activity(read->binding.root, options, now);
  if (!activity) return unexpected(to_query_error(activity.error()));
  Json answer =
      to_json(ownership(*mined, file, *activity, read->inputs->join(), whole, read->binding.root_source));
  answer["history_depth"] = history_depth_json(mined->shallow);
  attach_binding(answer, read->binding, address);
  return answer;
}

Expected<Json, QueryError> query_commit_mix(const Ostrel& graph, const GraphAddress& address,
                                            const std::optional<std::string>& checkout, const HistoryOptions& options) {
  const int64_t now = detail::now_seconds();  // once for the whole answer
  auto read = read_graph(graph, address, checkout, false, now);
  if (!read) return unexpected(std::move(read).error());
  auto mined = mine(read->binding.root, std::nullopt, options, now);
  if (!mined) return unexpected(to_query_error(mined.error()));
  Json answer = to_json(commit_mix(*mined, options));
  answer["history_depth"] = history_depth_json(mined->shallow);
  attach_binding(answer, read->binding, address);
  return answer;
}

}  // namespace ostrel::history
