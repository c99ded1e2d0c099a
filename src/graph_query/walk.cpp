/*
 * Walks the graph breadth first over SQL: it plants the seeds, expands the frontier one hop at a
 * time, then states what was cut and how well the followed edge kinds resolve. Each hop splits the
 * frontier into chunks, reads their edges in a fixed order through `neighbours`, and applies them
 * one by one to the single `WalkResult` that the `Walker` owns. The visits map is both the visited
 * set and the count held against the node budget, so an id joins the frontier only when it is
 * first added there. A database error drops the partial result. The facts are filled in last,
 * because they are read off the finished walk.
 */
#include "graph_query/walk.h"

#include <algorithm>
#include <array>
#include <utility>

#include "graph_query/select.h"
#include "graph_query/sql.h"
#include "queries/report_facts.h"
#include "util/keyed_hash.h"

namespace ostrel::graph_query {

namespace {

struct Tier {
  float at_least;
  std::string_view name;
};

// The floors must stay in descending order: `tier_name` takes the first one reached, so a lower
// floor placed earlier would hide those after it. A confidence of 0.92 misses 0.999 and 0.95 and
// lands on 0.9, `reexport_chain`.
constexpr std::array<Tier, 6> kTierFloors = {{
    {0.999F, "same_file"},
    {0.95F, "import_by_name"},
    {0.9F, "reexport_chain"},
    {0.85F, "same_scope"},
    {0.7F, "imported_file"},
    {0.5F, "above_default_floor"},
}};

std::string_view direction_text(TraversalDirection direction) {
  switch (direction) {
    case TraversalDirection::Out: return "out";
    case TraversalDirection::In: return "in";
    case TraversalDirection::Both: return "both";
  }
  // Reached only for a value outside the enumerators.
  return "out";
}

// Walking both ways takes two separate passes, outgoing first. That order helps decide which nodes
// are reached before the budget runs out, so swapping it can change the answer of a cut walk.
std::vector<Pass> passes(TraversalDirection direction) {
  switch (direction) {
    case TraversalDirection::Out: return {Pass::Outgoing};
    case TraversalDirection::In: return {Pass::Incoming};
    case TraversalDirection::Both: return {Pass::Outgoing, Pass::Incoming};
  }
  return {};
}

// Builds the statement for one chunk and one pass. The near end is tested against the chunk while
// the join is on the far end, so an edge leading to an id without a node row yields nothing.
// Parameters bind by position, so kinds, floor and ids must be bound in the order their clauses
// are written.
Sql neighbour_sql(const std::vector<std::string>& chunk, const std::vector<EdgeKind>& kinds, float floor, Pass pass) {
  const bool out = pass == Pass::Outgoing;
  Sql sql{"SELECT " + std::string(kEdgeColumns) + " FROM graph_edges e JOIN graph_nodes n ON n.id = " +
              (out ? "e.to_id" : "e.from_id") + " WHERE e.edge_type IN (",
          {}};
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i != 0) sql.text += ',';
    sql.bind_text(std::string(stored_spelling(kinds[i])));
  }
  // An edge stored without a confidence counts as 1.0, the same default `read_neighbour` applies,
  // so the filter and the reported value agree.
  sql.text += ") AND COALESCE(e.confidence, 1.0) >= ";
  sql.bind_real(confidence_floor_param(floor));
  sql.text += out ? " AND e.from_id IN (" : " AND e.to_id IN (";
  sql.bind_text_list(chunk);
  sql.text += ')';
  return sql;
}

// The first requested kind stored as `spelling`.
std::optional<EdgeKind> kind_of(const std::vector<EdgeKind>& kinds, std::string_view spelling) {
  for (const EdgeKind kind : kinds)
    if (stored_spelling(kind) == spelling) return kind;
  return std::nullopt;
}

