#include "queries/dead_code_report.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>

#include "queries/capability_queries.h"
#include "queries/dead_code.h"
#include "queries/entry_points.h"
#include "util/text.h"

namespace ostrel::queries {

namespace {

constexpr std::string_view kSurfacedReason =
    "' has no inbound reference edge and the threat model declares something about it";

// The reference kinds as an IN list, joined without blanks.
std::string reference_in_list() { return join_texts(quote_sql_texts(kReferenceEdgeTypes), ","); }

std::string total_sql() {
  return "SELECT COUNT(*) FROM graph_nodes n WHERE n.level = 3 AND NOT EXISTS ( SELECT 1 FROM graph_edges e WHERE "
         "e.to_id = n.id AND e.edge_type IN (" + reference_in_list() + "))";
}

std::string surfaced_sql() {
  return "SELECT DISTINCT n.id, n.name, n.qualified_name, n.node_type, n.visibility, COALESCE(n.file_path, ''), "
         "COALESCE(n.line_start, 0) FROM graph_nodes n JOIN annotations a ON a.node_id = n.id WHERE n.level = 3 AND "
         "a.verb IN ('exposes', 'confirmed', 'mitigates', 'audit') AND NOT EXISTS ( SELECT 1 FROM graph_edges e "
         "WHERE e.to_id = n.id AND e.edge_type IN (" + reference_in_list() + ")) ORDER BY n.file_path, n.line_start";
}

bool any_on_symbol(const security::DeclaredOnSymbol& on) {
  return on.exposures > 0 || on.confirmed > 0 || on.controls > 0 || on.audits > 0;
}

// The filter of a verdict text: none for no text or a blank one, the first
// three for "contradiction", else the one verdict it names.
Expected<std::vector<DeadCodeVerdict>, QueryError> verdict_filter(const std::optional<std::string>& verdict) {
  if (!verdict) return std::vector<DeadCodeVerdict>{};
  const std::string_view trimmed = text::trim(*verdict);
  if (trimmed.empty()) return std::vector<DeadCodeVerdict>{};
  if (text::iequals_ascii(trimmed, "contradiction")) {
    return std::vector<DeadCodeVerdict>{DeadCodeVerdict::UnreferencedDeclaredExposure,
                                        DeadCodeVerdict::UnreferencedDeclaredControl,
                                        DeadCodeVerdict::UnreferencedFlaggedForAudit};
  }
  const auto one = parse_dead_code_verdict(trimmed);
  if (!one) {
    return unexpected(QueryError::invalid_parameters("verdict '" + std::string(trimmed) +
                                                     "' is not one of: " + std::string(kVerdictChoices)));
  }
  return std::vector<DeadCodeVerdict>{*one};
}

// A detector row with its verdict; its column is left empty, as on surfaced rows.
DeadCodeRow detector_row(const security::SecurityIndex& index, DeadCodeCandidate candidate) {
  DeadCodeRow row;
  row.verdict = verdict_of(index.column(candidate.id, candidate.file_path));
  row.kind = std::string(to_text(candidate.node_type));
  row.visibility = std::string(to_text(candidate.visibility));
  row.confidence = rounded_confidence(candidate.confidence);
  row.address = std::move(candidate.id);
  row.name = std::move(candidate.name);
  row.qualified_name = std::move(candidate.qualified_name);
  row.file = std::move(candidate.file_path);
  row.line = candidate.line_start;
  row.might_be_used_via = std::move(candidate.might_be_used_via);
  row.reason = std::move(candidate.reason);
  return row;
}

// Which rule most likely kept a surfaced symbol out of the detection, judged
// on its name (and, for its language's entry points, its kind and file).
std::string surfaced_despite(const DeadCodeRow& row) {
  const std::string_view name = row.name;
  if (is_anonymous_function_name(name)) return "anonymous function (a value by construction, never a candidate)";
  if (is_entry_point_name(name, "")) return "queries::dead_code entry-point name heuristic";
  if (is_language_entry_point(name, row.kind, row.file)) {
    return "queries::dead_code language entry point (called by the runtime, test runner or protocol, not by a call "
           "site)";
  }
  if (is_test_code_name(name, std::nullopt)) {
    return "queries::dead_code test-name heuristic (substring match on the symbol name)";
  }
  return "the confidence floor, or no heuristic \u2014 this row was not in the detector's output";
}

sqlite::Result<DeadCodeRow> read_surfaced(const sqlite::Statement& stmt) {
  DeadCodeRow row;
  std::optional<std::string> visibility;
  int64_t line = 0;
  std::optional<sqlite::Error> bad;
  using sqlite::read_column;
  if (!(read_column(stmt, 0, row.address, bad) && read_column(stmt, 1, row.name, bad) &&
        read_column(stmt, 2, row.qualified_name, bad) && read_column(stmt, 3, row.kind, bad) &&
        read_column(stmt, 4, visibility, bad) && read_column(stmt, 5, row.file, bad) &&
        read_column(stmt, 6, line, bad))) {
    return unexpected(std::move(*bad));
  }
  row.visibility = visibility.value_or("");
  row.line = static_cast<uint32_t>(line);  // its low 32 bits
  return row;
}

// Every annotated unreferenced symbol on which the model declares
// something, with its verdict; the column itself is left empty (it is
// taken from the index again for the rows an answer shows).
Expected<std::vector<DeadCodeRow>, QueryError> annotated_unreferenced(sqlite::Connection& conn,
                                                                     const security::SecurityIndex& index) {
  std::vector<DeadCodeRow> rows;
  const auto keep = [&](const sqlite::Statement& stmt) -> sqlite::Result<void> {
    auto row = read_surfaced(stmt);
    if (!row) return unexpected(std::move(row).error());
    const security::SecurityColumn column = index.column(row->address, row->file);
    if (!any_on_symbol(column.on_symbol)) return {};
    row->verdict = verdict_of(column);
    row->reason = "'" + row->name + std::string(kSurfacedReason);
    row->surfaced_despite = surfaced_despite(*row);
    rows.push_back(std::move(*row));
    return {};
  };
  // A graph without the annotation table surfaces nothing.
  auto read = read_rows(conn, surfaced_sql(), "the annotated unreferenced symbols", keep);
  if (!read) return unexpected(QueryError::failed(std::move(read).error()));
  return rows;
}

Expected<uint64_t, QueryError> unreferenced_total(sqlite::Connection& conn) {
  auto total = conn.query_int64(total_sql());
  if (!total) return unexpected(QueryError::failed("the unreferenced symbol count", total.error()));
  return static_cast<uint64_t>(std::max<int64_t>(*total, 0));
}

// One row of the kept ranking. A detector row passes a request's floor when
// its score does; a surfaced row is shown unless the detector row of the
// same symbol passes (then that one stands for it).
struct RankedRow {
  DeadCodeRow row;  // its column empty
  bool surfaced = false;
  std::optional<float> score;  // the detector's unrounded confidence of the symbol, if it scored it
};

// Whether a request with the floor `min_confidence` keeps the row: the
// detection drops a score below the floor, compared in single precision.
bool shown_at(const RankedRow& ranked, float min_confidence) {
  const bool scored_in = ranked.score && !(min_confidence > *ranked.score);
  return ranked.surfaced ? !scored_in : scored_in;
}

// What a dead-code answer reads from the graph whatever the request asks:
// every detector row (at no floor) and every surfaced row, ranked once, and
// the counts beside them. Kept with a read-only connection.
struct DeadCodeBase {
  std::shared_ptr<const security::SecurityIndex> index;
  EdgeResolution edges;
  uint64_t unreferenced_total = 0;
  std::vector<RankedRow> ranked;  // in rank order
};

// The ranking of every row: detector rows in scan order, then surfaced
// rows, stably sorted. A request's rows are a subsequence of it, which the
// same stable sort of that subsequence alone gives.
std::vector<RankedRow> rank_all(const security::SecurityIndex& index, std::vector<DeadCodeCandidate> candidates,
                                std::vector<DeadCodeRow> surfaced) {
  std::map<std::string, float, std::less<>> scores;
  std::vector<RankedRow> ranked;
  ranked.reserve(candidates.size() + surfaced.size());
  for (auto& candidate : candidates) {
    scores.emplace(candidate.id, candidate.confidence);
    const float score = candidate.confidence;
    ranked.push_back({detector_row(index, std::move(candidate)), false, score});
  }
  for (auto& row : surfaced) {
    const auto scored = scores.find(row.address);
    ranked.push_back({std::move(row), true, scored == scores.end() ? std::nullopt : std::optional(scored->second)});
  }
  // Positions are sorted, then each row moved once: a row is large to move.
  std::vector<size_t> order(ranked.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ranks_before(ranked[a].row, ranked[b].row); });
  std::vector<RankedRow> sorted;
  sorted.reserve(ranked.size());
  for (const size_t i : order) sorted.push_back(std::move(ranked[i]));
  return sorted;
}

Expected<std::shared_ptr<const DeadCodeBase>, QueryError> make_base(sqlite::Connection& conn) {
  const QueryOptions every{.max_depth = 10, .min_confidence = 0.0f, .transitive = true};
  auto candidates = unreferenced_symbols_on(conn, every);
  if (!candidates) return unexpected(std::move(candidates).error());
  auto index = security::SecurityIndex::kept(conn);
  if (!index) return unexpected(QueryError::failed(std::move(index).error()));
  auto base = std::make_shared<DeadCodeBase>();
  base->index = std::move(*index);
  const std::vector<std::string> kinds(kReferenceEdgeTypes.begin(), kReferenceEdgeTypes.end());
  auto edges = edge_resolution(conn, kinds);
  if (!edges) return unexpected(QueryError::failed("the reference edges", edges.error()));
  base->edges = std::move(*edges);
  auto total = unreferenced_total(conn);
  if (!total) return unexpected(std::move(total).error());
  base->unreferenced_total = *total;
  auto surfaced = annotated_unreferenced(conn, *base->index);
  if (!surfaced) return unexpected(std::move(surfaced).error());
  base->ranked = rank_all(*base->index, std::move(*candidates), std::move(*surfaced));
  return std::shared_ptr<const DeadCodeBase>(std::move(base));
}

// Counts, filter and limit over the rows the request's floor keeps, each
// shown row with its column.
void count_and_cut(DeadCodeReport& report, const DeadCodeBase& base, const std::vector<DeadCodeVerdict>& filter,
                   uint64_t limit, float min_confidence) {
  uint64_t detected = 0;
  std::map<DeadCodeVerdict, uint64_t> by_verdict;
  for (const RankedRow& ranked : base.ranked) {
    if (!shown_at(ranked, min_confidence)) continue;
    if (!ranked.surfaced) ++detected;
    const DeadCodeRow& row = ranked.row;
    ++by_verdict[row.verdict];
    if (row.verdict != DeadCodeVerdict::UnreferencedModelSilent) ++report.contradictions;
    if (report.candidates.size() >= limit) continue;
    if (!filter.empty() && std::find(filter.begin(), filter.end(), row.verdict) == filter.end()) continue;
    report.candidates.push_back(row);
    report.candidates.back().security = base.index->column(row.address, row.file);
  }
  for (const auto& [verdict, count] : by_verdict) report.by_verdict[std::string(to_text(verdict))] = count;
  report.reported = report.candidates.size();
  const uint64_t total = base.unreferenced_total;
  report.suppressed_by_heuristics = total > detected ? total - detected : 0;
}

Json texts_json(std::span<const std::string_view> texts) {
  Json out = Json::array();
  for (std::string_view t : texts) out.push_back(t);
  return out;
}

}  // namespace

