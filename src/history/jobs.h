// The blocking jobs behind the history tools: bind the checkout to the
// graph, read the graph facts under the read guard, release it, mine git and
// analyse, then say how the mined checkout relates to the graph's tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/binding.h"
#include "history/mining.h"
#include "history/model_join.h"
#include "queries/graph_address.h"
#include "queries/query_error.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::history {

// The answer of a history job is a capability query's answer.
using queries::GraphAddress;
using queries::QueryError;

// Git failing to run or failing is QueryFailed; every other history error
// (a refused checkout or path) is InvalidParameters; the text is kept.
QueryError to_query_error(const HistoryError& error);

// The server's checkout when it has one, else the root the graph's newest
// index-state row records; InvalidParameters when there is neither or the
// checkout is refused.
Expected<RepoBinding, QueryError> bind_history_repo(sqlite::Connection& conn, const GraphAddress& address,
                                                    const std::optional<std::string>& checkout);

// Adds (or replaces) "checkout" on an answer object: the binding, the graph's
// tree and whether the two trees match.
void attach_binding(Json& answer, const RepoBinding& binding, const GraphAddress& address);

// What `ostrel_hotspots` hands its job.
struct HotspotsQuery {
  HistoryOptions options;
  RankBy rank_by = RankBy::Security;
  std::optional<std::vector<HotspotVerdict>> filter;  // none: every verdict
  uint64_t limit = 25;
};

// The hotspot answer with its "checkout" member, from the opened graph of
// `address`.
Expected<Json, QueryError> query_hotspots(const Ostrel& graph, const GraphAddress& address,
                                          const std::optional<std::string>& checkout, const HotspotsQuery& query);

// The ownership answer of one file (already cleaned by validate_pathspec)
// with its "checkout" member: the file's whole history, whatever window the
// options hold, and the activity pass with the options as given.
Expected<Json, QueryError> query_ownership(const Ostrel& graph, const GraphAddress& address,
                                           const std::optional<std::string>& checkout, const HistoryOptions& options,
                                           const std::string& file);

// The commit-mix answer with its "checkout" member.
Expected<Json, QueryError> query_commit_mix(const Ostrel& graph, const GraphAddress& address,
                                            const std::optional<std::string>& checkout, const HistoryOptions& options);

}  // namespace ostrel::history
