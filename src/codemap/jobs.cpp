#include "codemap/jobs.h"

#include <cassert>

#include "codemap/file_edges.h"
#include "history/co_change.h"
#include "history/counting.h"
#include "history/pass_memo.h"
#include "queries/capability_queries.h"

namespace ostrel::codemap {

namespace {

constexpr std::string_view kFindingsNote =
    "Finding densities are ABSENT, not zero: this server reads the code graph and has no access to a scan store. "
    "No tool of this server reads scan findings: ask the scanner that produced them; for what the threat model "
    "declares, use ostrel_security_review, ostrel_threat_model and ostrel_untested_exposures. Do not read an absent "
    "density as a clean subtree.";

// Results kept per opened graph: a handful of questions asked again and
// again (one co-change answer, a map or two of different bounds).
constexpr size_t kKeptPerGraph = 4;

// The results a graph's read-only connection keeps across calls.
struct KeptAnswers {
  history::PassMemo co_change{kKeptPerGraph};  // CoChangeReport without `history`
  history::PassMemo maps{kKeptPerGraph};       // the code map's JSON without `currency`
};

// The connection's kept results: its own for the connection's life on a
// read-only connection, a fresh (empty) set on any other.
std::shared_ptr<const KeptAnswers> kept_answers(sqlite::Connection& conn) {
  auto kept = conn.derived<KeptAnswers>(
      []() -> sqlite::Result<std::shared_ptr<const KeptAnswers>> { return std::make_shared<const KeptAnswers>(); });
  assert(kept && *kept);  // making one never fails
  return std::move(*kept);
}

// The graph's file links, read once per opened graph.
Result<std::shared_ptr<const FileLinks>> kept_links(sqlite::Connection& conn) {
  return conn.derived<FileLinks>([&conn]() -> Result<std::shared_ptr<const FileLinks>> {
    auto links = file_links(conn);
    if (!links) return unexpected(std::move(links).error());
    return std::make_shared<const FileLinks>(std::move(*links));
  });
}

// The options a result computed from a pass depends on, one per line.
std::string history_key(const history::HistoryOptions& options) {
  const history::HistoryOptions e = options.effective();
  std::string key = json::format_double(e.half_life_days);
  for (const uint64_t v : {e.bulk_commit_file_threshold, e.max_commits, uint64_t{e.window_days},
                           uint64_t{e.active_within_days}, uint64_t{e.include_bots}}) {
    key += '\n' + std::to_string(v);
  }
  return key;
}

// The options a kept map depends on (all but the currency, which is set on
// each answer).
std::string map_key(const CodeMapOptions& options) {
  std::string key = history_key(options.history);
  for (const uint64_t v : {options.max_children_per_parent, options.max_nodes, options.max_relations,
                           options.hot_file_limit}) {
    key += '\n' + std::to_string(v);
  }
  return key + '\n' + json::format_double(options.confidence_floor);
}

struct CoChangeRead {
  history::RepoBinding binding;
  std::shared_ptr<const FileLinks> links;
  std::shared_ptr<const KeptAnswers> kept;
};

// The binding and the file links, read under the read guard, which is
// released on return so that git runs without holding the graph's lock.
Expected<CoChangeRead, queries::QueryError> read_links(const Ostrel& graph, const queries::GraphAddress& address,
                                                       const std::optional<std::string>& checkout) {
  auto guard = queries::read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto bound = history::bind_history_repo(guard->conn(), address, checkout);
  if (!bound) return unexpected(std::move(bound).error());
  auto links = kept_links(guard->conn());
  if (!links) return unexpected(queries::QueryError::failed(std::move(links).error()));
  return CoChangeRead{std::move(*bound), std::move(*links), kept_answers(guard->conn())};
}

// The co-change pairs of `mined`, kept with the pass for later calls.
std::shared_ptr<const history::CoChangeReport> co_change_pairs(const CoChangeRead& read, const history::Mined& mined,
                                                               const history::HistoryOptions& options,
                                                               uint64_t min_support, uint64_t max_pairs) {
  const std::string key = history_key(options) + '\n' + std::to_string(min_support) + '\n' + std::to_string(max_pairs);
  if (auto kept = read.kept->co_change.find<history::CoChangeReport>(&mined, key)) return kept;
  auto made = std::make_shared<const history::CoChangeReport>(
      history::co_change_pairs(mined, options, min_support, max_pairs, read.links->files, read.links->links));
  read.kept->co_change.put(&mined, key, made);
  return made;
}

// The map of `pass` as JSON, kept with the pass (or, without history, with
// the graph alone) for later calls: copying the kept JSON costs a fraction
// of writing the map out again. A pass that failed is not kept, so the next
// call mines again.
Result<std::shared_ptr<const Json>> kept_map(sqlite::Connection& conn, const MapPass& pass,
                                             const CodeMapOptions& options) {
  const history::Mined* mined = pass && *pass ? &**pass : nullptr;
  const bool keepable = !pass || mined != nullptr;
  const std::string key = map_key(options);
  const auto kept = kept_answers(conn);
  if (keepable) {
    if (auto map = kept->maps.find<Json>(mined, key)) return map;
  }
  CodeMapOptions without_currency = options;
  without_currency.currency.reset();
  auto map = build_from(conn, pass, std::nullopt, without_currency);
  if (!map) return unexpected(std::move(map).error());
  auto made = std::make_shared<const Json>(to_json(*map));
  if (keepable) kept->maps.put(mined, key, made);
  return made;
}

}  // namespace

Expected<Json, queries::QueryError> query_co_change(const Ostrel& graph, const queries::GraphAddress& address,
                                                    const std::optional<std::string>& checkout,
                                                    const history::HistoryOptions& options, uint64_t min_support,
                                                    uint64_t max_pairs) {
  auto read = read_links(graph, address, checkout);
  if (!read) return unexpected(std::move(read).error());
  auto mined = history::mine(read->binding.root, std::nullopt, options);
  if (!mined) return unexpected(history::to_query_error(mined.error()));
  history::CoChangeReport report = *co_change_pairs(*read, *mined, options, min_support, max_pairs);
  report.history = history::history_facts(*mined, options.effective());
  Json answer = to_json(report);
  answer["edges"] = to_json(read->links->note);
  answer["history_depth"] = history::history_depth_json(mined->shallow);
  history::attach_binding(answer, read->binding, address);
  return answer;
}

Expected<Json, queries::QueryError> query_codemap(const Ostrel& graph,
                                                  const std::optional<std::string>& checkout,
                                                  const CodeMapOptions& options) {
  auto guard = queries::read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  std::optional<std::filesystem::path> root;
  if (checkout) root = std::filesystem::path(*checkout);
  auto map = kept_map(guard->conn(), mine_for_map(root, options), options);
  if (!map) return unexpected(queries::QueryError::failed(std::move(map).error()));
  Json codemap = **map;
  if (options.currency) codemap["completeness"]["currency"] = *options.currency;
  return Json{{"codemap", std::move(codemap)}, {"findings_note", kFindingsNote}};
}

}  // namespace ostrel::codemap
