/*
 * Rates how far a change to one symbol reaches and what declared security context it touches. The
 * target node is read first, then its callers are walked and folded into lists, a greatest depth
 * and a breakdown, and then the annotations are queried. Caller count, depth and visibility give a
 * score and a base level, which the annotations can raise but not lower. The recommendations come
 * last because they read the finished level, score, depth and direct callers.
 */
#include "queries/impact.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "security/mitigation_index.h"
#include "util/json.h"
#include "util/text.h"
#include "wardline/records.h"

namespace ostrel::queries {

namespace {

// The columns are read by position in read_target, so a change of order here must be made there
// too.
constexpr std::string_view kNodeSql =
    "SELECT COALESCE(qualified_name, name), file_path, visibility FROM graph_nodes WHERE id = ?1";
// Ordered so that, of several classifications, the same one is named every time.
// ?2 is the verb ingestion writes for a data-handling entry.
constexpr std::string_view kClassificationSql =
    "SELECT a.data_classification FROM annotations a WHERE a.verb = ?2 AND a.data_classification IS NOT "
    "NULL AND (a.node_id = ?1 OR a.node_id = (SELECT 'file:' || n.file_path FROM graph_nodes n WHERE n.id = ?1)) "
    "ORDER BY a.file_path, a.line, a.data_classification LIMIT 1";
// Takes only annotations on the node itself, whereas the classification query above also accepts
// those on the node's file.
constexpr std::string_view kExposuresSql =
    "SELECT a.annotation_json, a.file_path, a.is_shielded FROM annotations a WHERE a.verb = 'exposes' AND "
    "a.node_id = ?1";

QueryError read_failed(std::string_view what, sqlite::Error error) {
  return QueryError::database(ReadError::reading(std::string(what), std::move(error)));
}

// "SELECT COUNT(*) ... IN (?,?,...)" with one parameter per id.
std::string boundary_sql(size_t ids) {
  // Three ids give `IN (?,?,?)`. Plain `?` parameters are numbered from 1 in order of appearance,
  // which the binding loop relies on.
  std::string sql = "SELECT COUNT(*) FROM annotations WHERE verb = 'boundary' AND node_id IN (";
  for (size_t i = 0; i < ids; ++i) sql += i == 0 ? "?" : ",?";
  return sql + ")";
}

// The "threat" of an exposure's JSON when it is a string, else "".
std::string threat_of(const std::string& annotation_json) {
  // Text that does not parse or is not an object yields an empty threat instead of an error, so
  // the exposure is still checked against the mitigations.
  const Json parsed = json::parse_or_discarded(annotation_json);
  if (!parsed.is_object()) return {};
  const auto found = parsed.find("threat");
  return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The node's display name and visibility.
struct TargetNode {
  std::string symbol;
  std::optional<std::string> visibility;
};

// Whatever keeps the row from being read, be it a failed statement, an absent id or a column of
// another type, ends in the same SymbolNotFound carrying the id as given.
Expected<TargetNode, QueryError> read_target(sqlite::Connection& conn, std::string_view id) {
  const auto not_found = [&] {
    const std::string text(id);
    return QueryError{QueryError::SymbolNotFound{text, "Symbol not found: " + text, {}, std::nullopt}};
  };
  auto stmt = conn.prepare(kNodeSql);
  if (!stmt || !stmt->bind(1, id)) return unexpected(not_found());
  auto row = stmt->step();
  if (!row || !*row) return unexpected(not_found());
  TargetNode node;
  std::optional<std::string> file;
  std::optional<sqlite::Error> bad;
  if (!(sqlite::read_column(*stmt, 0, node.symbol, bad) && sqlite::read_column(*stmt, 1, file, bad) &&
        sqlite::read_column(*stmt, 2, node.visibility, bad))) {
    return unexpected(not_found());
  }
  return node;
}

// The boundary question covers the symbol and every caller the walk returned, since a change can
// cross a boundary anywhere along the chain. Classification and exposure are asked of the symbol
// alone. The first failed read ends the whole report, so a missing signal is not mistaken for an
// absent one.
Expected<ImpactSignals, QueryError> read_signals(sqlite::Connection& conn, std::string_view id,
                                                 const CallWalk& walk) {
  std::vector<std::string> ids{std::string(id)};
  for (const auto& step : walk.rows) ids.push_back(step.node.id);
  ImpactSignals signals;
  auto boundary = ImpactAnalysis::check_trust_boundary_crossing(conn, ids);
  if (!boundary) return unexpected(std::move(boundary).error());
  auto classification = ImpactAnalysis::check_data_sensitivity(conn, id);
  if (!classification) return unexpected(std::move(classification).error());
  auto exposed = ImpactAnalysis::check_unmitigated_exposures(conn, id);
  if (!exposed) return unexpected(std::move(exposed).error());
  // Initialised by position: the order must stay that of the struct's fields, boundary,
  // classification, exposure.
  return ImpactSignals{*boundary, std::move(*classification), *exposed};
}

// Lists, files, modules, depth and breakdown from the walk, in walk order.
void add_callers(ImpactReport& report, const CallWalk& walk) {
  // The sets only detect repeats; the report's vectors keep the order in which the walk first met
  // each file and module.
  std::set<std::string, std::less<>> files, modules;
  for (const auto& step : walk.rows) {
    if (step.depth == 1) report.direct_callers.push_back(ImpactAnalysis::caller_to_symbol_ref(step));
    if (step.depth >= 2) report.indirect_callers.push_back(ImpactAnalysis::caller_to_symbol_ref(step));
    const std::string_view file = step.node.file();
    if (!file.empty() && files.emplace(file).second) {
      report.affected_files.emplace_back(file);
      // Derived only for a file not seen before, because the same path gives the same key.
      // Different files can still share a module, so that set has its own check.
      auto key = module_key(file);
      if (key && modules.insert(*key).second) report.affected_modules.push_back(std::move(*key));
    }
    report.max_depth = std::max(report.max_depth, step.depth);
    // A caller without a qualified name is entered as an empty string, so the three breakdown
    // lists together still have one entry per row.
    const std::string name = step.node.qualified_name.value_or("");
    // A direct caller is breaking when its name holds a security word and needs review otherwise.
    // At two hops it needs review whatever its name, and from three hops on it is listed as safe.
    if (step.depth == 1) {
      (contains_security_word(name) ? report.breakdown.breaking : report.breakdown.needs_review).push_back(name);
    } else {
      (step.depth >= 3 ? report.breakdown.safe : report.breakdown.needs_review).push_back(name);
    }
  }
}

// Callers at any depth count one each, each hop of the greatest depth counts two, and an exported
// symbol adds five. Six callers reaching three hops on a public symbol score 6 + 6 + 5 = 17. A
// node without a visibility counts as not exported.
uint64_t reach_score(const CallWalk& walk, uint64_t max_depth, const std::optional<std::string>& visibility) {
  const bool exported = visibility == "public" || visibility == "publiccrate";
  return walk.rows.size() + 2 * max_depth + (exported ? 5 : 0);
}

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Critical comes from the reach score alone (the threat-model signals raise
// a rating to High at most): the text gives the score's parts.
std::string critical_text(const ImpactReport& report, uint64_t callers) {
  // Visibility is not in the report, so it is recovered from the score: 12 callers at depth 5 make
  // 22, and a score of 27 must hold the exported bonus. A new term in reach_score would make this
  // text claim a public symbol wrongly.
  const bool exported = report.reach_score > callers + 2 * report.max_depth;
  return "Critical by reach: " + plural(callers, "caller", "callers") + ", the deepest " +
         plural(report.max_depth, "hop", "hops") + " away" + (exported ? ", on a public symbol" : "") +
         " \u2014 a reach score of " + std::to_string(report.reach_score) +
         ", and 26 or more is Critical. Require a reviewer who owns the calling code.";
}

std::string level_text(const ImpactReport& report, uint64_t callers) {
  switch (report.risk_level) {
    case RiskLevel::Low:
      return "Low impact by reach and by declared security context.";
    case RiskLevel::Medium:
      return "Review the direct callers before changing behaviour.";
    case RiskLevel::High:
      return "High: raised either by reach or by a security-semantic signal \u2014 read `breakdown.breaking` and "
             "the Wardline lines below to see which.";
    // Leaves the switch for the text that needs the score's parts. With no default label,
    // compilers can warn when a new level is not handled.
    case RiskLevel::Critical:
      break;
  }
  return critical_text(report, callers);
}

// `files` counts distinct files and `callers` counts walk rows. Zero callers gets a caution
// instead of a verdict, because the walk's confidence floor can hide recorded edges.
std::string reach_text(uint64_t callers, uint64_t files) {
  if (callers == 0) {
    return "No caller passed this walk. Read `edges` before reading that as 'nothing calls this': the walk "
           "applies a confidence floor, and the indexer writes 0.3 on a large class of real edges, so a recorded "
           "caller can be excluded by the threshold. Most call edges do not resolve at all, either \u2014 verify "
           "with a text search before treating this as unreferenced.";
  }
  if (callers == 1) return "Reach: 1 caller. Confined.";
  // Zero and one caller have returned above, so the plural is right from here on.
  if (files == 1) return "Reach: " + std::to_string(callers) + " callers, all within 1 file.";
  return "Reach: " + std::to_string(callers) + " callers across " + std::to_string(files) + " files.";
}

}  // namespace

// Only the name is lowered, so the entries of kSecurityWords must be lower-case to match. A word
// counts anywhere in the name, also inside a longer word.
bool contains_security_word(std::string_view name) {
  const std::string lower = text::to_lower(name);
  return std::any_of(std::begin(kSecurityWords), std::end(kSecurityWords),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// The key is the component after the first `src` or `src-tauri`, else the first component.
// `src/queries/impact.cpp` gives `queries`, `lib/util.h` gives `lib`, and a file directly under
// `src` gives its own file name. A path that ends at `src` has no key.
std::optional<std::string> module_key(std::string_view path) {
  std::vector<std::string_view> pieces;
  // The last piece is pushed before the loop ends, so even an empty path leaves one piece and
  // front() below is valid.
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] != "src" && pieces[i] != "src-tauri") continue;
    if (i + 1 == pieces.size()) return std::nullopt;
    return std::string(pieces[i + 1]);
  }
  return std::string(pieces.front());
}

// The bands are 0 to 3, 4 to 10, 11 to 25, and 26 upwards. One direct caller of an unexported
// symbol scores 1 + 2 = 3 and stays Low; on a public symbol the same caller scores 8, which is
// Medium. critical_text states the bound of 26 in words, so change both together.
RiskLevel reach_level(uint64_t score) {
  if (score < 4) return RiskLevel::Low;
  if (score <= 10) return RiskLevel::Medium;
  if (score <= 25) return RiskLevel::High;
  return RiskLevel::Critical;
}

// std::max needs the RiskLevel enumerators to rise from Low to Critical. A boundary or an
// unmitigated exposure lifts the level to at least High, while a classification lifts only Low, to
// Medium. A symbol that is Low by reach with both a classification and an exposure therefore ends
// at High, and one already Critical stays so.
RiskLevel final_level(RiskLevel reach, const ImpactSignals& signals) {
  RiskLevel level = reach;
  if (signals.crosses_boundary) level = std::max(level, RiskLevel::High);
  if (level == RiskLevel::Low && signals.classification) level = RiskLevel::Medium;
  if (signals.unmitigated_exposure) level = std::max(level, RiskLevel::High);
  return level;
}

// Declared signals come first, then the level and reach lines, which are present in every report,
// then the lines that depend on size. The report must already hold its level, score, depth and
// direct callers.
std::vector<std::string> recommendations(const ImpactReport& report, uint64_t callers, uint64_t files,
                                         const ImpactSignals& signals) {
  std::vector<std::string> lines;
  if (signals.unmitigated_exposure) {
    lines.emplace_back(
        "\U0001F6A8 UNMITIGATED EXPOSURE: This symbol has declared security exposures without mitigations");
  }
  if (signals.classification) {
    lines.push_back("\U0001F512 DATA SENSITIVITY: This code handles " + *signals.classification +
                    " data \u2014 ensure compliance requirements are met");
  }
  if (signals.crosses_boundary) {
    lines.emplace_back(
        "\u26A0\uFE0F TRUST BOUNDARY: This change crosses a declared trust boundary \u2014 requires security review");
  }
  lines.push_back(level_text(report, callers));
  lines.push_back(reach_text(callers, files));
  const std::string n = std::to_string(callers), f = std::to_string(files);
  // Either threshold is enough: 5 callers spread over 5 files qualify, and so do 20 callers in one
  // file.
  if (files >= 5 || callers >= 20) {
    lines.push_back("Wide-reaching (" + n + " callers over " + f +
                    " files): consider splitting the change, and make sure regression tests cover the call chains, "
                    "not just the symbol.");
  }
  if (report.max_depth >= 4) {
    lines.push_back("Deepest caller is " + std::to_string(report.max_depth) + " hops away; verify transitive effects.");
  }
  // Counts depth-1 callers only, since those are the call sites that would have to change
  // together.
  if (report.direct_callers.size() >= 11) {
    lines.push_back(std::to_string(report.direct_callers.size()) +
                    " direct callers \u2014 a deprecation pattern will be cheaper than one atomic change.");
  }
  return lines;
}

// The reference describes the caller, not the symbol being changed: both name fields and the
// resolved id are the caller's own. Without a qualified name the name fields are empty, and the
// resolved id still identifies the node.
SymbolRef ImpactAnalysis::caller_to_symbol_ref(const CallStep& caller) {
  const std::string name = caller.node.qualified_name.value_or("");
  SymbolRef ref;
  ref.id = "ref:" + caller.node.id;
  ref.source_file = std::string(caller.node.file());
  ref.source_line = caller.line;
  ref.target_name = name;
  ref.qualified_target = name;
  ref.resolved_target_id = caller.node.id;
  return ref;
}

// The ids are asked in chunks because SQLite limits the parameters of one statement. With a chunk
// of 500, 1200 ids take statements of 500, 500 and 200 parameters. The first chunk with a boundary
// annotation settles the answer and the rest are not queried. An empty id list gives false.
Expected<bool, QueryError> ImpactAnalysis::check_trust_boundary_crossing(sqlite::Connection& conn,
                                                                        const std::vector<std::string>& ids,
                                                                        size_t chunk) {
  // A chunk of zero would never advance `start`, and the loop would not end.
  assert(chunk > 0);
  for (size_t start = 0; start < ids.size(); start += chunk) {
    const size_t n = std::min(chunk, ids.size() - start);
    auto stmt = conn.prepare(boundary_sql(n));
    if (!stmt) {
      // A graph whose schema lacks the annotations declares no boundary, so this is an answer of
      // false; other prepare errors are reported.
      if (sqlite::is_missing_schema(stmt.error())) return false;
      return unexpected(read_failed("the boundary annotations", stmt.error()));
    }
    for (size_t i = 0; i < n; ++i) {
      // SQLite numbers parameters from 1, while the ids are indexed from `start`.
      if (auto bound = stmt->bind(static_cast<int>(i + 1), ids[start + i]); !bound) {
        return unexpected(read_failed("the boundary annotations", bound.error()));
      }
    }
    auto row = stmt->step();
    if (!row) return unexpected(read_failed("the boundary annotations", row.error()));
    auto count = *row ? stmt->get<int64_t>(0) : sqlite::Result<int64_t>(0);
    if (!count) return unexpected(read_failed("the boundary annotations", count.error()));
    if (*count >= 1) return true;
  }
  return false;
}

// Returns the first classification in the query's fixed order, or an empty optional when none is
// declared or the schema lacks the annotations. Both are successes; only a failed read is an
// error. The query is limited to one row, so a single step is enough.
Expected<std::optional<std::string>, QueryError> ImpactAnalysis::check_data_sensitivity(sqlite::Connection& conn,
                                                                                       std::string_view node_id) {
  auto stmt = conn.prepare(kClassificationSql);
  if (!stmt) {
    if (sqlite::is_missing_schema(stmt.error())) return std::optional<std::string>();
    return unexpected(read_failed("the handled data classifications", stmt.error()));
  }
  if (auto bound = stmt->bind(1, node_id); !bound) {
    return unexpected(read_failed("the handled data classifications", bound.error()));
  }
  if (auto bound = stmt->bind(2, wardline::kDataHandlingVerb); !bound) {
    return unexpected(read_failed("the handled data classifications", bound.error()));
  }
  auto row = stmt->step();
  if (!row) return unexpected(read_failed("the handled data classifications", row.error()));
  if (!*row) return std::optional<std::string>();
  auto classification = stmt->get<std::string>(0);
  if (!classification) return unexpected(read_failed("the handled data classifications", classification.error()));
  return std::optional<std::string>(std::move(*classification));
}

// True as soon as one exposure of the node is neither shielded nor covered by a mitigation, false
// when the rows run out. The mitigations are loaded before the exposures, so a failure there is an
// error even for a node that declares no exposure.
Expected<bool, QueryError> ImpactAnalysis::check_unmitigated_exposures(sqlite::Connection& conn,
                                                                      std::string_view node_id) {
  auto mitigations = security::MitigationIndex::kept(conn);
  if (!mitigations) return unexpected(QueryError::database(mitigations.error()));
  auto stmt = conn.prepare(kExposuresSql);
  if (!stmt) {
    if (sqlite::is_missing_schema(stmt.error())) return false;
    return unexpected(read_failed("the declared exposures", stmt.error()));
  }
  if (auto bound = stmt->bind(1, node_id); !bound) {
    return unexpected(read_failed("the declared exposures", bound.error()));
  }
  const std::optional<std::string> node{std::string(node_id)};
  while (true) {
    auto row = stmt->step();
    if (!row) return unexpected(read_failed("the declared exposures", row.error()));
    if (!*row) return false;
    std::string annotation_json, file;
    int32_t shielded = 0;
    std::optional<sqlite::Error> bad;
    if (!(sqlite::read_column(*stmt, 0, annotation_json, bad) && sqlite::read_column(*stmt, 1, file, bad) &&
          sqlite::read_column(*stmt, 2, shielded, bad))) {
      continue;  // a row of unexpected types declares nothing readable
    }
    // A shielded row needs no mitigation. For the others the index is asked with the node, the
    // annotation's file and the threat, so a mitigation of another threat need not settle this
    // one.
    if (shielded == 1) continue;
    if (!(*mitigations)->covers(node, file, threat_of(annotation_json))) return true;
  }
}

Expected<ImpactReport, QueryError> ImpactAnalysis::impact_of_change(std::string_view symbol_id,
                                                                    const QueryOptions& options) const {
  TargetNode target;
  {
    // This guard lives only in the inner block, so the read connection is given back before the
    // walk starts on the same graph handle. Widening the block would hold it across the walk.
    auto guard = graph_.read_conn_public();
    if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
    auto read = read_target(guard->conn(), symbol_id);
    if (!read) return unexpected(std::move(read).error());
    target = std::move(*read);
  }
  // The report shows of a caller its id, qualified name and file alone.
  auto walk = CallGraphQueries(graph_).callers_outline_of(symbol_id, options);
  // An unknown symbol has already returned above, so a walk without rows here means no callers
  // were found, not a wrong id.
  if (!walk) return unexpected(std::move(walk).error());

  ImpactReport report;
  report.target = std::string(symbol_id);
  report.symbol = std::move(target.symbol);
  // Carried over so that a reader can see when the walk was cut: the score and the lists cover
  // only the rows it returned.
  report.cut = walk->cut;
  // Must run before the score is taken, because it sets the max_depth that the score and the texts
  // use.
  add_callers(report, *walk);

  auto guard = graph_.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  auto signals = read_signals(guard->conn(), symbol_id, *walk);
  if (!signals) return unexpected(std::move(signals).error());

  // Counts callers at every depth. Two direct callers and one at two hops on a public symbol score
  // 3 + 4 + 5 = 12, which is High before any signal is considered.
  const uint64_t callers = walk->rows.size();
  report.reach_score = reach_score(*walk, report.max_depth, target.visibility);
  report.risk_level = final_level(reach_level(report.reach_score), *signals);
  report.recommendations = recommendations(report, callers, report.affected_files.size(), *signals);
  return report;
}

}  // namespace ostrel::queries
