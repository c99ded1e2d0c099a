/*
 * Gathers what the graph database says about each file into one record per path. The file nodes
 * come first, because most later reads only update paths that already exist; the symbol read is
 * the exception and can add some. Dead symbols are judged against the set of referenced ids, which
 * is therefore loaded before the symbols. A row with an unreadable column is skipped, whereas a
 * failed read ends the inventory with its error. Supplied findings are merged in last.
 */
#include "codemap/inventory.h"

#include "queries/dead_code.h"
#include "queries/entry_points.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "security/mitigation_index.h"
#include "util/keyed_hash.h"
#include "util/text.h"

namespace ostrel::codemap {

namespace {

// Shown only when no annotation row was read, so that a blank column is not mistaken for a good
// result.
constexpr std::string_view kModelNote =
    "this graph carries no Wardline annotations at all, so a blank security column is a property of the index "
    "and says nothing about this code";

using Files = std::map<std::string, FileFacts>;
using Row = sqlite::Statement;

// Column `i` as T, or none when it cannot be read as one.
template <class T>
std::optional<T> col(const Row& row, int i) {
  // The reason for a failed read is dropped here, and callers skip the row. T may itself be an
  // optional: then NULL is a successful read holding nothing, and only a real failure gives an
  // empty outer value.
  auto v = row.get<T>(i);
  if (!v) return std::nullopt;
  return std::move(*v);
}

Result<void> read_file_nodes(sqlite::Connection& conn, MapInventory& inv) {
  auto done = read_rows(conn, "SELECT id, file_path FROM graph_nodes WHERE level = 2 AND file_path IS NOT NULL",
                                "the file nodes", [&](const Row& row) {
                                  auto id = col<std::string>(row, 0);
                                  auto path = col<std::string>(row, 1);
                                  if (!id || !path) return;
                                  // Merely naming the key creates an empty record, so a file
                                  // without symbols or annotations is still in the inventory.
                                  inv.files[*path];
                                  // If two file nodes share a path, there is one record and the id
                                  // read last stays.
                                  inv.path_to_file_id[*path] = std::move(*id);
                                });
  if (!done) return unexpected(std::move(done).error());
  return {};
}

Result<void> read_nloc(sqlite::Connection& conn, Files& files) {
  auto done = read_rows(
      conn, "SELECT file_path, nloc FROM graph_nodes WHERE level = 2 AND file_path IS NOT NULL AND nloc IS NOT NULL",
      "the line counts", [&](const Row& row) {
        auto path = col<std::string>(row, 0);
        auto nloc = col<int64_t>(row, 1);
        if (!path || !nloc) return;
        const auto it = files.find(*path);
        // Counts outside the 32-bit range leave nloc as it was. Casting them would wrap, turning
        // 4294967296 into 0.
        if (it == files.end() || *nloc < 0 || *nloc > std::numeric_limits<uint32_t>::max()) return;
        it->second.nloc = static_cast<uint32_t>(*nloc);
      });
  if (!done) return unexpected(std::move(done).error());
  return {};
}

// Collects the ids that at least one reference edge points to. read_symbols needs the complete set
// before it can call a symbol dead.
Result<std::unordered_set<std::string, KeyedTextHash>> read_referenced(sqlite::Connection& conn) {
  std::string sql = "SELECT DISTINCT to_id FROM graph_edges WHERE edge_type IN (";
  for (size_t i = 0; i < queries::kReferenceEdgeTypes.size(); ++i) {
    // The separator is part of the opening quote, so types x and y give IN ('x', 'y'). The names
    // are constants of the program and are placed in the text without escaping.
    sql += (i ? ", '" : "'") + std::string(queries::kReferenceEdgeTypes[i]) + "'";
  }
  sql += ")";
  std::unordered_set<std::string, KeyedTextHash> ids;
  auto done = read_rows(conn, sql, "the referencing edges", [&](const Row& row) {
    if (auto id = col<std::string>(row, 0)) ids.insert(std::move(*id));
  });
  if (!done) return unexpected(std::move(done).error());
  return ids;
}

// Counts symbols per file and decides which are dead. Entry points and names the language runtime
// calls are exempt, since nothing in the graph need refer to them.
Result<void> read_symbols(sqlite::Connection& conn, Files& files, const std::unordered_set<std::string, KeyedTextHash>& referenced) {
  auto done = read_rows(
      conn, "SELECT id, name, node_type, file_path FROM graph_nodes WHERE level >= 3 AND file_path IS NOT NULL",
      "the symbols", [&](const Row& row) {
        auto id = col<std::string>(row, 0);
        auto name = col<std::string>(row, 1);
        auto type = col<std::string>(row, 2);
        auto path = col<std::string>(row, 3);
        if (!id || !name || !type || !path) return;
        // Unlike the other reads, this creates a record when the path has no file node. Such a
        // file has no entry in path_to_file_id.
        FileFacts& f = files[*path];
        ++f.symbols;
        const bool entry = queries::is_entry_point_name(*name, *type);
        if (entry) ++f.entry_points;
        // Ignores case, so "Main" counts as well as "main". The node type is not looked at.
        if (name->size() == 4 && text::iequals_ascii(*name, "main")) f.has_main = true;
        const bool runtime_called = queries::is_language_entry_point(*name, *type, *path);
        // All three must fail: an unreferenced helper is dead, but an unreferenced main is not if
        // it counts as an entry point.
        if (!entry && !runtime_called && !referenced.contains(*id)) ++f.dead_symbols;
      });
  if (!done) return unexpected(std::move(done).error());
  return {};
}

Result<std::optional<ParseCensus>> read_parse_census(sqlite::Connection& conn, uint64_t files_indexed) {
  std::optional<ParseCensus> census;
  auto done = read_rows(conn, "SELECT COUNT(*), COALESCE(SUM(bytes_unparsed), 0) FROM parse_failures",
                                "the parse failures", [&](const Row& row) {
                                  auto count = col<int64_t>(row, 0);
                                  auto bytes = col<int64_t>(row, 1);
                                  // Keeps the first readable row only. If the read yields no row,
                                  // the census stays empty, which differs from a census with zero
                                  // failures.
                                  if (!count || !bytes || census) return;
                                  // Negative values are raised to 0 before the cast, as -1 would
                                  // otherwise turn into a huge unsigned number.
                                  census = ParseCensus{static_cast<uint64_t>(std::max<int64_t>(*count, 0)),
                                                       files_indexed,
                                                       static_cast<uint64_t>(std::max<int64_t>(*bytes, 0))};
                                });
  if (!done) return unexpected(std::move(done).error());
  return census;
}

Result<void> read_parse_degraded(sqlite::Connection& conn, Files& files) {
  auto done = read_rows(conn, "SELECT file_path FROM parse_failures", "the parse failures",
                                [&](const Row& row) {
                                  auto path = col<std::string>(row, 0);
                                  if (!path) return;
                                  // Uses find so that a failure recorded for an unknown path adds
                                  // no file to the inventory.
                                  if (auto it = files.find(*path); it != files.end()) it->second.parse_degraded = true;
                                });
  if (!done) return unexpected(std::move(done).error());
  return {};
}

// An exposure without a readable severity is still counted but leaves the maximum alone. value_or
// starts the maximum with the first severity seen.
void apply_exposure(FileFacts& f, std::optional<Severity> severity, bool covered) {
  ++f.exposures;
  if (severity) f.max_exposure_severity = std::max(f.max_exposure_severity.value_or(*severity), *severity);
  if (!covered) ++f.open_exposures;
}

// Optional members mirror columns that may be NULL.
struct AnnotationRow {
  std::string verb;
  std::optional<std::string> json;
  std::optional<std::string> severity;
  std::string file;
  std::optional<std::string> node;
};

// Applies one annotation to its file according to the verb. Case and surrounding blanks are
// ignored, so " Exposes " works like "exposes".
void apply_annotation(const AnnotationRow& a, FileFacts& f, const security::MitigationIndex& mitigations) {
  const std::string verb = text::ascii_lower(text::trim(a.verb));
  const auto severity = a.severity ? parse_severity(*a.severity) : std::nullopt;
  // Set before the verb is examined, so an unknown verb also marks the file as annotated, and
  // aggregate then does not treat it as silent.
  f.annotated = true;
  if (verb == "exposes") {
    const auto threat = a.json ? json_str(*a.json, "threat") : std::nullopt;
    // The view points into threat, which must outlive it. Leading '#' signs are stripped before
    // the lookup, so "#sqli" and "sqli" ask for the same threat.
    std::string_view t = threat ? std::string_view(*threat) : std::string_view();
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    apply_exposure(f, severity, mitigations.covers(a.node, a.file, t));
  } else if (verb == "confirmed") {
    ++f.confirmed;
  } else if (verb == "audit") {
    ++f.audits;
  } else if (verb == "mitigates") {
    ++f.controls;
  } else if (verb == "boundary") {
    f.at_trust_boundary = true;
  } else if (verb == "flow" || verb == "flows") {
    f.on_flow = true;
  }
}

// The annotation rows read, whether or not their file is indexed.
Result<uint64_t> load_security(sqlite::Connection& conn, Files& files) {
  // The index is loaded whole before any row is applied, so whether an exposure is covered does
  // not depend on the order in which rows arrive.
  auto mitigations = security::MitigationIndex::load(conn);
  if (!mitigations) return unexpected(mitigations.error());
  uint64_t rows = 0;
  auto done = read_rows(
      conn, "SELECT verb, annotation_json, severity, file_path, node_id FROM annotations", "the annotations",
      [&](const Row& row) {
        auto verb = col<std::string>(row, 0);
        auto json = col<std::optional<std::string>>(row, 1);
        auto severity = col<std::optional<std::string>>(row, 2);
        auto file = col<std::string>(row, 3);
        auto node = col<std::optional<std::string>>(row, 4);
        if (!verb || !json || !severity || !file || !node) return;
        ++rows;
        // The lookup has to come before the call below, which moves the path out of file.
        const auto it = files.find(*file);
        if (it == files.end()) return;
        apply_annotation({std::move(*verb), std::move(*json), std::move(*severity), std::move(*file), std::move(*node)},
                         it->second, *mitigations);
      });
  if (!done) return unexpected(std::move(done).error());
  return rows;
}

void merge_findings(const FindingCounts& findings, MapInventory& inv) {
  for (const auto& [path, counts] : findings.by_file) {
    const auto it = inv.files.find(path);
    if (it == inv.files.end()) {
      // Counts paths and not findings: one unknown path with twelve findings adds 1.
      ++inv.finding_paths_unmatched;
    } else {
      it->second.findings += counts;
    }
  }
}

}  // namespace

// The order of the reads is part of the result. Any failure returns at once, so callers never see
// a half-filled inventory.
Result<MapInventory> inventory(sqlite::Connection& conn, const FindingCounts& findings) {
  MapInventory inv;
  if (auto r = read_file_nodes(conn, inv); !r) return unexpected(std::move(r).error());
  if (auto r = read_nloc(conn, inv.files); !r) return unexpected(std::move(r).error());
  auto referenced = read_referenced(conn);
  if (!referenced) return unexpected(std::move(referenced).error());
  if (auto r = read_symbols(conn, inv.files, *referenced); !r) return unexpected(std::move(r).error());
  // The file count is taken after the symbols were read, because that step can add files.
  auto parse = read_parse_census(conn, inv.files.size());
  if (!parse) return unexpected(std::move(parse).error());
  inv.parse = *parse;
  if (auto r = read_parse_degraded(conn, inv.files); !r) return unexpected(std::move(r).error());
  auto rows = load_security(conn, inv.files);
  if (!rows) return unexpected(std::move(rows).error());
  inv.annotations_indexed = *rows;
  // Rows for files outside the inventory count too, so the note appears only if no row at all was
  // readable.
  if (inv.annotations_indexed == 0) inv.model_note = std::string(kModelNote);
  merge_findings(findings, inv);
  return inv;
}

}  // namespace ostrel::codemap
