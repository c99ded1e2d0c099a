/*
 * Takes a census of claim annotations with three read-only queries over one connection: anchor
 * level, agreement value, then conflicting anchors. A shared helper runs each query and feeds its
 * rows to a callback that fills the same census. The anchor query goes first, and if it cannot be
 * prepared the other two are skipped.
 */
#include "store/wardline_anchor.h"

namespace ostrel::wardline_anchor {

namespace {

constexpr size_t kMaxExamples = 8;

// Claims about code: annotations whose verb is not a vocabulary verb (asset,
// threat, control, actor declare things rather than claim them).
constexpr std::string_view kAnchorsSql =
    "SELECT a.file_path, a.line, n.level FROM annotations a          LEFT JOIN graph_nodes n ON n.id = a.node_id"
    "          WHERE a.verb NOT IN ('asset', 'threat', 'control', 'actor')          ORDER BY a.file_path, a.line";

// Grouping by the coalesced value puts NULL and a literal 'unrecorded' in one row, so no key comes
// back twice.
constexpr std::string_view kAgreementSql =
    "SELECT COALESCE(a.anchor_agreement, 'unrecorded'), COUNT(*) FROM annotations a "
    "WHERE a.verb NOT IN ('asset', 'threat', 'control', 'actor') GROUP BY 1 ORDER BY 1";

// The LIMIT here caps the conflict examples; kMaxExamples does not reach this query.
constexpr std::string_view kConflictsSql =
    "SELECT a.file_path, a.line, COALESCE(a.producer_node_id, '(none)'), "
    "COALESCE(a.structural_node_id, '(none)') FROM annotations a "
    "WHERE a.verb NOT IN ('asset', 'threat', 'control', 'actor') AND a.anchor_agreement = 'conflict' "
    "ORDER BY a.file_path, a.line LIMIT 8";

std::string place(const std::string& path, int64_t line) { return path + ":" + std::to_string(line); }

}  // namespace

AnchorCensus anchoring_census(sqlite::Connection& conn) {
  AnchorCensus census;
  // False when the statement could not be prepared. A table or column the
  // graph lacks reads as empty; any other failure is kept in read_error.
  auto run = [&](std::string_view sql, auto&& on_row) {
    auto stmt = conn.prepare(sql);
    if (!stmt) {
      if (!sqlite::is_missing_schema(stmt.error()) && !census.read_error) census.read_error = stmt.error();
      return false;
    }
    // A walk that breaks off midway keeps the rows already counted and still returns true, so the
    // later queries run.
    if (auto walked = stmt->each_row(on_row); !walked && !census.read_error) census.read_error = walked.error();
    return true;
  };

  const bool prepared = run(kAnchorsSql, [&](const sqlite::Statement& row) {
    auto path = row.get<std::string>(0);
    auto line = row.get<int64_t>(1);
    auto level = row.get<std::optional<int64_t>>(2);
    // This drops a row whose columns fail to read. A NULL level from the LEFT JOIN passes as an
    // empty optional, equals neither 3 nor 2, and counts as unanchored.
    if (!path || !line || !level) return;
    if (*level == 3) {
      ++census.on_symbol;
      return;
    }
    ++(*level == 2 ? census.on_file : census.unanchored);
    // File-anchored claims are listed too; a ninth is counted but not listed.
    if (census.unanchored_examples.size() < kMaxExamples) census.unanchored_examples.push_back(place(*path, *line));
  });
  if (!prepared) return census;

  run(kAgreementSql, [&](const sqlite::Statement& row) {
    auto verdict = row.get<std::string>(0);
    auto count = row.get<int64_t>(1);
    // A negative count would wrap to a huge unsigned value, so it becomes 0.
    if (verdict && count) census.agreement[*verdict] = *count < 0 ? 0 : static_cast<uint64_t>(*count);
  });

  run(kConflictsSql, [&](const sqlite::Statement& row) {
    auto path = row.get<std::string>(0);
    auto line = row.get<int64_t>(1);
    auto producer = row.get<std::string>(2);
    auto structural = row.get<std::string>(3);
    if (!path || !line || !producer || !structural) return;
    census.conflict_examples.push_back(place(*path, *line) + " producer=" + *producer + " structural=" + *structural);
  });
  return census;
}

}  // namespace ostrel::wardline_anchor
