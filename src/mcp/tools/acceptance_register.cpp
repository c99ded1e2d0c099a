/*
 * Answers a request for the risk-acceptance register by turning four optional request fields into
 * query options. record_spec ties each published field to a member of the request; handle then
 * settles the as-of date, tests that the graph exists, builds the options and passes them with
 * query_acceptance_register to run_query_with_options. Each early refusal sends its reply and
 * returns, so the reply moved on at the end has not been used before.
 */
#include "mcp/tools/acceptance_register.h"

#include "mcp/server.h"
#include "queries/security_tools.h"
#include "util/text.h"

namespace ostrel::mcp {

template <>
const RecordSpec<AcceptanceRegisterRequest>& record_spec<AcceptanceRegisterRequest>() {
  // Built on the first call and shared from then on. Initialization of a local static is
  // thread-safe, and the function returns a reference, so the spec must not become an ordinary
  // local.
  static const auto spec = make_spec<AcceptanceRegisterRequest>(
      "AcceptanceRegisterRequest", "", false,
      {
          {"as_of", FieldKind::OptionalText, &AcceptanceRegisterRequest::as_of,
           "The date to evaluate expiry against, `YYYY-MM-DD`. Omit for today. Set\n"
           "it to ask what will have lapsed by a future date — an audit, a release,\n"
           "the end of the quarter."},
          {"expiring_within_days", FieldKind::OptionalCount32, &AcceptanceRegisterRequest::expiring_within_days,
           "How many days ahead count as `expiring` rather than `current`\n"
           "(default 30)."},
          {"status", FieldKind::OptionalText, &AcceptanceRegisterRequest::status,
           "Keep only one expiry state: `expired`, `expiring`, `current`,\n"
           "`perpetual` (signed with no end date), `malformed` (a stored `until`\n"
           "that is not a calendar date), `unrecorded` (this graph has no expiry\n"
           "column), or `actionable` (= expired + expiring). Omit for all. An\n"
           "unrecognised value is refused with the list rather than matching\n"
           "nothing."},
          {"attribution", FieldKind::OptionalText, &AcceptanceRegisterRequest::attribution,
           "Keep only one attribution state: `signed`, `unattributed` (Wardline\n"
           "parsed the acceptance and nobody's name is on it — itself a finding), or\n"
           "`unrecorded` (this graph has no signer column, so its silence means\n"
           "nothing). Omit for all."},
      });
  return spec;
}

std::string_view AcceptanceRegisterTool::description() {
  // Adjacent literals join with nothing between them, so each piece carries its own trailing
  // space. The returned view points at static storage and needs no owner.
  return "The repository's risk-acceptance register: every Wardline @accepts with the human who signed "
         "for it, the date that signature stops covering, and the asset and threat it covers. This is the "
         "governance question the other tools cannot answer — @accepts records a human DECISION, not a "
         "property of the code — and it is what an auditor, a compliance owner or a CISO actually asks "
         "for. Each row is classified expired / expiring / current / perpetual, so a risk that is open "
         "AGAIN because its acceptance lapsed is visible without reading dates by hand; use "
         "status=actionable for the ones that need a decision now. An acceptance nobody signed is "
         "reported `unattributed` (a finding), and a graph too old to record a signer is reported "
         "`unrecorded` (unknown) — read `graph_records` before concluding anything from a missing name.";
}

// Absent and blank text both become an empty view, so three spaces mean today just as omission
// does, while " 2025-06-30 " is parsed as "2025-06-30". Text that does not parse is refused and
// never falls back to today, which would judge expiry against a date the client did not ask for.
Expected<calendar::Date, std::string> register_as_of(const std::optional<std::string>& as_of) {
  const std::string_view text = as_of ? text::trim(*as_of) : std::string_view();
  if (text.empty()) return calendar::today_utc();
  if (auto date = calendar::parse_date(text)) return *date;
  return unexpected("as_of must be a calendar date as YYYY-MM-DD; got '" + std::string(text) + "'");
}

// The as-of date is read before anything else, so a malformed date is the
// answer even for a project without a graph; the filter words only after
// the existence check.
void AcceptanceRegisterTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  auto as_of = register_as_of(request.as_of);
  if (!as_of) {
    reply(unexpected(ProtocolError{kInvalidParams, std::move(as_of).error(), std::nullopt}));
    return;
  }
  if (auto missing = server.check_exists()) {
    reply(unexpected(server.map_err(std::move(*missing))));
    return;
  }
  // The window is replaced only when absent: a missing one becomes 30, an explicit 0 stays 0.
  security::RegisterOptions base{.statuses = {},
                                 .attributions = {},
                                 .as_of = *as_of,
                                 .expiring_within_days = request.expiring_within_days.value_or(30)};
  // with_filters consumes base, so base must not be read afterwards. Its result is passed on
  // without a check here, which leaves a refused filter word to run_query_with_options.
  run_query_with_options(server, std::move(base).with_filters(request.status, request.attribution),
                         queries::query_acceptance_register, std::move(reply));
}

}  // namespace ostrel::mcp