// Has three outcomes: an error for a row that cannot be read, an empty optional for an edge kind
// that was not requested, and otherwise the edge. The caller must tell the first two apart, since
// only the error ends the walk.
sqlite::Result<std::optional<Neighbour>> read_neighbour(const sqlite::Statement& row,
                                                        const std::vector<EdgeKind>& kinds) {
  auto edge = read_edge_row(row);
  if (!edge) return unexpected(std::move(edge).error());
  const auto kind = kind_of(kinds, edge->edge_type);
  if (!kind) return std::optional<Neighbour>();
  // Narrowed to single precision to match the tier floors. A stored double 0.999 is slightly less
  // than 0.999F and would miss the `same_file` tier if compared unrounded; as a float it equals
  // the floor.
  const float c = edge->confidence ? static_cast<float>(*edge->confidence) : 1.0F;
  return std::optional<Neighbour>(Neighbour{std::move(edge->from_id), std::move(edge->to_id), *kind, c});
}

// The walk's state between hops.
class Walker {
 public:
  // Keeps references to the connection and the plan, so both must outlive the walker.
  Walker(sqlite::Connection& conn, const PlannedTraversal& traversal, float floor)
      : conn_(conn), traversal_(traversal), floor_(floor) {}

  // Moves the result out at the end, so a walker serves one run. The hop counter rises before the
  // step, which makes it the distance given to nodes found in that step. A hop that finds nothing
  // new, or that the budget cuts, still counts as walked.
  Expected<WalkResult, GraphQueryError> run(const std::vector<std::string>& seeds) {
    const size_t kept = plant(seeds);
    uint32_t hop = 0;
    while (hop < traversal_.max_hops && !out_.frontier.empty() && !out_.budget_stopped) {
      ++hop;
      auto stepped = step(hop);
      if (!stepped) return unexpected(std::move(stepped).error());
    }
    out_.hops_walked = hop;
    record_reasons(seeds.size(), kept);
    return std::move(out_);
  }

 private:
  // Visits the seeds up to the budget; returns how many were kept.
  size_t plant(const std::vector<std::string>& seeds) {
    // The seeds must be distinct: a repeat adds no visit, and `record_reasons` would then take the
    // lower count for seeds the budget left out.
    for (const auto& seed : seeds) {
      if (out_.visits.size() >= traversal_.node_budget) break;
      if (out_.visits.emplace(seed, Visit{}).second) out_.frontier.push_back(seed);
    }
    return out_.visits.size();
  }

  // Expands the frontier by one hop. New nodes collect in `next` and replace the frontier only
  // after the chunk loop, so nothing found in this hop is expanded in it. A frontier of 1000 ids
  // is read as chunks of 400, 400 and 200, each once per pass.
  Expected<void, GraphQueryError> step(uint32_t hop) {
    std::vector<std::string> next;
    for (size_t start = 0; start < out_.frontier.size() && !out_.budget_stopped; start += kIdChunk) {
      const size_t end = std::min(out_.frontier.size(), start + kIdChunk);
      const std::vector<std::string> chunk(out_.frontier.begin() + static_cast<std::ptrdiff_t>(start),
                                           out_.frontier.begin() + static_cast<std::ptrdiff_t>(end));
      for (const Pass pass : passes(traversal_.direction)) {
        if (out_.budget_stopped) break;
        auto rows = neighbours(conn_, chunk, traversal_.edges, floor_, pass);
        if (!rows) return unexpected(std::move(rows).error());
        for (const auto& edge : *rows) {
          // This break leaves only the row loop; the pass and chunk loops end through their own
          // tests of `budget_stopped`.
          if (!follow(edge, pass, hop, next)) break;
        }
      }
    }
    out_.frontier = std::move(next);
    return {};
  }

