// The job behind `ostrel_reachable_exposures`: a breadth-first walk of the
// calls edges from one symbol, then the exposures declared on every node it
// reached.
#include <algorithm>
#include <cassert>
#include <map>

#include "queries/capability_queries.h"
#include "queries/security_tools.h"
#include "queries/symbol_address.h"
#include "security/mitigation_index.h"

namespace ostrel::queries {

namespace {

// Ids bound per statement, walking and looking up alike.
constexpr size_t kBatch = 400;

// The text stops at the open parenthesis that in_list closes. DISTINCT works only within one
// statement, so a node called from two batches comes back twice; step drops the repeat when it
// inserts into `reached`.
constexpr std::string_view kCallees = "SELECT DISTINCT to_id FROM graph_edges WHERE edge_type = 'calls' AND from_id IN (";
// read_row reads these columns by position, so a change to the order here must be made there too.
// The LEFT JOIN keeps an exposure whose node_id has no row in graph_nodes; its name is then NULL.
constexpr std::string_view kExposures =
    "SELECT a.node_id, a.annotation_json, a.severity, a.cwe_refs, a.file_path, a.line, a.is_shielded, n.name "
    "FROM annotations a LEFT JOIN graph_nodes n ON n.id = a.node_id WHERE a.verb = 'exposes' AND a.node_id IN (";

// `head` followed by one "?" per id and ")".
std::string in_list(std::string_view head, size_t ids) {
  // Three ids give `head` followed by "?,?,?)". The ids themselves are bound, never spliced into
  // the text, so the count must equal the size of the batch bound to it.
  std::string sql(head);
  for (size_t i = 0; i < ids; ++i) sql += i == 0 ? "?" : ",?";
  sql += ')';
  return sql;
}

// Calls `read(batch)` for consecutive slices of at most kBatch ids; the
// first error ends it.
template <class F>
Expected<void, QueryError> in_batches(const std::vector<std::string>& ids, F&& read) {
  // 900 ids are read as 0 to 399, 400 to 799 and 800 to 899. An empty list calls `read` not once
  // and succeeds, so no statement with an empty IN list is built.
  for (size_t at = 0; at < ids.size(); at += kBatch) {
    const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kBatch));
    if (auto done = read(std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(at), end)); !done) {
      return done;
    }
  }
  return {};
}

// The walk: every node reached with the hop at which it was first reached.
struct Walk {
  // Doubles as the visited set. Hops are walked in rising order and an entry is never overwritten,
  // so the stored hop is the length of a shortest call path from the start.
  std::map<std::string, uint64_t> reached;
  // Rows that could not be read, from the edges here and from the annotations in exposures_of;
  // they are counted in the answer instead of failing it.
  uint64_t skipped_rows = 0;

  // Counts the start node too. It stops both the hops in run and the inserts in step, and the
  // answer reports it as "truncated".
  bool full() const { return reached.size() >= kReachNodeLimit; }

  // Reads the callees of `frontier` as hop `hop`; the nodes first reached.
  Expected<std::vector<std::string>, QueryError> step(sqlite::Connection& conn, const std::vector<std::string>& frontier,
                                                      uint64_t hop) {
    std::vector<std::string> next;
    auto read = in_batches(frontier, [&](const std::vector<std::string>& batch) {
      return detail::each_row(conn, in_list(kCallees, batch.size()), "the calls edges", batch,
                              [&](const sqlite::Statement& row) {
                                auto to = row.get<std::string>(0);
                                if (!to) {
                                  ++skipped_rows;
                                  return;
                                }
                                // Checked for each row because a single hop can bring in more
                                // nodes than there is room for; the remaining rows are still read
                                // but add nothing.
                                if (full()) return;
                                // try_emplace copies the id into the map, which leaves `*to` free
                                // to be moved afterwards. Only a newly inserted node joins the
                                // next frontier, so call cycles come to an end.
                                if (reached.try_emplace(*to, hop).second) next.push_back(std::move(*to));
                              });
    });
    if (!read) return unexpected(std::move(read).error());
    return next;
  }

  // Hops out from `start` until `max_depth` hops, an empty frontier or the node limit.
  Expected<void, QueryError> run(sqlite::Connection& conn, const std::string& start, uint64_t max_depth) {
    // The start is hop 0, so its own exposures are listed at depth 0 and a recursive call back to
    // it is not walked again.
    reached.emplace(start, 0);
    std::vector<std::string> frontier{start};
    // If A calls B and C, and B calls C and D, the result is A 0, B 1, C 1, D 2. With a max_depth
    // of 0 no edge is read and only the start is reached.
    for (uint64_t hop = 1; hop <= max_depth && !frontier.empty() && !full(); ++hop) {
      auto next = step(conn, frontier, hop);
      if (!next) return unexpected(std::move(next).error());
      frontier = std::move(*next);
    }
    return {};
  }
};

struct ExposureRow {
  std::string node_id;
  std::string annotation_json;
  std::optional<std::string> severity;
  std::optional<std::string> cwe_refs;
  std::string file;
  int64_t line = 0;
  std::optional<int64_t> is_shielded;  // NULL reads as not shielded
  std::optional<std::string> name;
};

// Stops at the first column that fails and may leave `out` partly filled, so the caller must drop
// the row on false. The error itself is discarded, since the caller only counts the row.
bool read_row(const sqlite::Statement& row, ExposureRow& out) {
  std::optional<sqlite::Error> bad;
  return sqlite::read_column(row, 0, out.node_id, bad) && sqlite::read_column(row, 1, out.annotation_json, bad) &&
         sqlite::read_column(row, 2, out.severity, bad) && sqlite::read_column(row, 3, out.cwe_refs, bad) &&
         sqlite::read_column(row, 4, out.file, bad) && sqlite::read_column(row, 5, out.line, bad) &&
         sqlite::read_column(row, 6, out.is_shielded, bad) && sqlite::read_column(row, 7, out.name, bad);
}

