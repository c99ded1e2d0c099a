/*
 * Builds the answer to whether one symbol reaches another through calls, and how far a negative
 * answer can be believed. Names are resolved to nodes first, the shortest-chain walk runs next,
 * and only then is each node on the chain described under a read guard. The described steps are
 * folded into a security summary, while the walk's result and the completeness of the calls edges
 * decide the verdict and its note. The to_json functions turn the finished report into the
 * published keys.
 */
#include "queries/call_chain_report.h"

#include "queries/capability_queries.h"

namespace ostrel::queries {

namespace {

// None of these notes ends with a full stop, because chain_verdict may append a further sentence
// that begins with one.
constexpr std::string_view kFoundNote = "shortest path through resolved calls edges";
constexpr std::string_view kNoPathNote =
    "no path, on a graph in which every recorded calls edge resolved — the one case where this is a claim about "
    "the code";
constexpr std::string_view kUnresolvedNote =
    "no path through the calls edges the indexer placed — and it could not place all of them, so a real path may "
    "run through a dropped call site. This is not a claim that the two are unconnected";
// The same sentence also closes kUnresolvedNote as literal text, so a change of wording has to be
// made in both.
constexpr std::string_view kNotAClaim = ". This is not a claim that the two are unconnected";

// The walk's options: only the depth matters to the chain walk.
QueryOptions chain_options(uint64_t max_depth) {
  return {.limit = 1000, .max_depth = max_depth, .min_confidence = 0.5f, .transitive = true};
}

// The sentence of a miss on a graph whose every calls edge resolved but
// whose census of declined call sites is not empty, or cannot be vouched for.
std::string declined_note(const DeclinedCalls& declined) {
  // A total of 3 gives "it declined to draw 3 call sites it saw". A total of 0 gets here only when
  // the census itself is in doubt, so the text then says that the graph cannot tell.
  std::string why = declined.total > 0
                        ? "it declined to draw " + std::to_string(declined.total) + " call sites it saw"
                        : "this graph cannot say whether it declined to draw call sites it saw (see edges.declined)";
  return "no path through the calls edges the indexer placed — " + why +
         ", so a real path may run through one of them" + std::string(kNotAClaim);
}

// Whether the census says, readably, that no call site was declined.
bool nothing_declined(const EdgeResolution& edges) {
  // A zero total is not enough by itself: the census must also be marked as recorded and carry no
  // note. This is the condition that separates the strong "no_path" from the weaker verdict.
  return edges.declined && edges.declined->recorded && edges.declined->total == 0 && !edges.declined->note;
}

// Keeps two cases apart: a failed read ends the whole report with an error, while a node that is
// merely not found still yields a step, so the chain keeps its length and hop numbers.
Expected<ChainStep, QueryError> chain_step(sqlite::Connection& conn, const security::SecurityIndex& index,
                                           const std::string& id, uint64_t hop) {
  auto found = node_file(conn, id);
  if (!found) return unexpected(QueryError::failed("a chain step's node", found.error()));
  ChainStep step{id, id, "", 0, hop, {}};
  if (*found) {
    step.name = std::move((*found)->name);
    step.file = std::move((*found)->file);
    step.line = (*found)->line;
  }
  // Has to follow the block above, since the security lookup uses the file as well as the id.
  step.security = index.column(id, step.file);
  return step;
}

}  // namespace

std::string_view to_text(ChainVerdict verdict) {
  switch (verdict) {
    case ChainVerdict::PathFound: return "path_found";
    case ChainVerdict::NoPathThroughResolvedEdges: return "no_path_through_resolved_edges";
    case ChainVerdict::NoPath: return "no_path";
  }
  // Reached only by a value outside the enum. The switch has no default, which lets compilers warn
  // when a new verdict is added without its text.
  return "";
}

Json to_json(const ChainStep& step) {
  return Json{{"address", step.address},
              {"name", step.name},
              {"file", step.file},
              {"line", step.line},
              {"hop", step.hop},
              {"security", security::to_json(step.security)}};
}

// Some totals count steps and others count exposures. Two steps holding 2 and 1 exposures, of
// which 2 and 0 are open, give steps_with_exposures 2 and open_exposures_on_path 2.
PathSecurity PathSecurity::of(const std::vector<ChainStep>& steps) {
  PathSecurity out;
  for (const auto& step : steps) {
    const security::SecurityColumn& column = step.security;
    if (column.at_trust_boundary) {
      out.crosses_declared_boundary = true;
      out.boundary_at.push_back(step.address);
    }
    if (!column.exposures.empty()) ++out.steps_with_exposures;
    out.open_exposures_on_path += column.open_exposures;
    out.confirmed_on_path += column.confirmed.size();
    if (column.silent) {
      ++out.steps_model_is_silent_about;
      // Overwritten at each silent step, so the count covers all of them but the reason kept is
      // that of the step nearest the target.
      out.silence = column.silence;
    }
  }
  return out;
}

Json to_json(const PathSecurity& security) {
  Json out = {{"crosses_declared_boundary", security.crosses_declared_boundary},
              {"steps_with_exposures", security.steps_with_exposures},
              {"open_exposures_on_path", security.open_exposures_on_path},
              {"confirmed_on_path", security.confirmed_on_path},
              {"steps_model_is_silent_about", security.steps_model_is_silent_about}};
  if (!security.boundary_at.empty()) out["boundary_at"] = security.boundary_at;
  if (security.silence) out["silence"] = security::to_text(*security.silence);
  return out;
}

Json to_json(const CallChainReport& report) {
  // Starts as an array so that a report without a chain still writes `path` as an empty list.
  Json path = Json::array();
  for (const auto& step : report.path) path.push_back(to_json(step));
  Json cut = nullptr;
  if (report.walk_cut) cut = Json{{"bound", "max_depth"}, {"limit", report.walk_cut->limit}};
  return Json{{"from", resolved_json(report.from)},
              {"to", resolved_json(report.to)},
              {"verdict", to_text(report.verdict)},
              {"note", report.note},
              {"found", report.found},
              {"hops", report.hops},
              {"max_depth", report.max_depth},
              {"walk_cut", std::move(cut)},
              {"model", to_json(report.model)},
              {"edges", to_json(report.edges)},
              {"parse", to_json(report.parse)},
              {"path", std::move(path)},
              {"path_security", to_json(report.path_security)}};
}

std::pair<ChainVerdict, std::string> chain_verdict(bool found, const EdgeResolution& edges,
                                                   const std::optional<WalkCut>& cut) {
  // A chain that was found is proof enough, so neither the unresolved edges nor the depth bound is
  // looked at.
  if (found) return {ChainVerdict::PathFound, std::string(kFoundNote)};
  std::pair<ChainVerdict, std::string> out{ChainVerdict::NoPathThroughResolvedEdges, std::string(kUnresolvedNote)};
  // The census of declined sites is consulted only when no edge is unresolved; a single unresolved
  // edge already settles the weaker verdict and its note.
  if (edges.unresolved == 0) {
    out = nothing_declined(edges) ? std::pair{ChainVerdict::NoPath, std::string(kNoPathNote)}
                                  : std::pair{ChainVerdict::NoPathThroughResolvedEdges, declined_note(*edges.declined)};
  }
  // The depth bound alters the note and never the verdict. With a limit of 6, even a "no_path"
  // answer goes out with the added sentence that only chains of at most 6 hops were searched, so
  // the two must be read together.
  if (cut) {
    out.second += ". Only chains of at most " + std::to_string(cut->limit) +
                  " hops were searched: calls past that bound were not followed, so a longer chain may exist";
  }
  return out;
}

Expected<CallChainReport, QueryError> call_chain(const Ostrel& graph, NodeRow from, NodeRow to, uint64_t max_depth) {
  // Must finish before the guard below is taken, because the walk locks the graph's read side
  // itself. It also needs both ids before the rows are moved into the report.
  auto chain = CallGraphQueries(graph).call_chain(from.id, to.id, chain_options(max_depth));
  if (!chain) return unexpected(std::move(chain).error());

  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  // The connection is borrowed from the guard, which therefore has to live until the last read,
  // the parse coverage at the end.
  sqlite::Connection& conn = guard->conn();
  auto index = security::SecurityIndex::load(conn);
  if (!index) return unexpected(QueryError::failed(std::move(index).error()));
  auto edges = edge_resolution(conn, {"calls"});
  if (!edges) return unexpected(QueryError::failed("the calls edges", edges.error()));

  // Filled by position, so the order must match the members of CallChainReport. NoPath and the
  // empty note are only placeholders until the verdict is worked out below. From here on `from`,
  // `to` and the edges belong to the report.
  CallChainReport report{std::move(from), std::move(to), ChainVerdict::NoPath, "", chain->found, chain->hops,
                         max_depth, chain->cut, ModelCoverage::of(*index), std::move(*edges), {}, {}, {}};
  for (size_t hop = 0; hop < chain->path.size(); ++hop) {
    auto step = chain_step(conn, *index, chain->path[hop], hop);
    if (!step) return unexpected(std::move(step).error());
    report.path.push_back(std::move(*step));
  }
  // Runs after the loop because it folds the completed steps; with no chain it gets an empty list
  // and every count stays 0.
  report.path_security = PathSecurity::of(report.path);
  // Reads the edges and the cut from the report, since the local edges have been moved from.
  std::tie(report.verdict, report.note) = chain_verdict(report.found, report.edges, report.walk_cut);
  report.parse = ParseCoverage::of(conn);
  return report;
}

Expected<CallChainReport, QueryError> query_call_chain(const Ostrel& graph, std::string_view from,
                                                       std::string_view to, uint64_t max_depth) {
  // The target is looked up only once the start is resolved, so when both names are bad the caller
  // hears about `from` first.
  auto start = resolve_symbol(graph, from);
  if (!start) return unexpected(std::move(start).error());
  auto target = resolve_symbol(graph, to);
  if (!target) return unexpected(std::move(target).error());
  return call_chain(graph, std::move(*start), std::move(*target), max_depth);
}

}  // namespace ostrel::queries