  // Applies one edge; false when the budget stopped the walk.
  bool follow(const Neighbour& edge, Pass pass, uint32_t hop, std::vector<std::string>& next) {
    // The near end is the one in the frontier and the far end the one being reached; an incoming
    // pass follows the stored edge backwards.
    const std::string& near = pass == Pass::Outgoing ? edge.from : edge.to;
    const std::string& far = pass == Pass::Outgoing ? edge.to : edge.from;
    // Counted before the far node is looked up, so edges to known nodes, and the edge that meets a
    // full budget, are included.
    ++out_.tier_counts[std::string(tier_name(edge.confidence))];
    // The near node was visited in an earlier hop and its value is settled, since only visits of
    // the current hop are improved below. A path is as strong as its weakest edge: 0.9 so far and
    // an edge of 0.5 give 0.5.
    const auto near_visit = out_.visits.find(near);
    const float near_conf = near_visit == out_.visits.end() ? 1.0F : near_visit->second.min_edge_confidence;
    const float path = std::min(near_conf, edge.confidence);
    if (const auto seen = out_.visits.find(far); seen != out_.visits.end()) {
      Visit& visit = seen->second;
      // Only a path of equal length may improve a visit; a longer one is ignored however strong.
      // If hop 2 reaches a node first at 0.5 and then at 0.7, the visit takes 0.7 and the later
      // edge's kind. On a tie the first edge read keeps `via`.
      if (visit.hops == hop && path > visit.min_edge_confidence) {
        visit.min_edge_confidence = path;
        visit.via = edge.kind;
      }
      return true;
    }
    // Tested after the lookup, so known nodes cost nothing: a walk that has filled its budget
    // stops only when a further node turns up. If exactly `node_budget` nodes can be reached, the
    // budget is not reported as a cut.
    if (out_.visits.size() >= traversal_.node_budget) {
      out_.budget_stopped = true;
      return false;
    }
    out_.visits.emplace(far, Visit{hop, path, edge.kind});
    next.push_back(far);
    return true;
  }

  // Records at most one budget reason, and cut seeds take precedence over a walk that merely
  // filled up. With 5 seeds and a budget of 3, `kept` is 3 and the reason carries the full 5.
  void record_reasons(size_t seeds, size_t kept) {
    const uint64_t budget = traversal_.node_budget;
    if (kept < seeds) {
      // Seeds the budget could not hold are named, never dropped silently.
      out_.budget_stopped = true;
      out_.reasons.push_back({TruncationBound::TraversalNodeBudget, budget, seeds,
                              "the seed selection holds " + std::to_string(seeds) +
                                  " nodes, more than the walk's budget of " + std::to_string(budget) +
                                  "; only the first " + std::to_string(kept) +
                                  " (in address order) were walked. Narrow `select`, or raise `node_budget` (up "
                                  "to " + std::to_string(kMaxNodeBudget) + ")."});
    } else if (out_.budget_stopped) {
      out_.reasons.push_back({TruncationBound::TraversalNodeBudget, budget, out_.visits.size(),
                              "the walk visited its whole budget of " + std::to_string(budget) +
                                  " nodes and stopped. Everything beyond it is unexamined, not absent — lower "
                                  "`max_hops`, narrow the seed, or raise `node_budget` (up to " +
                                  std::to_string(kMaxNodeBudget) + ")."});
    }
    if (!out_.frontier.empty()) {
      out_.reasons.push_back({TruncationBound::TraversalHopLimit, traversal_.max_hops, out_.frontier.size(),
                              "the walk stopped at " + std::to_string(traversal_.max_hops) + " hops with " +
                                  std::to_string(out_.frontier.size()) +
                                  " nodes still unexpanded. This answer is a horizon, not a closure."});
    }
  }

  sqlite::Connection& conn_;
  const PlannedTraversal& traversal_;
  float floor_;
  WalkResult out_;
};

