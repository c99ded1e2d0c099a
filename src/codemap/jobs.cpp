#include "codemap/jobs.h"

#include "codemap/file_edges.h"
#include "history/co_change.h"
#include "queries/capability_queries.h"

namespace ostrel::codemap {

namespace {

constexpr std::string_view kFindingsNote =
    "Finding densities are ABSENT, not zero: this server reads the code graph and has no access to a scan store. "
    "No tool of this server reads scan findings: ask the scanner that produced them; for what the threat model "
    "declares, use ostrel_security_review, ostrel_threat_model and ostrel_untested_exposures. Do not read an absent "
    "density as a clean subtree.";

struct CoChangeRead {
  history::RepoBinding binding;
  FileLinks links;
};

// The binding and the file links, read under the read guard, which is
// released on return so that git runs without holding the graph's lock.
Expected<CoChangeRead, queries::QueryError> read_links(const Ostrel& graph, const queries::GraphAddress& address,
                                                       const std::optional<std::string>& checkout) {
  auto guard = queries::read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto bound = history::bind_history_repo(guard->conn(), address, checkout);
  if (!bound) return unexpected(std::move(bound).error());
  auto links = file_links(guard->conn());
  if (!links) return unexpected(queries::QueryError::failed(std::move(links).error()));
  return CoChangeRead{std::move(*bound), std::move(*links)};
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
  Json answer = to_json(
      history::co_change(*mined, options, min_support, max_pairs, read->links.files, read->links.links));
  answer["edges"] = to_json(read->links.note);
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
  auto map = build(guard->conn(), root, std::nullopt, options);
  if (!map) return unexpected(queries::QueryError::failed(std::move(map).error()));
  return Json{{"codemap", to_json(*map)}, {"findings_note", kFindingsNote}};
}

}  // namespace ostrel::codemap