// One listed exposure with what orders the list.
struct Found {
  // Depth and mitigated are also in `json`; they are held here as plain values so that sorting and
  // counting need not look into it.
  uint64_t depth = 0;
  bool mitigated = false;
  ExposureRow row;
  Json json;
};

// A missing description or severity is written as null, while a missing node name becomes "", so
// every key is present in each exposure.
Json found_json(const ExposureRow& row, uint64_t depth, const Json& annotation, const std::string& threat,
                bool mitigated) {
  const auto description = detail::string_member(annotation, "description");
  return Json{{"cwe", detail::cwe_list(row.cwe_refs)},
              {"depth", depth},
              {"description", description ? Json(*description) : Json(nullptr)},
              {"file", row.file},
              {"line", row.line},
              {"mitigated", mitigated},
              {"reached_symbol", row.name.value_or("")},
              {"severity", row.severity ? Json(*row.severity) : Json(nullptr)},
              {"threat", threat}};
}

// The exposures on the reached nodes, judged against the mitigations.
Expected<std::vector<Found>, QueryError> exposures_of(sqlite::Connection& conn, Walk& walk,
                                                      const security::MitigationIndex& mitigations) {
  // These ids come in the map's key order, not by hop, so the rows arrive unsorted by depth; the
  // sort at the end sets the order of the list.
  std::vector<std::string> ids;
  ids.reserve(walk.reached.size());
  for (const auto& entry : walk.reached) ids.push_back(entry.first);
  std::vector<Found> found;
  auto read = in_batches(ids, [&](const std::vector<std::string>& batch) {
    return detail::each_row(conn, in_list(kExposures, batch.size()), "the exposures", batch,
                            [&](const sqlite::Statement& stmt) {
                              Found one;
                              if (!read_row(stmt, one.row)) {
                                ++walk.skipped_rows;
                                return;
                              }
                              // Only reached ids are bound, so the row's node is among them.
                              const auto depth = walk.reached.find(one.row.node_id);
                              // Debug builds stop here; with NDEBUG the next line passes over the
                              // row instead of dereferencing end().
                              assert(depth != walk.reached.end());
                              if (depth == walk.reached.end()) return;
                              one.depth = depth->second;
                              const Json annotation = json::parse_or_discarded(one.row.annotation_json);
                              const std::string threat = detail::string_member(annotation, "threat").value_or("");
                              // A stored 1 settles it without asking the index. NULL or any other
                              // value leaves the decision to the mitigations, which are asked even
                              // when the threat is "".
                              one.mitigated = one.row.is_shielded.value_or(0) == 1 ||
                                              mitigations.covers(one.row.node_id, one.row.file, threat);
                              one.json = found_json(one.row, one.depth, annotation, threat, one.mitigated);
                              found.push_back(std::move(one));
                            });
  });
  if (!read) return unexpected(std::move(read).error());
  // By depth; within a depth by place, so equal runs answer alike.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // std::tie compares left to right, so a depth 1 exposure in "z.cpp" precedes a depth 2 one in
    // "a.cpp". Rows equal in all four keep the order they were read in.
    return std::tie(a.depth, a.row.file, a.row.line, a.row.node_id) <
           std::tie(b.depth, b.row.file, b.row.line, b.row.node_id);
  });
  return found;
}

// `found` must already be sorted, as its order becomes the order of the array. "symbol" echoes the
// text asked for, while "resolved" describes the node it led to.
Json answer(std::string_view symbol, const NodeRow& resolved, uint64_t max_depth, const Walk& walk,
            const std::vector<Found>& found) {
  Json exposures = Json::array();
  uint64_t unmitigated = 0;
  for (const auto& one : found) {
    exposures.push_back(one.json);
    if (!one.mitigated) ++unmitigated;
  }
  return Json{{"exposures", std::move(exposures)},
              {"max_depth", max_depth},
              {"node_limit", kReachNodeLimit},
              {"nodes_reached", walk.reached.size()},
              {"reachable_exposures", found.size()},
              {"resolved", resolved_json(resolved)},
              {"skipped_rows", walk.skipped_rows},
              {"symbol", symbol},
              {"truncated", walk.full()},
              {"unmitigated", unmitigated}};
}

}  // namespace

Expected<Json, QueryError> query_reachable_exposures(const Ostrel& graph, std::string_view symbol,
                                                     uint64_t max_depth) {
  // Held until the function returns, because `conn` is borrowed from it and every later read goes
  // through that connection.
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();
  auto resolved = resolve_one(conn, symbol);
  if (!resolved) return unexpected(std::move(resolved).error());

  Walk walk;
  // Starts from the resolved node's id, not the caller's text, since the edges are matched by id.
  if (auto walked = walk.run(conn, resolved->id, max_depth); !walked) return unexpected(std::move(walked).error());
  // A failure to load the mitigations ends the query; going on without them would report covered
  // exposures as unmitigated.
  auto mitigations = security::MitigationIndex::kept(conn);
  if (!mitigations) return unexpected(QueryError::failed(mitigations.error()));
  auto found = exposures_of(conn, walk, **mitigations);
  if (!found) return unexpected(std::move(found).error());
  // Has to follow exposures_of, which still adds to walk.skipped_rows.
  Json answered = answer(symbol, *resolved, max_depth, walk, *found);
  if (auto model = detail::attach_model(conn, answered, "zero reachable exposures"); !model) {
    return unexpected(std::move(model).error());
  }
  return answered;
}

}  // namespace ostrel::queries