// The walk's facts, with the resolution census of each followed kind; a
// census that cannot be read is an error, never a zero passed off as counted.
Expected<TraversalFacts, GraphQueryError> traversal_facts(sqlite::Connection& conn,
                                                          const PlannedTraversal& traversal,
                                                          const WalkResult& walked) {
  TraversalFacts facts;
  // Spellings and censuses are appended in step, so entry i of `resolution` belongs to entry i of
  // `edges`.
  for (const EdgeKind kind : traversal.edges) {
    const std::string spelling(stored_spelling(kind));
    facts.edges.push_back(spelling);
    auto census = queries::edge_resolution(conn, {spelling});
    if (!census) return unexpected(GraphQueryError::database(std::move(census).error()));
    facts.resolution.push_back(std::move(*census));
  }
  facts.direction = std::string(direction_text(traversal.direction));
  facts.max_hops = traversal.max_hops;
  facts.hops_walked = walked.hops_walked;
  facts.nodes_visited = walked.visits.size();
  facts.node_budget = traversal.node_budget;
  facts.frontier_remaining = walked.frontier.size();
  return facts;
}

}  // namespace

// Scans from the strongest floor down; a value under 0.5 reaches none of them and falls through to
// the last name.
std::string_view tier_name(float confidence) {
  for (const Tier& tier : kTierFloors)
    if (confidence >= tier.at_least) return tier.name;
  return "bare_name";
}

// Rows are collected in full before sorting, so the node budget limits what `follow` accepts, not
// what is read here.
Expected<std::vector<Neighbour>, GraphQueryError> neighbours(sqlite::Connection& conn,
                                                             const std::vector<std::string>& chunk,
                                                             const std::vector<EdgeKind>& kinds, float floor,
                                                             Pass pass) {
  auto stmt = prepare(conn, neighbour_sql(chunk, kinds, floor, pass));
  if (!stmt) return unexpected(GraphQueryError::database(std::move(stmt).error()));
  std::vector<Neighbour> rows;
  // The row callback returns nothing and so cannot report a failure itself. The first bad row's
  // error is kept here, later rows are skipped, and it is raised once the statement ends.
  std::optional<sqlite::Error> bad;
  auto stepped = stmt->each_row([&](const sqlite::Statement& row) {
    if (bad) return;
    auto edge = read_neighbour(row, kinds);
    if (!edge) bad = std::move(edge).error();
    else if (*edge) rows.push_back(std::move(**edge));
  });
  if (!stepped) return unexpected(GraphQueryError::database(std::move(stepped).error()));
  if (bad) return unexpected(GraphQueryError::database(std::move(*bad)));
  // The database returns rows in whatever order its plan gives; sort them
  // by the near end's frontier position so budgets cut the same rows.
  std::unordered_map<std::string_view, size_t, KeyedTextHash> position;
  // The keys are views into `chunk`, which must stay unchanged while the map is in use.
  for (size_t i = 0; i < chunk.size(); ++i) position.emplace(chunk[i], i);
  // Builds the sort key from views, which last only for one comparison because sorting moves the
  // strings. `position.at` throws for an unknown id, so it relies on the IN list admitting only
  // near ends from the chunk. With a chunk of c, a, the edges at c sort ahead of those at a.
  const auto key = [&](const Neighbour& e) {
    const bool out = pass == Pass::Outgoing;
    return std::make_tuple(position.at(out ? e.from : e.to), std::string_view(out ? e.to : e.from),
                           stored_spelling(e.kind));
  };
  std::sort(rows.begin(), rows.end(), [&](const Neighbour& a, const Neighbour& b) { return key(a) < key(b); });
  return rows;
}

Expected<WalkResult, GraphQueryError> walk(sqlite::Connection& conn, const std::vector<std::string>& seeds,
                                           const PlannedTraversal& traversal, float floor) {
  auto walked = Walker(conn, traversal, floor).run(seeds);
  if (!walked) return walked;
  // The census runs its own statements, so it is taken only after a walk that succeeded; if it
  // fails, the finished walk is discarded too.
  auto facts = traversal_facts(conn, traversal, *walked);
  if (!facts) return unexpected(std::move(facts).error());
  walked->facts = std::move(*facts);
  return walked;
}

}  // namespace ostrel::graph_query
