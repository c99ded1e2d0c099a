/*
 * Turns a query into an answer by planning it, then passing one `Run` through a fixed chain of
 * steps that each read what earlier steps left there. Rows come from a graph walk when the plan
 * has a traversal and from a direct scan otherwise, then are judged against the security data,
 * sorted, cut to the limit and built. The optional security data is loaded before judging, and
 * only for the clauses that use it. A step that fails returns its error at once, and the partly
 * filled answer is dropped with the `Run`.
 */
#include "graph_query/run.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "graph_query/judge.h"
#include "graph_query/plan.h"
#include "graph_query/render.h"
#include "graph_query/select.h"
#include "graph_query/walk.h"
#include "security/acceptance_vocabulary.h"
#include "util/calendar.h"

namespace ostrel::graph_query {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down, so 1.9 ms counts as 1. The clock is steady, so a change of system time cannot make
// the difference negative before the unsigned cast.
uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Runs `phase`, adding its whole milliseconds to `slot`.
template <class F>
auto timed(uint64_t& slot, F&& phase) {
  const auto start = Clock::now();
  auto result = phase();
  slot = elapsed_ms(start);
  return result;
}

constexpr std::string_view kNoModelWarning =
    "this query uses a security clause and the graph carries no Wardline annotations at all — every row it could "
    "have matched is absent because the model was never ingested, not because the code declares nothing";

// Everything one call builds on its way to the answer.
struct Run {
  // Borrowed from the caller, so it must outlive the run.
  sqlite::Connection& conn;
  Plan plan;
  GraphAnswer answer;
  // Empty when the plan has no traversal; `materialise` and `visit_of` choose their path by this.
  std::optional<WalkResult> walked;
  std::vector<NodeRow> candidates;
  std::shared_ptr<const security::SecurityIndex> index;
  // Null unless the plan has an `accepted` clause. Judging and row building receive the raw
  // pointer, null included.
  std::unique_ptr<Acceptances> acceptances;
  std::unique_ptr<TestReach> test_reach;
  // The rows that passed judging. They are sorted and cut in place, then moved from by
  // `build_rows`.
  std::vector<Scored> scored;
};

using Step = Expected<void, GraphQueryError>;

// Needs a plan with a traversal, as it dereferences it unchecked. The reason for a cut seed list
// is recorded before the walk's own reasons, so truncation reads in the order it happened.
Step seed_and_walk(Run& r) {
  const auto& traversal = *r.plan.traversal;
  auto seeds = timed(r.answer.timings_ms.seed, [&] { return seed_ids(r.conn, r.plan.select); });
  if (!seeds) return unexpected(std::move(seeds).error());
  if (seeds->cut) r.answer.truncation.reasons.push_back(std::move(*seeds->cut));
  auto walked = timed(r.answer.timings_ms.traverse,
                      [&] { return walk(r.conn, seeds->ids, traversal, r.plan.min_confidence); });
  if (!walked) return unexpected(std::move(walked).error());
  for (auto& reason : walked->reasons) r.answer.truncation.reasons.push_back(std::move(reason));
  // The tier counts and facts are copied out first, because the walk result is moved into the run
  // two lines below.
  r.answer.confidence.edges_followed_by_tier = walked->tier_counts;
  r.answer.traversal = walked->facts;
  r.walked = std::move(*walked);
  return {};
}

Step materialise(Run& r) {
  const auto start = Clock::now();
  if (r.walked) {
    std::vector<std::string> ids;
    ids.reserve(r.walked->visits.size());
    for (const auto& [id, visit] : r.walked->visits) ids.push_back(id);
    // The walk is not given `plan.filter`, so reached nodes that fail it are dropped only here. A
    // node the filter rejects can therefore still lie on the path to one that is returned.
    auto rows = fetch_nodes_by_id(r.conn, std::move(ids), r.plan.filter);
    if (!rows) return unexpected(std::move(rows).error());
    r.candidates = std::move(*rows);
  } else {
    auto rows = untraversed_rows(r.conn, r.plan.select, r.plan.filter);
    if (!rows) return unexpected(std::move(rows).error());
    if (rows->cut) r.answer.truncation.reasons.push_back(std::move(*rows->cut));
    r.candidates = std::move(rows->rows);
  }
  r.answer.timings_ms.materialise = elapsed_ms(start);
  return {};
}

// Runs for plans without a security clause too, since `judge` dereferences the index for each
// candidate and the answer reports model coverage either way. A graph with no annotations gives a
// warning, not an error, and only when a security clause is set.
Step load_security_index(Run& r) {
  auto index = timed(r.answer.timings_ms.security_index, [&] { return security::SecurityIndex::kept(r.conn); });
  if (!index) return unexpected(GraphQueryError::database(std::move(index).error().cause));
  r.answer.model = queries::ModelCoverage::of(**index);
  if (uses_security_clause(r.plan.security) && (*index)->annotation_count() == 0)
    r.answer.warnings.emplace_back(kNoModelWarning);
  r.index = std::move(*index);
  return {};
}

// Call only when the plan has an `accepted` clause. An unreadable `as_of` is refused before the
// register is loaded; without one, today's UTC date is used. The expiry window defaults to 30
// days.
Step load_acceptances(Run& r) {
  const auto& filter = *r.plan.security.accepted;
  security::RegisterOptions options;
  if (filter.as_of) {
    auto date = calendar::parse_date(*filter.as_of);
    if (!date) return unexpected(GraphQueryError::invalid("as_of '" + *filter.as_of + "' is not a date"));
    options.as_of = *date;
  } else {
    options.as_of = calendar::today_utc();
  }
  options.expiring_within_days = filter.expiring_within_days.value_or(30);
  options.statuses = filter.status;
  options.attributions = filter.attribution;
  auto reg = timed(r.answer.timings_ms.acceptances,
                   [&] { return security::AcceptanceRegister::load(r.conn, options); });
  if (!reg) return unexpected(GraphQueryError::database(std::move(reg).error().cause));
  r.acceptances = std::make_unique<Acceptances>(Acceptances::of(std::move(*reg)));
  return {};
}

// Called only for an `untested` clause; otherwise `test_reach` stays null and the answer's scope
// omits the test reach section.
Step load_test_reach(Run& r) {
  const security::ReachOptions options{{}, 6, false};
  auto report = timed(r.answer.timings_ms.test_reach,
                      [&] { return security::TestReachReport::load(r.conn, options); });
  if (!report) return unexpected(GraphQueryError::database(std::move(report).error().cause));
  r.test_reach = std::make_unique<TestReach>(TestReach::of(std::move(*report)));
  return {};
}

Visit visit_of(const Run& r, const std::string& id) {
  if (!r.walked) return Visit{};
  const auto it = r.walked->visits.find(id);
  return it == r.walked->visits.end() ? Visit{} : it->second;
}

// Moves each kept node out of the candidates and into `scored`. It needs the index loaded, and the
// acceptances and test reach too when their clauses are set.
void judge(Run& r) {
  const auto start = Clock::now();
  const bool drop_seeds = r.plan.traversal && !r.plan.traversal->include_seed;
  for (NodeRow& node : r.candidates) {
    const Visit visit = visit_of(r, node.id);
    // Zero hops marks a seed. The test is tied to the traversal because in a plan without one the
    // selected nodes are themselves the result and must stay.
    if (drop_seeds && visit.hops == 0) continue;
    std::optional<std::string> symbol;
    // The index is asked by symbol id only from level 3 up. A level 2 node is looked up with no
    // symbol, by its file alone.
    if (node.level >= 3) symbol = node.id;
    security::SecurityColumn column = r.index->column(symbol, node.file());
    const Scoped scoped = Scoped::of(column, r.plan.security.anchor, node.level);
    if (!keeps(r.plan.security, column, scoped, node, r.acceptances.get(), r.test_reach.get())) continue;
    // Moving the column keeps its lists' buffers, which the scoped notes point into.
    r.scored.push_back(rank(std::move(node), std::move(column), scoped, visit));
  }
  // Kept nodes have been moved from, so the list is emptied rather than left with hollow entries.
  r.candidates.clear();
  r.answer.timings_ms.filter = elapsed_ms(start);
}

// The total is taken before the cut, and sorting comes first so that the limit keeps the leading
// rows. With 120 rows and a limit of 50, `matched` is 120, 50 rows remain and a reason is added;
// exactly 50 rows give no reason.
void cut_to_limit(Run& r) {
  r.answer.matched = r.scored.size();
  sort_rows(r.scored, r.plan.order);
  if (r.scored.size() <= r.plan.limit) return;
  r.answer.truncation.reasons.push_back(
      {TruncationBound::RowLimit, r.plan.limit, r.answer.matched,
       std::to_string(r.answer.matched) + " nodes satisfied every clause and " + std::to_string(r.plan.limit) +
           " were returned — raise `limit` (up to " + std::to_string(kMaxLimit) +
           ") or narrow the query. `matched` is the true total."});
  r.scored.resize(r.plan.limit);
}

// Must follow `cut_to_limit`, since the message speaks of returned rows. The count is stored even
// when the floor was not lowered and no warning is given.
void confidence_warnings(Run& r) {
  auto& facts = r.answer.confidence;
  facts.rows_resting_on_below_default_edges = static_cast<uint64_t>(std::count_if(
      r.scored.begin(), r.scored.end(),
      [](const Scored& s) { return s.visit.hops != 0 && s.visit.min_edge_confidence < kDefaultConfidenceFloor; }));
  if (!facts.lowered_below_default) return;
  r.answer.warnings.push_back("the confidence floor was lowered to " + plain_decimal(facts.floor) +
                              " from the default " + plain_decimal(facts.default_floor) + "; " +
                              std::to_string(facts.rows_resting_on_below_default_edges) +
                              " of the returned rows are reached only through an edge below that default and "
                              "carry `reach.below_default_floor: true`. Those are inferences, not facts.");
}

// Describes how the security clauses were applied, or nothing when none is set. The date and
// expiry window come from the loaded register, so defaults filled in by `load_acceptances` show up
// as well.
std::optional<SecurityScopeFacts> security_scope(const Run& r) {
  if (!uses_security_clause(r.plan.security)) return std::nullopt;
  SecurityScopeFacts scope;
  scope.clauses = render::security_clauses(r.plan.security);
  scope.anchor = std::string(json_name(r.plan.security.anchor));
  if (r.acceptances) {
    const auto& reg = r.acceptances->reg;
    scope.acceptances = AcceptanceScope{calendar::format_date(reg.as_of), reg.expiring_within_days, reg.total,
                                        reg.by_status, reg.by_attribution, reg.graph_records.attribution,
                                        reg.graph_records.expiry, r.acceptances->not_anchored_to_a_node,
                                        reg.returned};
  }
  if (r.test_reach) {
    const auto& report = r.test_reach->report;
    scope.test_reach = TestReachScope{report.max_depth, report.test_files_indexed,
                                      report.classification.test_files, report.total_exposures,
                                      report.edges.unresolved_share, report.by_verdict};
  }
  return scope;
}

void build_rows(Run& r) {
  // The paths are views taken from the scored nodes, so this has to finish before the loop below
  // moves those records away.
  if (!r.plan.filter.visibility.empty()) {
    std::vector<std::string_view> paths;
    for (const Scored& s : r.scored) paths.push_back(s.node.file());
    if (auto warning = visibility_warning(paths)) r.answer.warnings.push_back(std::move(*warning));
  }
  for (Scored& record : r.scored)
    r.answer.rows.push_back(build_row(r.plan, std::move(record), r.acceptances.get(), r.test_reach.get()));
  r.answer.security_scope = security_scope(r);
}

// The order matters: the walk fills what `materialise` reads, the loads supply `judge`, and the
// cut comes before the warnings and rows that describe only what is returned.
Step execute(Run& r) {
  auto facts = graph_facts(r.conn);
  if (!facts) return unexpected(std::move(facts).error());
  r.answer.graph = *facts;
  r.answer.confidence = ConfidenceFacts::for_floor(r.plan.min_confidence);
  if (r.plan.traversal) {
    if (auto walked = seed_and_walk(r); !walked) return walked;
  }
  if (auto read = materialise(r); !read) return read;
  if (auto loaded = load_security_index(r); !loaded) return loaded;
  if (r.plan.security.accepted) {
    if (auto loaded = load_acceptances(r); !loaded) return loaded;
  }
  if (r.plan.security.untested) {
    if (auto loaded = load_test_reach(r); !loaded) return loaded;
  }
  judge(r);
  cut_to_limit(r);
  confidence_warnings(r);
  build_rows(r);
  return {};
}

}  // namespace

