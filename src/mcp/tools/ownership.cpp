#include "mcp/tools/ownership.h"

#include "history/jobs.h"
#include "mcp/server.h"

namespace ostrel::mcp {

template <>
const RecordSpec<OwnershipRequest>& record_spec<OwnershipRequest>() {
  static const auto spec = make_spec<OwnershipRequest>(
      "OwnershipRequest", "", false,
      {
          {"file", FieldKind::RequiredText, &OwnershipRequest::file,
           "The file to ask about, relative to the repository root and spelled as\n"
           "the graph spells it. An absolute path, a `..` component or a leading `-`\n"
           "is refused: this reaches git as a pathspec, and history is only ever\n"
           "mined inside the repository the server was bound to at launch."},
          {"active_within_days", FieldKind::OptionalCount32, &OwnershipRequest::active_within_days,
           "How recently an author must have committed ANYWHERE in this repository\n"
           "to count as someone you can still ask (default 90 days). This is the\n"
           "knob behind `active` / `dormant` / `absent_from_recent_history`, and it\n"
           "is the only evidence git has about whether a person is still around —\n"
           "it is never a claim about employment."},
          {"half_life_days", FieldKind::OptionalDouble, &OwnershipRequest::half_life_days,
           "Half-life of a commit's contribution to an author's share, in days\n"
           "(default 90). The file's whole history is read either way; this decides\n"
           "how much the last year outweighs the first."},
          {"include_bots", FieldKind::FlagFalse, &OwnershipRequest::include_bots,
           "Count commits by identities the published bot rules match (default\n"
           "false)."},
      });
  return spec;
}

std::string_view OwnershipTool::description() {
  return "Who do I ask about this file — and is there still anyone to ask. Reads the file's WHOLE history "
         "through renames (`--follow`), weights each author's commits by recency with the same half-life "
         "the hotspot score uses, and reports each author's share, their first and last touch, and the "
         "file's `bus_factor` (the fewest authors holding half its weighted history; 1 means one person "
         "carries it). The part a plain `git shortlog` cannot do is the SECOND question. Git cannot know "
         "whether someone has left, so this does not guess: every author carries `activity` — `active` "
         "(has committed somewhere in this repository inside `active_within_days`), `dormant`, or "
         "`absent_from_recent_history` — with the date behind it, and `who_to_ask` is therefore a ranked "
         "list with a REASON on each name rather than a bare name. When the person holding the file's "
         "knowledge is no longer committing, they are listed as `primary_author_inactive` (where the "
         "knowledge went, not someone to ask) alongside the most senior author who IS still active; when "
         "nobody who has touched the file is still active the answer is `orphaned` with the note saying "
         "who last knew it and when, because a name with no context is worse than none. The security "
         "column is the compliance half of the same question: the file's declared exposures, controls, "
         "audits and `@confirmed` rows travel with the answer, `unowned_control` fires when the file "
         "declares a control and nobody who has touched it is still around, and "
         "`signers_who_never_touched_the_file` names anyone who signed a risk acceptance recorded in a "
         "file they have never committed to — the decision and the code owned by different people. Where "
         "the model says nothing, `security.note` says which kind of nothing.";
}

void OwnershipTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  const history::HistoryOptions options{request.half_life_days.value_or(90.0), 50, 20000, 365,
                                        request.active_within_days.value_or(90), request.include_bots};
  if (auto missing = server.check_exists()) {
    reply(unexpected(OstrelMcpServer::map_err(std::move(*missing))));
    return;
  }
  auto file = history::validate_pathspec(request.file);
  if (!file) {
    reply(unexpected(OstrelMcpServer::map_err(history::to_query_error(file.error()))));
    return;
  }
  server.run_graph_job(
      kToolJoinFailure,
      [address = server.address(), checkout = server.checkout(), options, file = std::move(*file)](
          const Ostrel& graph) { return history::query_ownership(graph, address, checkout, options, file); },
      std::move(reply));
}

}  // namespace ostrel::mcp