std::string_view to_text(DeadCodeVerdict verdict) {
  switch (verdict) {
    case DeadCodeVerdict::UnreferencedDeclaredExposure:
      return "unreferenced_declared_exposure";
    case DeadCodeVerdict::UnreferencedDeclaredControl:
      return "unreferenced_declared_control";
    case DeadCodeVerdict::UnreferencedFlaggedForAudit:
      return "unreferenced_flagged_for_audit";
    case DeadCodeVerdict::UnreferencedModelSilent:
      break;
  }
  return "unreferenced_model_silent";
}

std::optional<DeadCodeVerdict> parse_dead_code_verdict(std::string_view text) {
  const std::string word = text::ascii_lower(text::trim(text));
  if (word.empty()) return std::nullopt;
  const std::pair<std::string_view, DeadCodeVerdict> aliases[] = {
      {"exposure", DeadCodeVerdict::UnreferencedDeclaredExposure},
      {"control", DeadCodeVerdict::UnreferencedDeclaredControl},
      {"audit", DeadCodeVerdict::UnreferencedFlaggedForAudit},
      {"silent", DeadCodeVerdict::UnreferencedModelSilent}};
  for (const auto& [alias, verdict] : aliases) {
    if (word == alias || word == to_text(verdict)) return verdict;
  }
  return std::nullopt;
}

