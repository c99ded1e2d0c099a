/*
 * Answers a request for the whole repository as one tree by gathering the limits into
 * CodeMapOptions and running query_codemap on the graph. handle first makes sure that a graph file
 * can be resolved and replies with the mapped error if not. Two limits come from the client or a
 * default; the other options are fixed here or read from the server. The finished options then
 * move into the job together with the checkout, if history is wanted.
 */
#include "mcp/tools/codemap.h"

#include "codemap/jobs.h"
#include "mcp/server.h"

namespace ostrel::mcp {

template <>
const RecordSpec<CodeMapRequest>& record_spec<CodeMapRequest>() {
  static const auto spec = make_spec<CodeMapRequest>(
      "CodeMapRequest", "", false,
      {
          {"include_history", FieldKind::FlagTrue, &CodeMapRequest::include_history,
           "Mine git history for churn and hotspots as well (default true). Needs\n"
           "the checkout `--project-path` bound; without one, history is reported as\n"
           "not-requested rather than as zero."},
          {"max_nodes", FieldKind::OptionalCount, &CodeMapRequest::max_nodes,
           "A ceiling on the whole document (default 1500). When the tree exceeds\n"
           "it, the lowest-scoring FILE cards are dropped — never a folder or a\n"
           "layer, so the shape and every rollup survive — and each parent that lost\n"
           "children says so."},
          {"max_children_per_parent", FieldKind::OptionalCount, &CodeMapRequest::max_children_per_parent,
           "Children emitted per parent before the tail is cut and named\n"
           "(default 60)."},
      });
  return spec;
}

std::string_view CodeMapTool::description() {
  return "The whole repository as one deterministic containment tree — layers, folders and the files that "
         "matter inside them, each card carrying what the graph knows about it: how many symbols, how "
         "much is dead, how far it sits from an entry point, what it imports and what imports it, and the "
         "security cell (declared exposures, which of them nothing mitigates, confirmed exploits, "
         "controls, whether a trust boundary runs through it). Use it FIRST on a repository you have not "
         "seen: the named per-symbol verbs answer well once you know what to ask about, and this is what "
         "tells you. Cards are ranked by an importance formula that travels on the answer, so the "
         "ordering is checkable rather than a black box, and every truncation names what it dropped. "
         "Three absences are typed rather than zeroed and must be read that way: `findings` are NOT "
         "supplied here (this server reads a graph, not a scan store — use the findings tools for those, "
         "and never read an absent finding density as a clean subtree), history is `not_requested` when "
         "no checkout is bound, and a graph carrying no Wardline annotations says so on every security "
         "cell instead of reporting a clean threat model.";
}

void CodeMapTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // The code map resolves its one graph file instead of the existence check.
  auto resolved = queries::resolve_graph_db(server.address());
  // Only the failure is used here; the resolved value is not passed to the job. The return keeps
  // reply from being used a second time after the refusal.
  if (!resolved) {
    reply(unexpected(map_err(std::move(resolved).error())));
    return;
  }
  codemap::CodeMapOptions options;
  // Read now and stored in the options, so the job works with the value as it was at the time of
  // the request.
  options.currency = server.currency().value;
  // The same six values stand in CoChangeTool::handle, and an edit here does not reach them there.
  // They are set by position, so reordering the members of HistoryOptions would change what each
  // one means.
  options.history = history::HistoryOptions{90.0, 50, 20000, 365, 90, false};
  options.max_nodes = request.max_nodes.value_or(1500);
  options.max_children_per_parent = request.max_children_per_parent.value_or(60);
  options.max_relations = 8000;
  options.hot_file_limit = 200;
  options.confidence_floor = 0.5f;
  // Turning include_history off withholds the checkout, so the query receives nullopt even when
  // the server has one bound. The options are moved into the job, so they must be complete before
  // this call.
  server.run_graph_job(
      kCodeMapJoinFailure,
      [checkout = request.include_history ? server.checkout() : std::nullopt,
       options = std::move(options)](const Ostrel& graph) {
        return codemap::query_codemap(graph, checkout, options);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
