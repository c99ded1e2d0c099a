#include "queries/dead_code.h"

#include <algorithm>

#include "queries/entry_points.h"
#include "store/declined.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::queries {

namespace {

constexpr std::string_view kUnresolvedPrefix = "unresolved:";

// The scan statement: the node columns the candidate needs, then whether its
// metadata mentions derive or macro (ASCII case ignored, as LIKE does; NULL
// when it has none), in file then line order.
std::string scan_sql() {
  return "SELECT n.id, n.name, n.qualified_name, n.node_type, n.visibility, n.file_path, n.line_start, n.line_end, "
         "(n.metadata_json LIKE '%derive%' OR n.metadata_json LIKE '%macro%'), "
         "CASE WHEN instr(n.metadata_json, '\"value_use\"') > 0 THEN n.metadata_json END "
         "FROM graph_nodes n WHERE n.level = 3 "
         "AND NOT EXISTS ( SELECT 1 FROM graph_edges e WHERE e.to_id = n.id AND e.edge_type IN (" +
         join_texts(quote_sql_texts(kReferenceEdgeTypes), ", ") +
         ") ) ORDER BY n.file_path, n.line_start, n.id";
}

// The unresolved reference edges' targets, without their prefix. The range
// on to_id reads the targets' index instead of the whole edge table.
std::string unresolved_sql() {
  return "SELECT substr(e.to_id, " + std::to_string(kUnresolvedPrefix.size() + 1) +
         ") FROM graph_edges e WHERE e.to_id >= 'unresolved:' AND e.to_id < 'unresolved;' AND e.edge_type IN (" +
         join_texts(quote_sql_texts(kReferenceEdgeTypes), ", ") + ")";
}

bool is_name_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' ||
         c == '$';
}

NodeType candidate_type(std::string_view stored) {
  for (NodeType t : {NodeType::Struct, NodeType::Enum, NodeType::Trait, NodeType::Method, NodeType::Const,
                     NodeType::Static}) {
    if (to_text(t) == stored) return t;
  }
  return NodeType::Function;
}

bool matches_any(std::string_view lower, std::initializer_list<std::string_view> fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [&](std::string_view f) { return lower.find(f) != std::string_view::npos; });
}

// One row of the scan, as read.
struct ScanRow {
  std::string id, name, node_type, visibility;
  std::optional<std::string> qualified_name, file_path;
  std::optional<uint32_t> line_start, line_end;
  std::optional<bool> derive_or_macro;
  std::optional<std::string> value_use;  // "<line>:<column>" of its file's first use of it as a value
};

// The node's "value_use" when its metadata holds one (as text).
std::optional<std::string> value_use_of(const sqlite::Statement& stmt) {
  auto metadata = stmt.get<std::optional<std::string>>(9);
  if (!metadata || !*metadata) return std::nullopt;
  const Json parsed = json::parse_or_discarded(**metadata);
  if (!parsed.is_object()) return std::nullopt;
  const auto use = parsed.find("value_use");
  if (use == parsed.end() || !use->is_string()) return std::nullopt;
  return use->get<std::string>();
}

sqlite::Result<ScanRow> read_scan_row(const sqlite::Statement& stmt) {
  ScanRow row;
  std::optional<sqlite::Error> bad;
  using sqlite::read_column;
  if (!(read_column(stmt, 0, row.id, bad) && read_column(stmt, 1, row.name, bad) &&
        read_column(stmt, 2, row.qualified_name, bad) && read_column(stmt, 3, row.node_type, bad) &&
        read_column(stmt, 4, row.visibility, bad) && read_column(stmt, 5, row.file_path, bad) &&
        read_column(stmt, 6, row.line_start, bad) && read_column(stmt, 7, row.line_end, bad))) {
    return unexpected(std::move(*bad));
  }
  // The probe reads as "no" whatever goes wrong with it.
  auto probe = stmt.get<std::optional<bool>>(8);
  if (probe) row.derive_or_macro = *probe;
  row.value_use = value_use_of(stmt);
  return row;
}

DeadCodeCandidate make_candidate(ScanRow row, UsageScore score) {
  DeadCodeCandidate c;
  c.reason = row.node_type + " '" + row.name + "' (" + row.visibility + ") has no detected callers";
  if (!score.notes.empty()) c.reason += ". Note: " + join_texts(score.notes, "; ");
  c.node_type = candidate_type(row.node_type);
  c.visibility = symbol_visibility(row.visibility);
  c.id = std::move(row.id);
  c.name = std::move(row.name);
  c.qualified_name = std::move(row.qualified_name);
  c.file_path = row.file_path.value_or("");
  c.line_start = row.line_start.value_or(0);
  c.might_be_used_via = std::move(score.notes);
  c.confidence = score.confidence;
  return c;
}

}  // namespace

bool is_entry_point_name(std::string_view name, std::string_view node_type) {
  const std::string lower = text::to_lower(name);
  for (std::string_view pattern : kEntryPointPatterns) {
    if (lower == pattern) return true;
    if (lower.size() > pattern.size() && lower.starts_with(pattern) && lower[pattern.size()] == '_') return true;
  }
  if (node_type != "impl" && node_type != "method") return false;
  return std::find(kTraitMethodNames.begin(), kTraitMethodNames.end(), lower) != kTraitMethodNames.end();
}

