/*
 * Returns the project's assets, threats and controls as one JSON answer, with an option to keep
 * only the threats that no control covers. The request's single flag is copied into a graph job,
 * and the query run there does the selection and the conversion to JSON.
 */
#include "mcp/tools/threat_model.h"

#include "mcp/server.h"
#include "queries/security_tools.h"

namespace ostrel::mcp {

template <>
const RecordSpec<ThreatModelRequest>& record_spec<ThreatModelRequest>() {
  // FlagFalse agrees with the member's own default of false, so a request that omits the flag gets
  // the full model. Changing the default means changing the record, this kind and the text
  // together.
  static const auto spec = make_spec<ThreatModelRequest>(
      "ThreatModelRequest", "", false,
      {
          {"only_unmitigated", FieldKind::FlagFalse, &ThreatModelRequest::only_unmitigated,
           "Return only threats with no mitigating control — the open risks. Default\n"
           "false (return every threat, each flagged mitigated or not)."},
      });
  return spec;
}

std::string_view ThreatModelTool::description() {
  return "Get the repository's threat model as a relational graph: assets, threats, and controls, with "
         "each threat flagged mitigated (a control covers it) or open. This is the security POSTURE at "
         "the design level — which declared threats have a control and which don't — as opposed to "
         "ostrel_security_review's per-file exposure list. Use only_unmitigated=true for the relational "
         "open risks. Read it to understand the security design before changing it.";
}

void ThreatModelTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // Only the flag is captured, by value; the graph is supplied by the server when the job runs.
  server.run_graph_job(
      kToolJoinFailure,
      [only_unmitigated = request.only_unmitigated](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        return queries::query_threat_model(graph, only_unmitigated);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
