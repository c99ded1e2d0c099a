#include "mcp/tools/security_review.h"

#include "mcp/server.h"

namespace ostrel::mcp {

template <>
const RecordSpec<SecurityReviewRequest>& record_spec<SecurityReviewRequest>() {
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

void SecurityReviewTool::handle(const OstrelMcpServer& server, Request, Reply reply) {
  server.not_built(kName, std::move(reply));
}

}  // namespace ostrel::mcp