// The anchor is left out because it only says how other clauses apply. Empty `severity` and
// `handles` lists count as unset, while an `accepted` filter counts by its presence, even with no
// field filled in.
bool uses_security_clause(const SecurityFilter& f) {
  return f.declares_exposure || f.exposure_open || f.declares_control || f.confirmed || f.flagged_for_audit ||
         f.at_trust_boundary || f.untested || f.control || f.threat || f.asset || f.cwe || !f.severity.empty() ||
         !f.handles.empty() || f.accepted;
}

// Warns when the paths span two or more known languages, or when Kotlin is the only one. Several
// files of one other language give nothing, and neither does an empty list.
std::optional<std::string> visibility_warning(const std::vector<std::string_view>& file_paths) {
  std::vector<std::string_view> names;
  for (const auto path : file_paths) {
    const std::string_view name = path_language(path);
    // An unrecognised file must not count as a second language and set off the warning.
    if (name != "unknown") names.push_back(name);
  }
  // `unique` removes only neighbouring repeats, so the sort is needed; it also makes the message
  // list the languages in a stable order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const bool kotlin = std::find(names.begin(), names.end(), "kotlin") != names.end();
  if (names.size() < 2 && !kotlin) return std::nullopt;
  std::string joined;
  for (const auto name : names) joined += (joined.empty() ? "" : ", ") + std::string(name);
  return "this query filters on `visibility` and its rows span " + joined +
         ". The stored value does not mean one thing across them: `private` is a lowercase identifier in Go, "
         "which is package-visible, and an explicit modifier in Java and C#, which is not — and the Kotlin "
         "walker records every symbol as `public`, so Kotlin cannot be filtered on this axis at all. Read the "
         "result as a per-language answer, not a single one.";
}

// Planning comes first, so a refused query never reaches the database.
Expected<GraphAnswer, GraphQueryError> run(sqlite::Connection& conn, const GraphQuery& query) {
  const auto start = Clock::now();
  auto planned = plan(query);
  if (!planned) return unexpected(std::move(planned).error());
  Run r{conn, std::move(*planned), {}, {}, {}, {}, {}, {}, {}};
  if (auto done = execute(r); !done) return unexpected(std::move(done).error());
  // Taken before the echo is rendered, so the total covers planning and execution but not the
  // echo.
  r.answer.timings_ms.total = elapsed_ms(start);
  r.answer.query = render::echo(r.plan);
  // A member of a local is not moved implicitly on return; without the explicit move the whole
  // answer would be copied.
  return std::move(r.answer);
}

}  // namespace ostrel::graph_query
