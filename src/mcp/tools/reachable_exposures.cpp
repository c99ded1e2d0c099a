/*
 * Answers which declared security exposures lie on the code that one symbol transitively calls.
 * The spec ties the request's field names to members of the request record, and the handler turns
 * a filled record into a graph job. The hop limit is settled before the job is handed to the
 * server, so the job itself sees only a plain number within range.
 */
#include "mcp/tools/reachable_exposures.h"

#include <algorithm>

#include "mcp/server.h"
#include "queries/security_tools.h"

namespace ostrel::mcp {

template <>
const RecordSpec<ReachableExposuresRequest>& record_spec<ReachableExposuresRequest>() {
  // Built on the first call and kept for the rest of the program, which is what makes returning a
  // reference valid. The text for `max_depth` spells out 6 and 20 by hand, so it has to change
  // together with kDefaultReachHops and kMaxReachHops.
  static const auto spec = make_spec<ReachableExposuresRequest>(
      "ReachableExposuresRequest", "", false,
      {
          {"symbol", FieldKind::RequiredText, &ReachableExposuresRequest::symbol,
           "The symbol (function/method) to start from — control entering here.\n"
           "Addressed **exactly**; see `ostrel_callers` for the address forms.\n"
           "The walk starts from one symbol, so an ambiguous name is refused rather\n"
           "than seeded from every match."},
          {"max_depth", FieldKind::OptionalCount, &ReachableExposuresRequest::max_depth,
           "How many call hops to walk (default 6, capped at 20)."},
      });
  return spec;
}

std::string_view ReachableExposuresTool::description() {
  return "Find the Wardline security exposures REACHABLE through the call graph from a symbol — walk what "
         "this function transitively calls and report every @exposes on that surface, with the reaching "
         "depth and mitigation status. This is the join a plain call graph and a plain threat model "
         "cannot answer alone: 'if control enters here, what declared exposures does it touch?' — the "
         "security blast radius of an entry point. Use it on a handler or entry point to see which "
         "downstream code carries risk. The walk starts from exactly one symbol, addressed as in "
         "ostrel_callers; an ambiguous name is refused with its candidates rather than seeded from all of "
         "them.";
}

uint64_t reach_hop_limit(const std::optional<uint64_t>& max_depth) {
  // An absent depth becomes 6, 0 is raised to 1 and 50 is cut to 20.
  return std::clamp<uint64_t>(max_depth.value_or(kDefaultReachHops), 1, kMaxReachHops);
}

void ReachableExposuresTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // The lambda owns the symbol and a copy of the hop limit, so it needs nothing from `request`
  // once this method returns.
  server.run_graph_job(
      kToolJoinFailure,
      [symbol = std::move(request.symbol),
       hops = reach_hop_limit(request.max_depth)](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        return queries::query_reachable_exposures(graph, symbol, hops);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
