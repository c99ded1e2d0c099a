// The job behind `ostrel_security_review`.
#include "queries/capability_queries.h"
#include "queries/security_tools.h"
#include "security/mitigation_index.h"

namespace ostrel::queries {

namespace {

// read_row picks these columns by position, 0 to 6, so a change to the list or its order has to be
// made there too.
constexpr std::string_view kExposures =
    "SELECT file_path, line, annotation_json, severity, cwe_refs, is_shielded, node_id FROM annotations "
    "WHERE verb = 'exposes'";
// The path itself, or a path under it: in byte order those are the paths
// from "<dir>/" up to, not including, "<dir>0" ('0' follows '/').
constexpr std::string_view kInScope = " AND (file_path = ?1 OR (file_path >= ?2 AND file_path < ?3))";
// The leading space matters: the pieces are joined with nothing between them. Review::add appends
// rows as they arrive, so this order is also the order of the answer's list.
constexpr std::string_view kOrder = " ORDER BY file_path, line";

// The statement and its parameters for a scope: the whole project when the
// scope is absent or nothing is left of it once trailing "/" are dropped.
std::pair<std::string, std::vector<std::string>> scoped_statement(const std::optional<std::string>& file) {
  // An absent scope becomes an empty view, so it shares the whole-project branch with "" and "/".
  std::string_view dir = file ? std::string_view(*file) : std::string_view();
  while (dir.ends_with('/')) dir.remove_suffix(1);
  if (dir.empty()) return {std::string(kExposures) + std::string(kOrder), {}};
  const std::string key(dir);
  // For "app/" the parameters are "app", "app/" and "app0": "app/x.py" falls in the range, while
  // "apps/y.py" sorts after "app0" and "app-old/z.py" before "app/". The path is bound, not
  // spliced into the SQL, so a quote in it cannot change the statement.
  return {std::string(kExposures) + std::string(kInScope) + std::string(kOrder), {key, key + "/", key + "0"}};
}

struct ExposureRow {
  std::string file;
  int64_t line = 0;
  std::string annotation_json;
  std::optional<std::string> severity;
  std::optional<std::string> cwe_refs;
  std::optional<int64_t> is_shielded;  // NULL reads as not shielded
  std::optional<std::string> node_id;
};

// Stops at the first column that fails, which leaves `out` partly filled; the caller must drop it
// on false.
bool read_row(const sqlite::Statement& row, ExposureRow& out) {
  std::optional<sqlite::Error> bad;
  return sqlite::read_column(row, 0, out.file, bad) && sqlite::read_column(row, 1, out.line, bad) &&
         sqlite::read_column(row, 2, out.annotation_json, bad) && sqlite::read_column(row, 3, out.severity, bad) &&
         sqlite::read_column(row, 4, out.cwe_refs, bad) && sqlite::read_column(row, 5, out.is_shielded, bad) &&
         sqlite::read_column(row, 6, out.node_id, bad);
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The severity column wins, and the annotation's own "severity" is used only when the column is
// NULL. CWE references come from the column alone.
Json entry_json(const ExposureRow& row, const Json& annotation, const std::string& threat, bool mitigated) {
  const auto severity = row.severity ? row.severity : detail::string_member(annotation, "severity");
  return Json{{"file", row.file},
              {"line", row.line},
              {"asset", text_or_null(detail::string_member(annotation, "asset"))},
              {"threat", threat},
              {"severity", text_or_null(severity)},
              {"cwe", detail::cwe_list(row.cwe_refs)},
              {"description", text_or_null(detail::string_member(annotation, "description"))},
              {"mitigated", mitigated}};
}

// The answer as the rows are read.
struct Review {
  // Borrowed: the index held by query_security_review has to outlive this object.
  const security::MitigationIndex& mitigations;
  bool only_unmitigated = false;
  Json exposures = Json::array();
  uint64_t total = 0;
  uint64_t unmitigated = 0;
  uint64_t skipped_rows = 0;

  void add(const sqlite::Statement& stmt) {
    ExposureRow row;
    // An unreadable row counts in skipped_rows only, so total leaves it out.
    if (!read_row(stmt, row)) {
      ++skipped_rows;
      return;
    }
    const Json annotation = json::parse_or_discarded(row.annotation_json);
    // An annotation without a string "threat" is still counted and listed, with "" as its threat.
    const std::string threat = detail::string_member(annotation, "threat").value_or("");
    // Only the value 1 means shielded. The index is asked just for rows that are not, by node,
    // file and threat.
    const bool mitigated = row.is_shielded.value_or(0) == 1 || mitigations.covers(row.node_id, row.file, threat);
    if (!mitigated) ++unmitigated;
    ++total;
    // The filter comes after the counting, so it shortens the list but not the totals: three
    // readable rows with one covered give total 3, unmitigated 2 and two entries.
    if (only_unmitigated && mitigated) return;
    exposures.push_back(entry_json(row, annotation, threat, mitigated));
  }
};

}  // namespace

Expected<Json, QueryError> query_security_review(const Ostrel& graph, const std::optional<std::string>& file,
                                                 bool only_unmitigated) {
  // Held until the answer is built, because the mitigation index and the exposure rows are both
  // read through its connection.
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto mitigations = security::MitigationIndex::kept(guard->conn());
  if (!mitigations) return unexpected(QueryError::failed(mitigations.error()));

  Review review{.mitigations = **mitigations, .only_unmitigated = only_unmitigated};
  const auto [sql, params] = scoped_statement(file);
  auto read = detail::each_row(guard->conn(), sql, "the exposures", params,
                               [&review](const sqlite::Statement& row) { review.add(row); });
  // A failure partway through drops the entries gathered so far instead of returning a shortened
  // list.
  if (!read) return unexpected(std::move(read).error());
  return Json{{"exposures", std::move(review.exposures)},
              {"scope", file ? Json(*file) : Json("project")},
              {"total_exposures", review.total},
              {"unmitigated", review.unmitigated},
              {"skipped_rows", review.skipped_rows}};
}

}  // namespace ostrel::queries
