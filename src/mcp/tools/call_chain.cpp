/*
 * Answers how control gets from one symbol to another by running query_call_chain on the graph
 * inside a job. record_spec describes the three request fields; handle settles the hop limit,
 * moves both addresses into the job and gives up the reply to run_graph_job. The job returns
 * either the report as JSON or the query's own error.
 */
#include "mcp/tools/call_chain.h"

#include <algorithm>

#include "mcp/server.h"
#include "queries/call_chain_report.h"

namespace ostrel::mcp {

template <>
const RecordSpec<CallChainRequest>& record_spec<CallChainRequest>() {
  static const auto spec = make_spec<CallChainRequest>(
      "CallChainRequest", "", false,
      {
          {"from", FieldKind::RequiredText, &CallChainRequest::from,
           "Where control starts, addressed **exactly**."},
          {"to", FieldKind::RequiredText, &CallChainRequest::to,
           "Where it is meant to arrive, addressed **exactly**."},
          {"max_depth", FieldKind::OptionalCount, &CallChainRequest::max_depth,
           "Hops to search (default 10, clamped to 1..=25)."},
      });
  return spec;
}

std::string_view CallChainTool::description() {
  // The edge counts quoted here are fixed text, not measured on the graph being queried.
  return "How control gets from one symbol to another — the shortest path through the call graph — and "
         "what it crosses on the way. Every step carries its own security column, and `path_security` is "
         "the reading of the ROUTE rather than of any one symbol on it: whether the path crosses a "
         "declared @boundary and at which step, how many open exposures sit on it, how many @confirmed "
         "exploitable steps it touches, and how many steps the threat model says nothing about — that "
         "last one so a route that is mostly unmodelled cannot read as a route that is mostly clean. Use "
         "it to answer 'can untrusted input reach this sink, and what does it pass through'. A chain that "
         "is NOT found is not a claim that the two are unconnected: where the graph holds any call site "
         "it could not place — 7,803 of 8,749 on this crate's own graph — the verdict is "
         "`no_path_through_resolved_edges`, and `no_path` is reserved for a graph in which every recorded "
         "calls edge resolved. Both ends are addressed exactly; an ambiguous name is refused with its "
         "candidates.";
}

void CallChainTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // An out-of-range limit is brought into range, not refused: 0 becomes 1, 40 becomes 25, and an
  // absent one is 10. The field's published text states the same bounds and default, so change
  // both together.
  const uint64_t max_depth = std::clamp<uint64_t>(request.max_depth.value_or(10), 1, 25);
  // The job owns its two strings, because request is a parameter of handle and ends with it.
  server.run_graph_job(
      kToolJoinFailure,
      [from = std::move(request.from), to = std::move(request.to),
       max_depth](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        auto report = queries::query_call_chain(graph, from, to, max_depth);
        if (!report) return unexpected(std::move(report).error());
        return queries::to_json(*report);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
