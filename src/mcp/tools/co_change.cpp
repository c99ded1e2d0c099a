/*
 * Reports file pairs that change together by running query_co_change over the graph and the
 * history of the bound checkout. record_spec publishes two optional limits; handle fixes the
 * mining options, fills in the limits and starts the job. The job returns the query's result as it
 * stands, with no conversion here.
 */
#include "mcp/tools/co_change.h"

#include "codemap/jobs.h"
#include "mcp/server.h"

namespace ostrel::mcp {

template <>
const RecordSpec<CoChangeRequest>& record_spec<CoChangeRequest>() {
  static const auto spec = make_spec<CoChangeRequest>(
      "CoChangeRequest", "", false,
      {
          {"min_support", FieldKind::OptionalCount, &CoChangeRequest::min_support,
           "Fewest commits a pair must share to be reported (default 3). Lower it\n"
           "on a young repository; a pair seen once is noise, not coupling."},
          {"max_pairs", FieldKind::OptionalCount, &CoChangeRequest::max_pairs,
           "Most pairs returned (default 300), strongest first."},
      });
  return spec;
}

std::string_view CoChangeTool::description() {
  return "Which files change together in this repository's history, and which of those pairs NO import or "
         "call in the graph explains. Mined from one `git log --name-status` pass in the bound checkout, "
         "the same pass `ostrel_hotspots` runs, with the Tarvik desktop Coupling view's defaults. A pair "
         "the graph links is expected coupling; a pair it does not (`structural: none`) is hidden "
         "coupling — a change to one silently needs the other, which is where a fix that closes one half "
         "leaves the other open. Each pair carries its shared-commit support and confidence so the "
         "ranking can be checked. Nothing is stored.";
}

void CoChangeTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // The fixed options every history tool but hotspots and ownership mines with.
  const history::HistoryOptions options{90.0, 50, 20000, 365, 90, false};
  // Address, checkout and options are captured by value, so the job does not refer back to the
  // locals of handle. A limit is replaced only when absent: a missing min_support becomes 3, which
  // by its published text leaves out a pair sharing 2 commits, while a sent 2 lets it in.
  server.run_graph_job(
      kToolJoinFailure,
      [address = server.address(), checkout = server.checkout(), options, min_support = request.min_support.value_or(3),
       max_pairs = request.max_pairs.value_or(300)](const Ostrel& graph) {
        return codemap::query_co_change(graph, address, checkout, options, min_support, max_pairs);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