bool is_test_code_name(std::string_view name, std::optional<std::string_view> file_path) {
  const std::string lower = text::to_lower(name);
  for (std::string_view fragment : kTestPatterns) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  if (!file_path) return false;
  const std::string path = text::to_lower(*file_path);
  return matches_any(path, {"/tests/", "/test/"}) || path.ends_with("_test.rs") || path.ends_with(".test.ts");
}

std::vector<std::string> quote_sql_texts(std::span<const std::string_view> texts) {
  std::vector<std::string> quoted;
  quoted.reserve(texts.size());
  for (std::string_view t : texts) quoted.push_back("'" + std::string(t) + "'");
  return quoted;
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

std::string_view callee_name(std::string_view target) {
  size_t end = target.size();
  while (end > 0 && !is_name_byte(target[end - 1])) --end;
  size_t start = end;
  while (start > 0 && is_name_byte(target[start - 1])) --start;
  return target.substr(start, end - start);
}

sqlite::Result<UnplacedReferences> UnplacedReferences::load(sqlite::Connection& conn) {
  UnplacedReferences unplaced;
  const auto add = [&](std::string_view target) {
    ++unplaced.sites;
    const std::string_view name = callee_name(target);
    if (name.empty()) return;
    auto found = unplaced.by_name.find(name);
    if (found == unplaced.by_name.end()) found = unplaced.by_name.emplace(std::string(name), 0).first;
    ++found->second;
  };
  auto stmt = conn.prepare(unresolved_sql());
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto target = row.get<std::string>(0);
    if (target) add(*target);
    else if (!bad) bad = std::move(target).error();
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  auto declined = declined::load_all(conn);
  if (!declined) return unexpected(std::move(declined).error());
  for (const auto& [from, target] : *declined) add(target);
  return unplaced;
}

uint64_t UnplacedReferences::count(std::string_view name) const {
  const auto found = by_name.find(name);
  return found == by_name.end() ? 0 : found->second;
}

UsageScore analyze_potential_usage(std::string_view name, std::string_view stored_visibility, bool derive_or_macro,
                                   uint64_t unplaced) {
  const std::string lower = text::to_lower(name);
  UsageScore score;
  const auto step = [&](bool matched, float delta, std::string note) {
    if (!matched) return;
    score.confidence += delta;
    score.notes.push_back(std::move(note));
  };
  step(stored_visibility == "public", -0.3f, "Public API - may be used by external crates");
  step(matches_any(lower, {"handler", "callback"}), -0.2f, "Handler pattern - may be invoked dynamically");
  step(derive_or_macro, -0.2f, "Has derive/macro - generated code may use it");
  step(lower.starts_with("ffi_") || matches_any(lower, {"extern"}), -0.4f,
       "FFI pattern - may be called from foreign code");
  step(matches_any(lower, {"serialize", "deserialize", "serde"}), -0.3f, "Serialization - used by serde at runtime");
  step(unplaced > 0, -0.3f,
       "Unplaced reference - " + std::to_string(unplaced) + " reference(s) naming '" + std::string(name) +
           "' could not be placed on a node, and may reach it");
  score.confidence = std::max(score.confidence, 0.1f);
  return score;
}

void lower_for_value_use(UsageScore& score, std::string_view name, std::string_view where) {
  score.confidence = std::min(score.confidence, kValueUseConfidence);
  const size_t colon = where.find(':');
  score.notes.push_back("Used as a value - '" + std::string(name) + "' is passed or stored as a value in its own file" +
                        " (line " + std::string(where.substr(0, colon)) + "), and may be called through it");
}

Expected<std::vector<DeadCodeCandidate>, QueryError> unreferenced_symbols_on(sqlite::Connection& conn,
                                                                            const QueryOptions& options) {
  const auto db_error = [](sqlite::Error e) { return QueryError::database(std::move(e)); };
  auto unplaced = UnplacedReferences::load(conn);
  if (!unplaced) return unexpected(db_error(unplaced.error()));
  auto stmt = conn.prepare(scan_sql());
  if (!stmt) return unexpected(db_error(stmt.error()));

  std::vector<DeadCodeCandidate> found;
  while (!options.limit || found.size() < *options.limit) {
    auto more = stmt->step();
    if (!more) return unexpected(db_error(more.error()));
    if (!*more) break;
    auto row = read_scan_row(*stmt);
    if (!row) return unexpected(db_error(row.error()));
    if (is_entry_point_name(row->name, row->node_type)) continue;
    if (is_language_entry_point(row->name, row->node_type, row->file_path)) continue;
    if (is_test_code_name(row->name, row->file_path)) continue;
    UsageScore score = analyze_potential_usage(row->name, row->visibility, row->derive_or_macro.value_or(false),
                                               unplaced->count(row->name));
    if (row->value_use) lower_for_value_use(score, row->name, *row->value_use);
    if (options.min_confidence > score.confidence) continue;
    found.push_back(make_candidate(std::move(*row), std::move(score)));
  }
  return found;
}

Expected<std::vector<DeadCodeCandidate>, QueryError> DeadCodeDetection::unreferenced_symbols(
    const QueryOptions& options) const {
  auto guard = graph_.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  return unreferenced_symbols_on(guard->conn(), options);
}

}  // namespace ostrel::queries
