/*
 * Summarizes the kinds of work in the repository's history by running query_commit_mix as a graph
 * job on the server's address and checkout, with nothing taken from the client.
 */
#include "mcp/tools/commit_mix.h"

#include "history/jobs.h"
#include "mcp/server.h"

namespace ostrel::mcp {

namespace {

// With an empty field list, this is the only prose the request spec carries.
constexpr std::string_view kCommitMixDescription =
    "`ostrel_commit_mix` takes no arguments; it reads the same history window the companion "
    "desktop application uses.";

}  // namespace

template <>
const RecordSpec<CommitMixRequest>& record_spec<CommitMixRequest>() {
  static const auto spec = make_spec<CommitMixRequest>(
      "CommitMixRequest", kCommitMixDescription, false,
      {});
  return spec;
}

std::string_view CommitMixTool::description() {
  return "What kind of work this repository's history is: commit categories overall, by UTC month and "
         "week for the whole team, and per author with a label earned from that author's mix — the Tarvik "
         "desktop Owners & History view. Mined from `git log` in the bound checkout with the same window "
         "and bot rules as `ostrel_hotspots`; nothing is stored. A category is inferred from the commit "
         "subject, so read it as a distribution, not as a claim about any one commit.";
}

void CommitMixTool::handle(const OstrelMcpServer& server, Request, Reply reply) {
  // HistoryOptions{} takes the struct's own defaults, so changing those defaults changes what this
  // tool mines. The request is left unnamed because it has no fields to read.
  server.run_graph_job(
      kToolJoinFailure,
      [address = server.address(), checkout = server.checkout()](const Ostrel& graph) {
        return history::query_commit_mix(graph, address, checkout, history::HistoryOptions{});
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
