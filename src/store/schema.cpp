/*
 * Holds the SQL text of the graph database's format as constant batches and runs them on a
 * connection the caller passes in. A build goes through `prepare_for_build`, which reads the
 * recorded version, drops an older format's tables, then creates what is missing and records the
 * version last. The bulk-load pair works on the same index list: one function derives its DROP
 * statements from that text, the other runs the text again. No function here opens a transaction,
 * so a failure half-way leaves the earlier statements in place unless the caller has opened one.
 * Errors from SQLite are handed back to the caller, except a missing version table, which counts
 * as no version.
 */
#include "store/schema.h"

#include <string_view>

namespace ostrel::schema {

namespace {

constexpr std::string_view kForeignKeys = "PRAGMA foreign_keys = ON;";

// Deleting a node takes its whole subtree with it through `parent_id`, and the edges at either end
// of each deleted node. An edge is unique by its two ends and its type: a second call from A to B
// on another line conflicts with the first row instead of adding one, so `line` and `column` can
// describe only one site.
constexpr std::string_view kCoreTables = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS graph_nodes (
    id TEXT PRIMARY KEY,
    level INTEGER NOT NULL,
    node_type TEXT NOT NULL,
    name TEXT NOT NULL,
    qualified_name TEXT,
    file_path TEXT,
    line_start INTEGER,
    line_end INTEGER,
    column_start INTEGER,
    column_end INTEGER,
    parent_id TEXT,
    visibility TEXT DEFAULT 'private',
    description TEXT,
    signature TEXT,
    content_hash TEXT,
    nloc INTEGER,
    metadata_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (parent_id) REFERENCES graph_nodes(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS graph_edges (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    from_id TEXT NOT NULL,
    to_id TEXT NOT NULL,
    edge_type TEXT NOT NULL,
    confidence REAL DEFAULT 1.0,
    weight INTEGER DEFAULT 1,
    line INTEGER,
    column INTEGER,
    metadata_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (from_id) REFERENCES graph_nodes(id) ON DELETE CASCADE,
    FOREIGN KEY (to_id) REFERENCES graph_nodes(id) ON DELETE CASCADE,
    UNIQUE(from_id, to_id, edge_type)
);
)sql";

// A reference outlives the node it resolved to: deleting the node only sets `resolved_target_id`
// to NULL and leaves `resolution_confidence` as it was. `declined_call_sites` declares no foreign
// key, so its rows stay when the node named by `from_id` is deleted.
constexpr std::string_view kIndexTables = R"sql(
CREATE TABLE IF NOT EXISTS symbol_refs (
    id TEXT PRIMARY KEY,
    source_file TEXT NOT NULL,
    source_line INTEGER NOT NULL,
    source_column INTEGER NOT NULL,
    target_name TEXT NOT NULL,
    qualified_target TEXT,
    resolved_target_id TEXT,
    resolution_confidence REAL DEFAULT 0.0,
    ref_type TEXT NOT NULL,
    resolution_method TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (resolved_target_id) REFERENCES graph_nodes(id) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS file_exports (
    file_path TEXT PRIMARY KEY,
    content_hash TEXT NOT NULL,
    exports_hash TEXT NOT NULL,
    exports_json TEXT NOT NULL,
    last_indexed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS index_state (
    id TEXT PRIMARY KEY,
    root_path TEXT NOT NULL,
    id_scheme TEXT,
    project_identity TEXT,
    git_commit TEXT,
    git_branch TEXT,
    git_tree TEXT,
    is_complete INTEGER DEFAULT 0,
    has_uncommitted_changes INTEGER DEFAULT 0,
    total_nodes INTEGER DEFAULT 0,
    total_edges INTEGER DEFAULT 0,
    files_indexed INTEGER DEFAULT 0,
    unresolved_refs INTEGER DEFAULT 0,
    total_lines INTEGER DEFAULT 0,
    last_indexed_at TEXT NOT NULL DEFAULT (datetime('now')),
    stats_json TEXT
);

CREATE TABLE IF NOT EXISTS parse_failures (
    file_path TEXT PRIMARY KEY,
    language TEXT NOT NULL,
    error_nodes INTEGER NOT NULL,
    missing_nodes INTEGER NOT NULL,
    bytes_unparsed INTEGER NOT NULL,
    bytes_total INTEGER NOT NULL,
    first_error_line INTEGER,
    first_error_text TEXT,
    indexed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS declined_call_sites (
    from_id TEXT NOT NULL,
    target_text TEXT NOT NULL,
    line INTEGER NOT NULL,
    column INTEGER NOT NULL,
    reason TEXT NOT NULL,
    detail TEXT,
    caller_language TEXT,
    metadata_json TEXT,
    PRIMARY KEY (from_id, target_text, line, column)
);
)sql";

// Full-text search over nodes is not part of the format.
constexpr std::string_view kAnnotationTables = R"sql(
CREATE TABLE IF NOT EXISTS annotations (
    id TEXT PRIMARY KEY,
    node_id TEXT,
    file_path TEXT NOT NULL,
    line INTEGER NOT NULL,
    end_line INTEGER,
    verb TEXT NOT NULL,
    annotation_json TEXT NOT NULL,
    severity TEXT,
    cwe_refs TEXT,
    owasp_refs TEXT,
    data_classification TEXT,
    tag_id TEXT,
    is_shielded INTEGER DEFAULT 0,
    accepted_by TEXT,
    expires TEXT,
    producer_node_id TEXT,
    structural_node_id TEXT,
    anchor_agreement TEXT,
    wardline_version TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY (node_id) REFERENCES graph_nodes(id) ON DELETE SET NULL
);

CREATE TABLE IF NOT EXISTS wardline_state (
    id INTEGER PRIMARY KEY DEFAULT 1,
    report_path TEXT,
    report_hash TEXT,
    wardline_version TEXT,
    repo TEXT,
    commit_sha TEXT,
    branch TEXT,
    generated_at TEXT,
    annotation_hash TEXT,
    annotations_count INTEGER DEFAULT 0,
    ingested_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The partial indexes cover only the rows their readers look for.
constexpr std::string_view kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_nodes_level ON graph_nodes(level);
CREATE INDEX IF NOT EXISTS idx_nodes_type ON graph_nodes(node_type);
CREATE INDEX IF NOT EXISTS idx_nodes_name ON graph_nodes(name);
CREATE INDEX IF NOT EXISTS idx_nodes_path ON graph_nodes(file_path);
CREATE INDEX IF NOT EXISTS idx_nodes_parent ON graph_nodes(parent_id);
CREATE INDEX IF NOT EXISTS idx_nodes_qualified ON graph_nodes(qualified_name);
CREATE INDEX IF NOT EXISTS idx_edges_from ON graph_edges(from_id);
CREATE INDEX IF NOT EXISTS idx_edges_to ON graph_edges(to_id);
CREATE INDEX IF NOT EXISTS idx_edges_type ON graph_edges(edge_type);
CREATE INDEX IF NOT EXISTS idx_edges_from_type ON graph_edges(from_id, edge_type);
CREATE INDEX IF NOT EXISTS idx_edges_to_type ON graph_edges(to_id, edge_type);
CREATE INDEX IF NOT EXISTS idx_refs_source ON symbol_refs(source_file);
CREATE INDEX IF NOT EXISTS idx_refs_target ON symbol_refs(target_name);
CREATE INDEX IF NOT EXISTS idx_refs_resolved ON symbol_refs(resolved_target_id);
CREATE INDEX IF NOT EXISTS idx_refs_unresolved ON symbol_refs(resolution_confidence) WHERE resolution_confidence < 0.5;
CREATE INDEX IF NOT EXISTS idx_declined_reason ON declined_call_sites(reason);
CREATE INDEX IF NOT EXISTS idx_declined_from ON declined_call_sites(from_id);
CREATE INDEX IF NOT EXISTS idx_annotations_file ON annotations(file_path);
CREATE INDEX IF NOT EXISTS idx_annotations_verb ON annotations(verb);
CREATE INDEX IF NOT EXISTS idx_annotations_node ON annotations(node_id);
CREATE INDEX IF NOT EXISTS idx_annotations_severity ON annotations(severity);
CREATE INDEX IF NOT EXISTS idx_annotations_tag ON annotations(tag_id);
CREATE INDEX IF NOT EXISTS idx_annotations_file_line ON annotations(file_path, line);
CREATE INDEX IF NOT EXISTS idx_annotations_shielded ON annotations(is_shielded) WHERE is_shielded = 1;
CREATE INDEX IF NOT EXISTS idx_annotations_expires ON annotations(expires) WHERE expires IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_annotations_anchor_conflict ON annotations(anchor_agreement) WHERE anchor_agreement = 'conflict';
CREATE INDEX IF NOT EXISTS idx_parse_failures_language ON parse_failures(language);
)sql";

// Children before parents, so no foreign key is left dangling mid-way.
constexpr std::string_view kDropAll = R"sql(
DROP TABLE IF EXISTS annotations;
DROP TABLE IF EXISTS wardline_state;
DROP TABLE IF EXISTS symbol_refs;
DROP TABLE IF EXISTS graph_edges;
DROP TABLE IF EXISTS graph_nodes;
DROP TABLE IF EXISTS file_exports;
DROP TABLE IF EXISTS parse_failures;
DROP TABLE IF EXISTS declined_call_sites;
DROP TABLE IF EXISTS index_state;
DROP TABLE IF EXISTS schema_version;
)sql";

}  // namespace

sqlite::Result<std::optional<uint32_t>> check_schema_version(sqlite::Connection& conn) {
  // The table can hold several rows, as recording a version adds a row without removing others;
  // with 9 and 10 both present this reads 10.
  auto stmt = conn.prepare("SELECT version FROM schema_version ORDER BY version DESC LIMIT 1");
  if (!stmt) {
    // SQLite reports a missing table when the statement is compiled, so it shows up here and not
    // at `step`. The error is told apart by its message text; a different failure, such as a file
    // that is no database, must not pass for an unversioned file.
    if (stmt.error().message.find("no such table") != std::string::npos) return std::optional<uint32_t>();
    return unexpected(std::move(stmt).error());
  }
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  // The table exists but is empty.
  if (!*row) return std::optional<uint32_t>();
  auto version = stmt->get<uint32_t>(0);
  if (!version) return unexpected(std::move(version).error());
  return std::optional<uint32_t>(*version);
}

sqlite::Result<void> drop_legacy_tables(sqlite::Connection& conn) {
  // The SELECT is finished and released by the time this returns; one still reading
  // `schema_version` would make SQLite refuse to drop that table.
  auto version = check_schema_version(conn);
  if (!version) return unexpected(std::move(version).error());
  // Older formats are never migrated column by column: they are dropped and
  // the next build fills the file again.
  if (*version && **version < kCurrentVersion) return conn.execute_batch(kDropAll);
  // With a current version of 10, a file at 9 was dropped above, while 10, 11 and a file without a
  // version arrive here untouched.
  return {};
}

// IF NOT EXISTS looks at names only: a table already there keeps its columns even if they differ
// from the text above, which is why older formats have to be dropped beforehand.
sqlite::Result<void> create_schema(sqlite::Connection& conn) {
  // The order matters: an index can't be created before its table, so `kIndexes` comes last.
  for (std::string_view batch : {kForeignKeys, kCoreTables, kIndexTables, kAnnotationTables, kIndexes}) {
    if (auto done = conn.execute_batch(batch); !done) return done;
  }
  // Recorded only after all batches succeeded, so a file that had no version does not claim this
  // one with tables missing. In a file of a newer version the row is added beside the newer one,
  // and the highest still counts.
  return record_version(conn);
}

sqlite::Result<void> record_version(sqlite::Connection& conn) {
  // `version` is the primary key, so a repeated insert is ignored and the existing row keeps its
  // `created_at`.
  auto changed = conn.execute("INSERT OR IGNORE INTO schema_version (version) VALUES (?)", kCurrentVersion);
  if (!changed) return unexpected(std::move(changed).error());
  // The number of changed rows is not passed on, since a row that was already there is a success
  // too.
  return {};
}

// Dropping must come first: `create_schema` would otherwise skip the old tables by name and record
// the current version over their old columns.
sqlite::Result<void> prepare_for_build(sqlite::Connection& conn) {
  if (auto dropped = drop_legacy_tables(conn); !dropped) return dropped;
  return create_schema(conn);
}

// The names are cut out of `kIndexes`, so an index added there is dropped here without a second
// list to maintain. This relies on its spelling: an entry written as CREATE UNIQUE INDEX, or with
// other spacing, would not be found and would stay during the load. While the indexes are gone,
// deleting a node makes SQLite scan `graph_nodes` for its children and `graph_edges` for edges
// pointing to it.
sqlite::Result<void> drop_bulk_indexes(sqlite::Connection& conn) {
  // Every index of the list, so making them again keeps their order in the
  // schema table; the lookups of a build use the primary keys and unique
  // constraints, which stay.
  constexpr std::string_view kCreate = "CREATE INDEX IF NOT EXISTS ";
  std::string drops;
  // Each search starts behind the prefix just handled, so the loop moves forward and ends when no
  // further prefix is found.
  for (size_t at = kIndexes.find(kCreate); at != std::string_view::npos; at = kIndexes.find(kCreate, at)) {
    at += kCreate.size();
    // The name runs up to the next space. The text begins with a newline, so the first prefix is
    // found at 1 and, being 27 characters long, puts `at` at 28; the space after `idx_nodes_level`
    // is at 43, which gives a name of 15 characters.
    drops += "DROP INDEX IF EXISTS " + std::string(kIndexes.substr(at, kIndexes.find(' ', at) - at)) + ";\n";
  }
  return conn.execute_batch(drops);
}

// An index that still exists is skipped, so calling this without the drop before it does no harm.
sqlite::Result<void> create_indexes(sqlite::Connection& conn) { return conn.execute_batch(kIndexes); }

// The four counts are separate queries; they describe one state of the file only if nothing writes
// between them, or if the caller holds a transaction.
sqlite::Result<TableStats> get_table_stats(sqlite::Connection& conn) {
  TableStats stats;
  // Pairs a query with the field it fills. The low-confidence count is a subset of `refs`: a
  // reference at exactly 0.5 is left out, as is one whose confidence is NULL, while the column's
  // default of 0.0 counts. Its condition is the one of the partial index `idx_refs_unresolved`,
  // which lets SQLite answer from that index.
  const std::pair<std::string_view, int64_t*> counts[] = {
      {"SELECT COUNT(*) FROM graph_nodes", &stats.nodes},
      {"SELECT COUNT(*) FROM graph_edges", &stats.edges},
      {"SELECT COUNT(*) FROM symbol_refs", &stats.refs},
      {"SELECT COUNT(*) FROM symbol_refs WHERE resolution_confidence < 0.5", &stats.low_confidence_refs},
  };
  for (const auto& [sql, target] : counts) {
    auto n = conn.query_int64(sql);
    // One failed count discards the others, so a caller does not see totals that are partly still
    // zero.
    if (!n) return unexpected(std::move(n).error());
    *target = *n;
  }
  return stats;
}

}  // namespace ostrel::schema
