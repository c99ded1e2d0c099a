/*
 * Builds the report in two stages. ReachBase gathers what does not depend on the exposures: the
 * call graph with its tests marked, the index of declined call sites and the edge totals.
 * TestReachReport::load then streams the exposure rows, ties each to a symbol where it can, takes
 * a verdict from a walk starting there, adds it to the totals and only then applies the verdict
 * filter. A failed read comes back as an error, while a single unreadable row is counted and
 * passed over.
 */
#include "security/test_reach.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "security/mitigation_index.h"
#include "security/security_index.h"
#include "store/declined.h"
#include "util/text.h"

namespace ostrel::security {

namespace {

// The LEFT JOIN keeps exposures with no node id or with one that matches no node; their level is
// null and they end as not anchored. load reads the columns by index, so their order here must not
// change alone.
constexpr std::string_view kExposures =
    "SELECT a.node_id, a.file_path, a.line, a.annotation_json, a.severity, a.cwe_refs, a.is_shielded, n.level FROM "
    "annotations a LEFT JOIN graph_nodes n ON n.id = a.node_id WHERE a.verb = 'exposes' ORDER BY a.file_path, a.line";

struct FilterWord {
  std::string_view word;
  std::vector<Reach> keeps;
};

// The words must be lower case, since with_verdict compares them with lowered input. Some are
// groups: "unknown" keeps both unknown states, and "actionable" adds the unreached one.
const std::vector<FilterWord>& filter_words() {
  using R = Reach;
  static const std::vector<FilterWord> words = {
      {"unreached", {R::UnreachedByTests}},
      {"unreached_by_tests", {R::UnreachedByTests}},
      {"unknown", {R::UnknownTestNamesIt, R::UnknownUnresolvedEdges}},
      {"unknown_test_names_it", {R::UnknownTestNamesIt}},
      {"unknown_unresolved_edges", {R::UnknownUnresolvedEdges}},
      {"not_anchored", {R::NotAnchoredToSymbol}},
      {"not_anchored_to_symbol", {R::NotAnchoredToSymbol}},
      {"reached", {R::ReachedByTest}},
      {"reached_by_test", {R::ReachedByTest}},
      {"actionable", {R::UnreachedByTests, R::UnknownTestNamesIt, R::UnknownUnresolvedEdges}},
  };
  return words;
}

// Gives none for a missing key, a value that is not a string or JSON that is not an object, so an
// odd annotation loses its text but is still reported.
std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

double rounded_share(uint64_t part, uint64_t total) {
  if (total == 0) return 0;
  // Scaling by 1000 before rounding keeps three decimals: 2 of 3 gives round(666.67) / 1000 =
  // 0.667. The zero total returns earlier because 0 / 0 would be NaN.
  return std::round(static_cast<double>(part) / static_cast<double>(total) * 1000.0) / 1000.0;
}

// Every distinct file of the nodes classified, the tests kept.
TestFileMap classify_files(const ReachGraph& graph, uint64_t& files_in_graph) {
  const std::vector<std::string_view> files = graph.node_files();
  files_in_graph = files.size();
  TestFileMap tests;
  for (std::string_view file : files) {
    if (auto verdict = classify_test_file(file)) tests.emplace(std::string(file), *verdict);
  }
  return tests;
}

// Declined sites have no resolved edge, so the total is the sum of both: 75 edges and 25 declined
// sites give 100 calls and a share of 0.25.
EdgeFacts edge_facts(const ReachGraph& graph, const UnresolvedIndex::Built& declined) {
  EdgeFacts facts;
  facts.resolved_calls_edges = graph.edge_count();
  facts.unresolved_calls_edges = declined.sites;
  facts.calls_edges = graph.edge_count() + declined.sites;
  facts.unresolved_share = rounded_share(declined.sites, facts.calls_edges);
  facts.unresolved_calls_from_test_files = declined.test_sites;
  facts.calls_from_test_files = declined.test_sites + graph.calls_from_test_files();
  return facts;
}

// Verdicts compare by their order in the Reach enum, so moving an enumerator reorders the report.
// Severity goes by rank and not by text, which puts "medium" before "low"; file and line settle
// the rest.
bool report_order(const ExposureReach& a, const ExposureReach& b) {
  if (a.verdict != b.verdict) return a.verdict < b.verdict;
  const uint32_t ra = severity_rank(a.severity), rb = severity_rank(b.severity);
  if (ra != rb) return ra < rb;
  if (a.file != b.file) return a.file < b.file;
  return a.line < b.line;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Expected<ReachOptions, std::string> ReachOptions::with_verdict(const std::optional<std::string>& word) const {
  if (!word || text::is_blank(*word)) return *this;
  const std::string lowered = text::ascii_lower(text::trim(*word));
  for (const auto& known : filter_words()) {
    if (known.word != lowered) continue;
    // Works on a copy, so the receiver is unchanged. The word's verdicts replace those already
    // set, while the depth and file list options carry over.
    ReachOptions narrowed = *this;
    narrowed.verdicts = known.keeps;
    return narrowed;
  }
  return unexpected("unknown verdict filter '" + lowered +
                    "'. Valid: unreached, unknown, unknown_test_names_it, unknown_unresolved_edges, not_anchored, "
                    "reached, actionable (= unreached + both unknown states, i.e. every exposure no test "
                    "demonstrably reaches).");
}

uint32_t severity_rank(const std::optional<std::string>& severity) {
  if (!severity) return 4;
  const std::string s = text::ascii_lower(text::trim(*severity));
  if (s == "critical" || s == "p0") return 0;
  if (s == "high" || s == "p1") return 1;
  if (s == "medium" || s == "p2") return 2;
  if (s == "low" || s == "p3") return 3;
  return 4;
}

Json to_json(const ExposureReach& e) {
  Json path = Json::array();
  for (const auto& step : e.reach.path) path.push_back(to_json(step));
  Json doubts = Json::array();
  for (const auto& doubt : e.reach.unresolved_doubt) doubts.push_back(to_json(doubt));
  // Stays null when no bound stopped the walk. Otherwise the limit belongs to the bound that did:
  // the node cap for MaxNodes, else the depth stored with the exposure.
  Json cut = nullptr;
  if (e.reach.cut != WalkCut::None) {
    cut = Json{{"bound", to_text(e.reach.cut)},
               {"limit", e.reach.cut == WalkCut::MaxNodes ? kMaxWalkedNodes : size_t{e.max_depth}}};
  }
  return Json{{"verdict", to_text(e.verdict)},
              {"symbol", optional_text(e.symbol)},
              {"address", optional_text(e.address)},
              {"file", e.file},
              {"line", e.line},
              {"threat", e.threat},
              {"severity", optional_text(e.severity)},
              {"cwe", e.cwe},
              {"description", optional_text(e.description)},
              {"mitigated", e.mitigated},
              {"depth", e.reach.depth ? Json(*e.reach.depth) : Json(nullptr)},
              {"path", std::move(path)},
              {"reaching_test_files", e.reach.reaching_test_files},
              {"reverse_closure_size", e.reach.reverse_closure_size},
              {"unresolved_doubt_count", e.reach.unresolved_doubt_count},
              {"unresolved_doubt", std::move(doubts)},
              {"walk_cut", std::move(cut)}};
}

Json to_json(const EdgeFacts& f) {
  return Json{{"calls_edges", f.calls_edges},
              {"resolved_calls_edges", f.resolved_calls_edges},
              {"unresolved_calls_edges", f.unresolved_calls_edges},
              {"unresolved_share", f.unresolved_share},
              {"calls_from_test_files", f.calls_from_test_files},
              {"unresolved_calls_from_test_files", f.unresolved_calls_from_test_files}};
}

Result<std::shared_ptr<const ReachBase>> ReachBase::of(sqlite::Connection& conn) {
  // The order matters: the graph moves into the base first, the declined index is built against
  // that stored graph, the tests are classified from its files and marked on it, and the edge
  // facts read both. A failed load returns before the base is handed over, so a partly filled one
  // is not kept.
  return conn.derived<ReachBase>([&]() -> Result<std::shared_ptr<const ReachBase>> {
    auto base = std::make_shared<ReachBase>();
    auto graph = ReachGraph::load(conn);
    if (!graph) return unexpected(std::move(graph).error());
    base->graph = std::move(*graph);
    auto sites = declined::load_all(conn);
    if (!sites) return unexpected(SecurityError::reading("the declined call sites", std::move(sites).error()));
    base->declined = UnresolvedIndex::build(*sites, base->graph);
    base->tests = classify_files(base->graph, base->files_in_graph);
    base->graph.mark_tests(base->tests);
    base->edges = edge_facts(base->graph, base->declined);
    return std::shared_ptr<const ReachBase>(std::move(base));
  });
}

Result<TestReachReport> TestReachReport::load(sqlite::Connection& conn, const ReachOptions& options) {
  TestReachReport report;
  // Clamped rather than refused: 0 becomes 1, and a value above kMaxReachDepth becomes that
  // maximum. The report shows the clamped value.
  report.max_depth = std::clamp<uint32_t>(options.max_depth, 1, kMaxReachDepth);
  auto kept = ReachBase::of(conn);
  if (!kept) return unexpected(std::move(kept).error());
  const ReachBase& base = **kept;
  const ReachGraph* graph = &base.graph;
  auto mitigations = MitigationIndex::kept(conn);
  if (!mitigations) return unexpected(std::move(mitigations).error());

  report.classification = TestClassification::of(base.tests, base.files_in_graph, options.include_test_files);
  report.edges = base.edges;
  report.test_files_indexed = !base.tests.empty();
  ReachWalker walker(*graph, base.declined.index);
  // Exposures on one symbol share its walk: the facts depend on nothing else.
  std::unordered_map<uint32_t, ReachFacts> walked_symbols;

  auto stmt = conn.prepare(kExposures);
  if (!stmt) return unexpected(SecurityError::reading("the exposures", std::move(stmt).error()));
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    ExposureReach e;
    std::optional<std::string> node_id, cwe_refs;
    std::string annotation_json;
    int32_t shielded = 0;
    std::optional<int64_t> level;
    std::optional<sqlite::Error> bad;
    using sqlite::read_column;
    // Reading stops at the first bad column. Such a row counts in skipped_rows and not in
    // total_exposures.
    if (!(read_column(row, 0, node_id, bad) && read_column(row, 1, e.file, bad) && read_column(row, 2, e.line, bad) &&
          read_column(row, 3, annotation_json, bad) && read_column(row, 4, e.severity, bad) &&
          read_column(row, 5, cwe_refs, bad) && read_column(row, 6, shielded, bad) &&
          read_column(row, 7, level, bad))) {
      ++report.skipped_rows;
      return;
    }
    const Json annotation = json::parse_or_discarded(annotation_json);
    e.threat = string_member(annotation, "threat").value_or("");
    e.description = string_member(annotation, "description");
    if (cwe_refs) e.cwe = split_refs(*cwe_refs);
    // Either source is enough: the row's own shielded flag, or a mitigation covering this node,
    // file and threat. The threat must therefore be read before this call.
    e.mitigated = shielded == 1 || (*mitigations)->covers(node_id, e.file, e.threat);
    e.max_depth = report.max_depth;
    // Anchoring needs a node id, a joined node at level 3 and a number in the loaded graph. If one
    // is lacking, the exposure keeps its default NotAnchoredToSymbol verdict and zero facts.
    const auto number = node_id && level == 3 ? graph->number_of(*node_id) : std::nullopt;
    if (const ReachNode* node = number ? graph->node(*number) : nullptr) {
      ++report.symbol_anchored;
      // try_emplace tells whether the symbol is new, so the walk runs for its first exposure only.
      // The node number is enough as a key because the depth is the same for the whole report. The
      // facts are copied out, since later exposures read them again.
      auto [facts, added] = walked_symbols.try_emplace(*number);
      if (added) facts->second = walker.assess(*number, report.max_depth);
      e.reach = facts->second;
      e.verdict = e.reach.verdict;
      e.address = std::string(node->id);
      e.symbol = std::string(node->name);
    }
    // Totals are taken before the filter below: with 10 exposures of which 3 are unreached, the
    // filter "unreached" still gives total_exposures 10, and returned 3.
    ++report.total_exposures;
    ++report.by_verdict[std::string(to_text(e.verdict))];
    // Relies on a reached verdict carrying a depth. The keys are text, so the map puts "10" before
    // "2".
    if (e.verdict == Reach::ReachedByTest) ++report.reached_by_depth[std::to_string(*e.reach.depth)];
    if (e.verdict == Reach::UnreachedByTests && !e.mitigated) ++report.unmitigated_and_unreached;
    // Counted per exposure: two exposures on one symbol whose shared walk was cut add 2.
    if (e.reach.cut != WalkCut::None) ++report.walks_cut[std::string(to_text(e.reach.cut))];
    const auto& keep = options.verdicts;
    if (!keep.empty() && std::find(keep.begin(), keep.end(), e.verdict) == keep.end()) return;
    report.exposures.push_back(std::move(e));
  });
  if (!walked) return unexpected(SecurityError::reading("the exposures", walked.error()));
  // Stable, so exposures equal in verdict, severity rank, file and line keep the order in which
  // the statement gave them.
  std::stable_sort(report.exposures.begin(), report.exposures.end(), report_order);
  report.returned = report.exposures.size();
  return report;
}

Json to_json(const TestReachReport& r) {
  Json exposures = Json::array();
  for (const auto& e : r.exposures) exposures.push_back(to_json(e));
  return Json{{"max_depth", r.max_depth},
              {"test_files_indexed", r.test_files_indexed},
              {"edges", to_json(r.edges)},
              {"classification", to_json(r.classification)},
              {"total_exposures", r.total_exposures},
              {"symbol_anchored", r.symbol_anchored},
              {"returned", r.returned},
              {"by_verdict", r.by_verdict},
              {"reached_by_depth", r.reached_by_depth},
              {"unmitigated_and_unreached", r.unmitigated_and_unreached},
              {"walks_cut", r.walks_cut},
              {"skipped_rows", r.skipped_rows},
              {"exposures", std::move(exposures)}};
}

}  // namespace ostrel::security