DeadCodeVerdict verdict_of(const security::SecurityColumn& column) {
  const security::DeclaredOnSymbol& on = column.on_symbol;
  if (on.exposures > 0 || on.confirmed > 0) return DeadCodeVerdict::UnreferencedDeclaredExposure;
  if (on.controls > 0) return DeadCodeVerdict::UnreferencedDeclaredControl;
  if (on.audits > 0) return DeadCodeVerdict::UnreferencedFlaggedForAudit;
  return DeadCodeVerdict::UnreferencedModelSilent;
}

float rounded_confidence(float confidence) {
  const float hundredths = std::round(confidence * 100.0f);
  return hundredths / 100.0f;
}

bool ranks_before(const DeadCodeRow& a, const DeadCodeRow& b) {
  if (a.verdict != b.verdict) return a.verdict < b.verdict;
  const auto score = [](const DeadCodeRow& r) {
    return r.confidence && !std::isnan(*r.confidence) ? r.confidence : std::nullopt;
  };
  const std::optional<float> sa = score(a), sb = score(b);
  if (sa.has_value() != sb.has_value()) return sa.has_value();  // scored rows first
  if (sa && *sa != *sb) return *sa > *sb;
  if (a.file != b.file) return a.file < b.file;
  return a.line < b.line;
}

