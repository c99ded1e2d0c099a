/*
 * Lists unreferenced code by running query_dead_code as a graph job and turning its report into
 * JSON. record_spec publishes three optional fields; handle brings the two numbers into range
 * before the job starts, while the verdict word goes to the query as the client sent it. An error
 * from the query ends the job in place of a report.
 */
#include "mcp/tools/dead_code.h"

#include <algorithm>
#include <cmath>

#include "mcp/server.h"
#include "queries/dead_code_report.h"

namespace ostrel::mcp {

template <>
const RecordSpec<DeadCodeRequest>& record_spec<DeadCodeRequest>() {
  // By the scoring published here, a public symbol ends at 0.9 - 0.3 = 0.6, so the default floor
  // of 0.5 keeps it and a floor of 0.7 drops it. The defaults and the cap are repeated in handle
  // and must be changed in both places.
  static const auto spec = make_spec<DeadCodeRequest>(
      "DeadCodeRequest", "", false,
      {
          {"limit", FieldKind::OptionalCount, &DeadCodeRequest::limit,
           "Maximum rows (default 100, capped at 2000). Applied AFTER ranking, so a\n"
           "small limit still returns the contradictions first."},
          {"min_confidence", FieldKind::OptionalFloat, &DeadCodeRequest::min_confidence,
           "The written query's confidence floor, 0.0..1.0 (default 0.5). It does\n"
           "double duty in the library — it is also the edge-confidence floor — and\n"
           "a value above 0.6 silently drops every public symbol, which starts at\n"
           "0.9 and loses 0.3 for being public. Rows recovered because the threat\n"
           "model speaks about them are not scored and are not filtered by it."},
          {"verdict", FieldKind::OptionalText, &DeadCodeRequest::verdict,
           "Keep only one verdict: `unreferenced_declared_exposure` (alias\n"
           "`exposure`), `unreferenced_declared_control` (`control`),\n"
           "`unreferenced_flagged_for_audit` (`audit`),\n"
           "`unreferenced_model_silent` (`silent`), or `contradiction` for every row\n"
           "the model speaks about. Omit for all. An unrecognised value is refused\n"
           "with the list rather than matching nothing."},
      });
  return spec;
}

std::string_view DeadCodeTool::description() {
  // Percentages such as 89% and 39% are fixed text, not computed from the graph being queried;
  // they will not follow a change in the indexer or the detector.
  return "What code is dead — and, first, which of it DECLARES a security exposure. Unreachable code "
         "carrying an @exposes is not a cleanup candidate: either the exposure is declared on code "
         "nothing reaches, or the graph failed to resolve the edges that reach it, and one of those two "
         "facts is wrong. Rows are ranked contradiction-first (unreferenced_declared_exposure, then "
         "_control, then _flagged_for_audit, then _model_silent) and a symbol the threat model speaks "
         "about is never dropped by the name heuristics that suppress ordinary candidates — "
         "`surfaced_despite` names the heuristic that would have. READ `edges` FIRST: 'unreferenced' is "
         "defined over inbound reference edges, and on this repository's own Rust graph 89% of `calls` "
         "edges terminate at an id the indexer could not place, so a row here is a statement about the "
         "index at least as often as about the code. Every row carries the written query's `confidence` "
         "and `might_be_used_via` (public API, handler pattern, derive/macro, FFI, serde) — a measurement "
         "of a naive version of this question put 39% of a real codebase in the answer, so never present "
         "a row as a bare verdict. `heuristics` publishes what the detector suppresses, including a "
         "measured over-match: its test-name patterns match the symbol NAME as substrings, so every "
         "`inspect*` is classified as test code and never reported.";
}

void DeadCodeTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // Brought into range, not refused: 0 becomes 1 and 5000 becomes 2000, so at least one row can be
  // returned. The field's text promises that the cut follows the ranking, so the limit goes into
  // the query and is not applied to its result here.
  const uint64_t limit = std::clamp<uint64_t>(request.limit.value_or(100), 1, 2000);
  // fmin first, so that a value that is not a number becomes the upper bound.
  const float min_confidence = std::fmax(0.0f, std::fmin(request.min_confidence.value_or(0.5f), 1.0f));
  // The verdict is moved into the job and not examined first, so a word the query refuses comes
  // back through the error branch below. An absent verdict stays absent, which by its published
  // text means all rows.
  server.run_graph_job(
      kToolJoinFailure,
      [limit, min_confidence,
       verdict = std::move(request.verdict)](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        auto report = queries::query_dead_code(graph, limit, min_confidence, verdict);
        if (!report) return unexpected(std::move(report).error());
        return queries::to_json(*report);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
