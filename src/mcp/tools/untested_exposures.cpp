/*
 * Reports, for each declared exposure, whether a test reaches it through the call graph. The
 * handler first makes sure that the project has a graph, then turns the request into report
 * options and passes these, still possibly holding a refusal, to the shared query runner. Checking
 * and option reading are kept apart so that each kind of failure has its own place in the order.
 * The reply is used on exactly one of the two routes through the handler.
 */
#include "mcp/tools/untested_exposures.h"

#include <algorithm>
#include <cstdint>

#include "mcp/server.h"
#include "queries/security_tools.h"

namespace ostrel::mcp {

template <>
const RecordSpec<UntestedExposuresRequest>& record_spec<UntestedExposuresRequest>() {
  // The texts for `max_depth` and `verdict` describe behaviour that lives elsewhere: the default
  // of 6 is set in reach_options, the range is kept by the report, and the verdict words are read
  // by ReachOptions::with_verdict. A change in any of these places needs a matching change here.
  static const auto spec = make_spec<UntestedExposuresRequest>(
      "UntestedExposuresRequest", "", false,
      {
          {"max_depth", FieldKind::OptionalCount, &UntestedExposuresRequest::max_depth,
           "How many call hops to walk backwards from each exposure before giving\n"
           "up (default 6, clamped to 1..=20). It is echoed on the answer, because a\n"
           "depth is a claim about what \"reaches\" means: at 1, only a test that\n"
           "calls the exposed symbol directly counts; at 6, one that reaches it\n"
           "through five helpers does too. Every reached row also carries its own\n"
           "depth and the call path, so the horizon never has to be guessed from the\n"
           "verdict."},
          {"verdict", FieldKind::OptionalText, &UntestedExposuresRequest::verdict,
           "Keep only one verdict: `unreached` (no test reaches it and no\n"
           "unresolved call site anywhere names a symbol in its reverse closure —\n"
           "the finding), `unknown` (either unknown state), `unknown_test_names_it`\n"
           "(a TEST has an unresolved call naming it, so we cannot tell — never\n"
           "report these as untested), `unknown_unresolved_edges` (a source file\n"
           "does), `reached`, `not_anchored` (the annotation sits on a file, not a\n"
           "symbol, so a call graph cannot answer), or `actionable` (= unreached +\n"
           "both unknowns, i.e. every exposure no test demonstrably reaches). Omit\n"
           "for all. An unrecognised value is refused with the list rather than\n"
           "matching nothing."},
          {"include_test_files", FieldKind::FlagFalse, &UntestedExposuresRequest::include_test_files,
           "Return the classified test files themselves, path by path with the rule\n"
           "that matched, so the classification can be audited rather than trusted.\n"
           "Default false."},
      });
  return spec;
}

// The words for filtering differ from the states named in the answer: a caller asks for
// `unreached` or `not_anchored`, while the rows are described as `unreached_by_tests` and
// `not_anchored_to_symbol`.
std::string_view UntestedExposuresTool::description() {
  return "Which of the repository's DECLARED security exposures has no test reaching it. For every "
         "Wardline @exposes anchored to a symbol, walk the call graph backwards and report whether a test "
         "file reaches it, at what depth, and by which call path. This is sharper than a coverage report: "
         "it names the intersection of what the team said is risky and what nothing exercises. Read "
         "`test_files_indexed` first — false means the graph was built without the test suite and every "
         "verdict is an artefact. Then read the verdicts, which are FOUR states and not two, because most "
         "call edges in a graph do not resolve: `unreached_by_tests` is the finding (no test reaches it "
         "AND no unresolved call site anywhere names a symbol in its reverse closure); "
         "`unknown_test_names_it` means a TEST names the symbol through an edge the indexer could not "
         "resolve, so it may well be tested and must NOT be reported as untested; "
         "`unknown_unresolved_edges` means a source call site was dropped and a path could run through "
         "it; `not_anchored_to_symbol` means the annotation sits on a file and the question does not "
         "apply. Use verdict=actionable for everything no test demonstrably reaches, and "
         "verdict=unreached for the rows worth quoting. `classification` says how a file came to count as "
         "a test (path rules only, never symbol names) and `blind_spots` says what that cannot see — "
         "notably Rust `#[cfg(test)] mod tests`, which is invisible to the graph.";
}

Expected<security::ReachOptions, std::string> reach_options(const UntestedExposuresRequest& request) {
  // The report keeps the depth within 1..20 itself; a huge request value
  // must not wrap to a small one on the way.
  const uint64_t depth = request.max_depth.value_or(6);
  // The value is limited to the largest 32-bit number before the cast. A request of 4294967297
  // would otherwise wrap to 1 and silently ask for direct callers only; here it becomes
  // 4294967295, which the report then brings down to its own upper bound. The verdict list starts
  // empty and is left for with_verdict to settle.
  security::ReachOptions options{.verdicts = {},
                                 .max_depth = static_cast<uint32_t>(std::min<uint64_t>(depth, UINT32_MAX)),
                                 .include_test_files = request.include_test_files};
  // An absent verdict is passed on too, so the meaning of leaving it out is decided in one place,
  // together with the reading of the words.
  return options.with_verdict(request.verdict);
}

// The existence check comes first: for a project without a graph, the
// missing graph is the answer, not a bad verdict word.
void UntestedExposuresTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // A value here means failure: check_exists returns the error, or nothing when the graph is
  // present.
  if (auto missing = server.check_exists()) {
    // Answers directly, without starting a query. The return that follows is essential, because
    // going on would use the same reply a second time.
    reply(unexpected(server.map_err(std::move(*missing))));
    return;
  }
  // The options are not unwrapped here. The runner receives either the options or the refusal
  // text, together with the query to run and the reply, so a bad verdict word needs no separate
  // branch in this handler.
  run_query_with_options(server, reach_options(request), queries::query_untested_exposures, std::move(reply));
}

}  // namespace ostrel::mcp
