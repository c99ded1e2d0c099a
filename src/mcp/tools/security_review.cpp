/*
 * Lists the declared security exposures of one file or of the whole project, optionally only the
 * open ones. The handler does no filtering of its own: it moves both request fields into a graph
 * job, and the query there applies them and produces the JSON.
 */
#include "mcp/tools/security_review.h"

#include "mcp/server.h"
#include "queries/security_tools.h"

namespace ostrel::mcp {

template <>
const RecordSpec<SecurityReviewRequest>& record_spec<SecurityReviewRequest>() {
  // The field kinds mirror the record's member types: OptionalText fills a std::optional string,
  // and FlagFalse a bool whose default in the record is also false. The static keeps the returned
  // reference valid after the call.
  static const auto spec = make_spec<SecurityReviewRequest>(
      "SecurityReviewRequest", "", false,
      {
          {"file", FieldKind::OptionalText, &SecurityReviewRequest::file,
           "Restrict the review to one file path. Omit to review the whole project."},
          {"only_unmitigated", FieldKind::FlagFalse, &SecurityReviewRequest::only_unmitigated,
           "Return only exposures that are NOT yet mitigated — the open risks. Default\n"
           "false (return all, each flagged mitigated or not)."},
      });
  return spec;
}

std::string_view SecurityReviewTool::description() {
  return "Review the declared security exposures (Wardline @exposes: asset, threat, severity, CWE, "
         "rationale) in a file or across the project, each flagged mitigated or still open. This is the "
         "direct way to ask 'what are the security risks in this code, and which are unaddressed?' — call "
         "it before shipping a change, or with only_unmitigated=true to see just the open risks. Unlike "
         "ostrel_search, it surfaces exposures directly rather than only when you happen to search an "
         "annotated symbol.";
}

// An empty `file` is passed as an empty text (the whole project, scope ""),
// an absent one as none (scope "project").
void SecurityReviewTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // Both fields are captured by value, so the job does not depend on the lifetime of `request`.
  server.run_graph_job(
      kToolJoinFailure,
      [file = std::move(request.file),
       only_unmitigated = request.only_unmitigated](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        // `file` is still an optional here; unwrapping it earlier would lose the difference
        // between an absent and an empty path.
        return queries::query_security_review(graph, file, only_unmitigated);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
