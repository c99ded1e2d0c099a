#include "mcp/tools/hotspots.h"

#include "history/jobs.h"
#include "mcp/server.h"
#include "util/text.h"

namespace ostrel::mcp {

template <>
const RecordSpec<HotspotsRequest>& record_spec<HotspotsRequest>() {
  static const auto spec = make_spec<HotspotsRequest>(
      "HotspotsRequest", "", false,
      {
          {"window_days", FieldKind::OptionalCount32, &HotspotsRequest::window_days,
           "Days of history to read (default 365, capped at 3650). `0` reads all\n"
           "history. It is echoed on the answer, because a window is a claim about\n"
           "what \"often\" means: a file that was hot two years ago is not hot, and a\n"
           "window too wide reports archaeology as activity. `truncated_by_window`\n"
           "says whether history exists before the window started."},
          {"half_life_days", FieldKind::OptionalDouble, &HotspotsRequest::half_life_days,
           "Half-life of a commit's contribution, in days (default 90). A change\n"
           "today counts 1.0, one a half-life ago counts 0.5. Raise it to rank by\n"
           "long-run churn, lower it to rank by what is moving this month."},
          {"bulk_commit_file_threshold", FieldKind::OptionalCount, &HotspotsRequest::bulk_commit_file_threshold,
           "A commit touching more files than this is treated as bulk — a reformat,\n"
           "a dependency bump, a mass move — and excluded from scoring (default 50;\n"
           "`0` disables the exclusion). Bulk commits are still counted and the\n"
           "heaviest are listed on the answer, never silently dropped."},
          {"include_bots", FieldKind::FlagFalse, &HotspotsRequest::include_bots,
           "Count commits by identities the published bot rules match (default\n"
           "false). Read `history.excluded_authors` before turning this on: every\n"
           "excluded identity is listed there with the rule that matched it, so a\n"
           "false positive is visible rather than being a missing name."},
          {"rank_by", FieldKind::OptionalText, &HotspotsRequest::rank_by,
           "`security` (default) ranks by verdict class first and heat within a\n"
           "class; `heat` ranks by the score alone. Every row carries `heat_rank`\n"
           "either way, so both orderings are legible from one answer."},
          {"verdict", FieldKind::OptionalText, &HotspotsRequest::verdict,
           "Keep only one verdict: `changes_confirmed_exploit` (alias `confirmed`),\n"
           "`changes_open_exposure` (`exposure`), `changes_flagged_for_audit`\n"
           "(`audit`), `changes_accepted_risk` (`accepted`),\n"
           "`changes_declared_control` (`control`), `model_silent_here` (`silent`),\n"
           "or `declared` for every row the model speaks about. Omit for all. An\n"
           "unrecognised value is refused with the list rather than matching\n"
           "nothing."},
          {"limit", FieldKind::OptionalCount, &HotspotsRequest::limit,
           "Rows to return (default 25, capped at 500). Applied AFTER ranking."},
      });
  return spec;
}

std::string_view HotspotsTool::description() {
  return "What this repository keeps changing — and, first, what the threat model says about those files. "
         "Mined from `git log` in the bound checkout at the moment you ask: no index, no cache, nothing "
         "stored. `heat` is the sum over the commits touching a file of 0.5 ^ (age_days / "
         "half_life_days), so a change today counts 1.0 and one 90 days ago counts 0.5; "
         "`scoring.formula`, the half-life and the clock ride on every answer and each row carries the "
         "raw `commits`, the distinct `authors`, `days_since_last_change` and the three heaviest commits "
         "behind its score, so the number can be reconstructed rather than believed. Rows are ranked "
         "SECURITY-FIRST by default — changes_confirmed_exploit, then changes_open_exposure, then "
         "changes_flagged_for_audit, then changes_accepted_risk, then changes_declared_control, then "
         "model_silent_here — and every row also carries `heat_rank`, its position under pure heat, so "
         "nothing is hidden by the ordering. A file that changes often AND carries a declared exposure is "
         "a different fact from one that merely changes often, and where the model says nothing the row "
         "says which kind of nothing (`model_note` distinguishes a graph carrying no annotations at all "
         "from a model that was asked). What is deliberately NOT in the score: lines changed, because "
         "churn needs a content diff and that is the one git command class whose config hooks cannot be "
         "pinned against a hostile repository; merge commits; bulk commits over "
         "`bulk_commit_file_threshold` files; and commits by bot identities, each of which is listed in "
         "`history.excluded_authors` with the rule that matched so an exclusion can be argued with. "
         "Renames are followed — a history that stops at a rename attributes a file to whoever moved it — "
         "and `renamed_from` shows the chain.";
}

namespace {

constexpr std::string_view kRankByChoices = "security (default) or heat";
constexpr std::string_view kVerdictChoices =
    "changes_confirmed_exploit (alias confirmed), changes_open_exposure (exposure), changes_flagged_for_audit "
    "(audit), changes_accepted_risk (accepted), changes_declared_control (control), model_silent_here (silent), or "
    "`declared` for every row the model speaks about";

// "<what> '<trimmed word>' is not one of: <choices>".
queries::QueryError refused_word(std::string_view what, std::string_view word, std::string_view choices) {
  return queries::QueryError::invalid_parameters(std::string(what) + " '" + std::string(text::trim(word)) +
                                                 "' is not one of: " + std::string(choices));
}

bool given(const std::optional<std::string>& word) { return word && !text::is_blank(*word); }

// The ranking and verdict words read into the job's query; the ranking is
// read first, so a call with both words wrong reports the ranking.
Expected<history::HotspotsQuery, queries::QueryError> read_words(const HotspotsRequest& request) {
  history::HotspotsQuery q;
  q.options = {request.half_life_days.value_or(90.0), request.bulk_commit_file_threshold.value_or(50), 20000,
               request.window_days.value_or(365), 90, request.include_bots};
  q.limit = request.limit.value_or(25);
  if (given(request.rank_by)) {
    const auto rank = history::parse_rank_by(*request.rank_by);
    if (!rank) return unexpected(refused_word("rank_by", *request.rank_by, kRankByChoices));
    q.rank_by = *rank;
  }
  if (given(request.verdict)) {
    q.filter = history::parse_verdict_filter(*request.verdict);
    if (!q.filter) return unexpected(refused_word("verdict", *request.verdict, kVerdictChoices));
  }
  return q;
}

}  // namespace

void HotspotsTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  if (auto missing = server.check_exists()) {
    reply(unexpected(OstrelMcpServer::map_err(std::move(*missing))));
    return;
  }
  auto query = read_words(request);
  if (!query) {
    reply(unexpected(OstrelMcpServer::map_err(std::move(query).error())));
    return;
  }
  server.run_graph_job(
      kToolJoinFailure,
      [address = server.address(), checkout = server.checkout(), q = std::move(*query)](const Ostrel& graph) {
        return history::query_hotspots(graph, address, checkout, q);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