Json to_json(const DeadCodeHeuristics& heuristics) {
  return {{"entry_point_patterns", texts_json(kEntryPointPatterns)},
          {"language_entry_points", language_entry_points_json()},
          {"test_patterns", texts_json(kTestPatterns)},
          {"known_overmatch", kKnownOvermatch},
          {"framework_entry_annotations", texts_json(kFrameworkEntryMarks)},
          {"low_confidence_rules", kLowConfidenceRules},
          {"never_candidates", kNeverCandidates},
          {"reference_edge_types", texts_json(kReferenceEdgeTypes)},
          {"min_confidence", json::widen(heuristics.min_confidence)}};
}

Json to_json(const DeadCodeRow& row) {
  Json out = {{"address", row.address},
              {"name", row.name},
              {"kind", row.kind},
              {"visibility", row.visibility},
              {"file", row.file},
              {"line", row.line},
              {"confidence", row.confidence ? Json(json::widen(*row.confidence)) : Json(nullptr)},
              {"reason", row.reason},
              {"verdict", to_text(row.verdict)},
              {"security", security::to_json(row.security)}};
  if (row.qualified_name) out["qualified_name"] = *row.qualified_name;
  if (!row.might_be_used_via.empty()) out["might_be_used_via"] = row.might_be_used_via;
  if (row.surfaced_despite) out["surfaced_despite"] = *row.surfaced_despite;
  return out;
}

Json to_json(const DeadCodeReport& report) {
  Json rows = Json::array();
  for (const auto& row : report.candidates) rows.push_back(to_json(row));
  Json by_verdict = Json::object();
  for (const auto& [verdict, count] : report.by_verdict) by_verdict[verdict] = count;
  return {{"model", to_json(report.model)},
          {"edges", to_json(report.edges)},
          {"parse", to_json(report.parse)},
          {"unreferenced_symbols_total", report.unreferenced_symbols_total},
          {"suppressed_by_heuristics", report.suppressed_by_heuristics},
          {"reported", report.reported},
          {"contradictions", report.contradictions},
          {"by_verdict", std::move(by_verdict)},
          {"heuristics", to_json(report.heuristics)},
          {"candidates", std::move(rows)}};
}

Expected<DeadCodeReport, QueryError> dead_code(const Ostrel& graph, uint64_t limit,
                                               const std::optional<std::string>& verdict, float min_confidence) {
  auto filter = verdict_filter(verdict);
  if (!filter) return unexpected(std::move(filter).error());
  // The detection took the read side first and said a refusal as a database error: so still.
  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  sqlite::Connection& conn = guard->conn();
  auto base = conn.derived<DeadCodeBase>([&] { return make_base(conn); });
  if (!base) return unexpected(std::move(base).error());

  DeadCodeReport report;
  report.model = ModelCoverage::of(*(*base)->index);
  report.edges = (*base)->edges;
  report.unreferenced_symbols_total = (*base)->unreferenced_total;
  report.heuristics.min_confidence = min_confidence;
  count_and_cut(report, **base, *filter, limit, min_confidence);
  report.parse = ParseCoverage::of(conn);
  return report;
}

Expected<DeadCodeReport, QueryError> query_dead_code(const Ostrel& graph, uint64_t limit,
                                                     float min_confidence, const std::optional<std::string>& verdict) {
  return dead_code(graph, limit, verdict, min_confidence);
}

}  // namespace ostrel::queries
