/*
 * Opens the SQLite graph, guards its connection with a lock of its own, and carries the writes and
 * the statistics. These first take a ReadGuard or WriteGuard from read_conn_public or write_conn,
 * which refuse once the lock is poisoned, and the guard's destructor gives the lock back. The
 * write lock is counted per thread, so a thread that holds a WriteTransaction can still call
 * upsert_node or upsert_edge, whose statements then run on the same connection inside that
 * transaction. Nodes and edges are upserted, so writing one again updates its row. Failures come
 * back as OstrelError values.
 */
#include "store/graph.h"

#include <cassert>
#include <span>
#include <system_error>
#include <vector>

#include "store/schema.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel {

// ------------------------------------------------------------- OstrelError

OstrelError OstrelError::database(sqlite::Error error) {
  OstrelError e;
  e.kind = Kind::Database;
  e.detail = std::move(error.message);
  e.sqlite_code = error.code;
  return e;
}

OstrelError OstrelError::io(std::string text) {
  OstrelError e;
  e.kind = Kind::Io;
  e.detail = std::move(text);
  return e;
}

OstrelError OstrelError::serialization(std::string text) {
  OstrelError e;
  e.kind = Kind::Serialization;
  e.detail = std::move(text);
  return e;
}

OstrelError OstrelError::lock_poisoned() {
  OstrelError e;
  e.kind = Kind::LockPoisoned;
  return e;
}

OstrelError OstrelError::format_version(std::filesystem::path path, uint32_t found, uint32_t expected) {
  OstrelError e;
  e.kind = Kind::FormatVersion;
  e.path = std::move(path);
  e.found = found;
  e.expected = expected;
  return e;
}

OstrelError OstrelError::not_found(std::filesystem::path path) {
  OstrelError e;
  e.kind = Kind::NotFound;
  e.path = std::move(path);
  return e;
}

// Paths pass through repair_utf8 because a file name on Linux may hold bytes that are not UTF-8.
// The final return serves a kind that no case names.
std::string OstrelError::message() const {
  switch (kind) {
    case Kind::Database: return "Database error: " + detail;
    case Kind::Io: return "IO error: " + detail;
    case Kind::Serialization: return "Serialization error: " + detail;
    case Kind::LockPoisoned: return "Lock poisoned";
    case Kind::FormatVersion:
      return "Ostrel at " + text::repair_utf8(path.native()) + " was written in format v" +
             std::to_string(found) + ", but this build reads v" + std::to_string(expected) +
             ". Its node ids use a scheme this version cannot resolve, so it is refused rather than "
             "answered from. Rebuild the graph (`ostrel-build --project-path <path> --mode build`).";
    case Kind::NotFound:
      return "No Ostrel at " + text::repair_utf8(path.native()) +
             ": the graph file does not exist. Index the repository with ostrel-build first.";
  }
  return "Database error: " + detail;
}

// --------------------------------------------------------------- GraphLock

bool GraphLock::held_exclusively_by_me() const {
  // Both fields change under mutex_, so this must be called with it held, as lock and lock_shared
  // do.
  return write_depth_ > 0 && writer_ == std::this_thread::get_id();
}

void GraphLock::lock_shared() {
  std::unique_lock lock(mutex_);
  // Waiting only for a writer that holds the lock (never for one that is
  // queued) is what lets a thread nest read sections without deadlock.
  released_.wait(lock, [&] { return write_depth_ == 0 || held_exclusively_by_me(); });
  // A read section opened inside this thread's own write section counts here as well, so another
  // thread's lock() waits for it even if the write section ends first.
  ++readers_;
}

void GraphLock::unlock_shared() {
  std::lock_guard lock(mutex_);
  // Only a waiting writer needs readers_ to be 0, so earlier releases wake nobody; waiting readers
  // depend on write_depth_ alone.
  if (--readers_ == 0) released_.notify_all();
}

// A thread must not call this while it holds only a read section: the wait needs readers_ at 0,
// and its own reader would keep it above that for good. The reverse nesting, reading inside a
// write section, works.
void GraphLock::lock() {
  std::unique_lock lock(mutex_);
  // Nested write sections only raise the depth: two lock() calls give depth 2, and other threads
  // stay out until the second unlock() brings it to 0.
  if (held_exclusively_by_me()) {
    ++write_depth_;
    return;
  }
  released_.wait(lock, [&] { return write_depth_ == 0 && readers_ == 0; });
  write_depth_ = 1;
  writer_ = std::this_thread::get_id();
}

void GraphLock::unlock() {
  std::lock_guard lock(mutex_);
  if (--write_depth_ == 0) {
    writer_ = std::thread::id();
    released_.notify_all();
  }
}

// ------------------------------------------------------------------ Guards

ReadGuard::~ReadGuard() {
  // A guard with a null inner_ has no lock to release, as after its shared_ptr was moved to
  // another guard.
  if (inner_) inner_->lock.unlock_shared();
}

WriteGuard::WriteGuard(std::shared_ptr<detail::GraphConnection> inner)
    : ConnectionGuard(std::move(inner)), exceptions_at_entry_(std::uncaught_exceptions()) {}

// Poisons the lock when an exception ends the write section. The count is compared with the one at
// entry, not with 0: a guard made during unwinding can start at 1 and end at 1, which is a normal
// end, while 0 at entry and 1 here means a throw.
WriteGuard::~WriteGuard() {
  if (!inner_) return;
  // Poisoning precedes the unlock, so the next thread to get the lock already sees it.
  if (std::uncaught_exceptions() > exceptions_at_entry_) inner_->lock.poison();
  inner_->lock.unlock();
}

// ------------------------------------------------------------------ Ostrel

Ostrel::Ostrel(OstrelConfig config, sqlite::Connection conn)
    : config_(std::move(config)), inner_(std::make_shared<detail::GraphConnection>(std::move(conn))) {}

namespace {

// The highest recorded format version; any failure to read it counts as 0.
uint32_t stored_version(sqlite::Connection& conn) {
  // With rows 7 and 9 this yields 9. A missing table, an empty table and a failed read all yield
  // 0, which open_existing compares like any other version.
  auto stmt = conn.prepare("SELECT version FROM schema_version ORDER BY version DESC LIMIT 1");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->get<uint32_t>(0).value_or(0u);
}

// True only when the lookup itself succeeded and found nothing. If it failed, for instance for
// want of permission on a parent directory, ec is set and the file is not called missing.
bool file_missing(const std::filesystem::path& path) {
  std::error_code ec;
  return !std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

Expected<Ostrel, OstrelError> Ostrel::open_existing(const std::filesystem::path& path, OstrelConfig config) {
  auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadOnly);
  if (!conn) {
    // Checked only after the open failed, so a missing file gets its own message and other causes
    // keep SQLite's.
    if (file_missing(path)) return unexpected(OstrelError::not_found(path));
    return unexpected(OstrelError::database(std::move(conn).error()));
  }
  const uint32_t version = stored_version(*conn);
  if (version != schema::kCurrentVersion) {
    return unexpected(OstrelError::format_version(path, version, schema::kCurrentVersion));
  }
  return Ostrel(std::move(config), std::move(*conn));
}

Expected<ReadGuard, OstrelError> Ostrel::read_conn_public() const {
  inner_->lock.lock_shared();
  ReadGuard guard(inner_);
  if (inner_->lock.poisoned()) return unexpected(OstrelError::lock_poisoned());  // guard releases
  return guard;
}

Expected<WriteGuard, OstrelError> Ostrel::write_conn() const {
  inner_->lock.lock();
  WriteGuard guard(inner_);
  if (inner_->lock.poisoned()) return unexpected(OstrelError::lock_poisoned());  // guard releases
  return guard;
}

// Takes the lock first and opens the transaction under it, then moves both into the result, so the
// write section lasts as long as the WriteTransaction. If the transaction cannot begin, the guard
// dies here and frees the lock.
Expected<WriteTransaction, OstrelError> Ostrel::begin_write() const {
  auto guard = write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  auto tx = sqlite::Transaction::begin(guard->conn());
  if (!tx) return unexpected(OstrelError::database(std::move(tx).error()));
  return WriteTransaction(std::move(*guard), std::move(*tx));
}

// Leaves the write lock in place: it is freed with the guard the object was built from, so other
// threads still wait after a commit until the object is gone.
Expected<void, OstrelError> WriteTransaction::commit() {
  if (auto done = tx_.commit(); !done) return unexpected(OstrelError::database(std::move(done).error()));
  return {};
}

namespace {

// Reads (key, count) rows of a GROUP BY statement into a map.
template <class Key>
sqlite::Result<std::map<Key, uint64_t>> grouped_counts(sqlite::Connection& conn, std::string_view sql) {
  // A key or count that cannot be read fails the whole call, so a map that comes back holds every
  // group.
  std::map<Key, uint64_t> out;
  auto stmt = conn.prepare(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  while (true) {
    auto row = stmt->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) break;
    auto key = stmt->get<Key>(0);
    if (!key) return unexpected(std::move(key).error());
    auto count = stmt->get<uint64_t>(1);
    if (!count) return unexpected(std::move(count).error());
    out[std::move(*key)] = *count;
  }
  return out;
}

}  // namespace

Expected<GraphStats, OstrelError> Ostrel::stats() const {
  // One read section spans all the queries, so no thread writing through this lock can change the
  // graph between them, and the totals fit the groups.
  auto guard = read_conn_public();
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();

  GraphStats stats;
  auto totals = schema::get_table_stats(conn);
  if (!totals) return unexpected(OstrelError::database(std::move(totals).error()));
  stats.total_nodes = totals->nodes;
  stats.total_edges = totals->edges;
  stats.low_confidence_refs = totals->low_confidence_refs;

  auto by_type = grouped_counts<std::string>(conn, "SELECT node_type, COUNT(*) FROM graph_nodes GROUP BY node_type");
  if (!by_type) return unexpected(OstrelError::database(std::move(by_type).error()));
  auto by_level = grouped_counts<uint8_t>(conn, "SELECT level, COUNT(*) FROM graph_nodes GROUP BY level");
  if (!by_level) return unexpected(OstrelError::database(std::move(by_level).error()));
  auto edges = grouped_counts<std::string>(conn, "SELECT edge_type, COUNT(*) FROM graph_edges GROUP BY edge_type");
  if (!edges) return unexpected(OstrelError::database(std::move(edges).error()));

  stats.nodes_by_type = std::move(*by_type);
  stats.nodes_by_level = std::move(*by_level);
  stats.edges_by_type = std::move(*edges);
  // Files are the nodes of level 2; without a group for that level the total is 0.
  const auto files = stats.nodes_by_level.find(2);
  stats.total_files = files == stats.nodes_by_level.end() ? 0 : files->second;
  stats.total_lines = 0;
  stats.computed_at = std::chrono::system_clock::now();
  return stats;
}

// ------------------------------------------------------------- Write side

Expected<std::string, OstrelError> metadata_json(const std::map<std::string, std::string>& metadata) {
  Json object = Json::object();
  for (const auto& [key, value] : metadata) {
    if (!text::is_valid_utf8(key) || !text::is_valid_utf8(value)) {
      return unexpected(OstrelError::serialization("metadata entry " + json::quote(text::repair_utf8(key)) +
                                                   " is not valid UTF-8"));
    }
    object[key] = value;
  }
  return json::write(object);
}

Expected<Ostrel, OstrelError> Ostrel::open_or_create(const std::filesystem::path& path, OstrelConfig config,
                                                     std::string_view setup) {
  auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadWriteCreate);
  if (!conn) return unexpected(OstrelError::database(std::move(conn).error()));
  if (!setup.empty()) {
    // The setup runs before the transaction because SQLite does not change some settings, such as
    // journal_mode to or from WAL, inside one.
    if (auto done = conn->execute_batch(setup); !done) return unexpected(OstrelError::database(std::move(done).error()));
  }
  // One transaction: the schema lands whole or not at all, with one sync
  // instead of one per table and index.
  auto tx = sqlite::Transaction::begin(*conn);
  if (!tx) return unexpected(OstrelError::database(std::move(tx).error()));
  if (auto ready = schema::prepare_for_build(*conn); !ready) {
    return unexpected(OstrelError::database(std::move(ready).error()));
  }
  if (auto committed = tx->commit(); !committed) {
    return unexpected(OstrelError::database(std::move(committed).error()));
  }
  return Ostrel(std::move(config), std::move(*conn));
}

namespace {

template <class T>
std::optional<T> span_part(const std::optional<NodeSpan>& span, T NodeSpan::*field) {
  // Without a span each of its columns is bound as NULL rather than as 0, which would read as a
  // position.
  if (!span) return std::nullopt;
  return (*span).*field;
}

// The text bound in place (it outlives the statement's run), NULL when
// absent or not valid UTF-8.
std::optional<sqlite::BorrowedText> utf8_or_null(const std::optional<std::string>& text) {
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return sqlite::BorrowedText{*text};
}

using sqlite::borrowed;  // the nodes' and edges' texts outlive each statement's run

// Binds one node's values from ?first on, its texts in place.
sqlite::Result<void> bind_node(sqlite::Statement& stmt, int first, const GraphNode& node, const std::string& metadata) {
  return stmt.bind_from(first, borrowed(node.id), node.level, to_text(node.node_type), borrowed(node.name),
                        borrowed(node.qualified_name), utf8_or_null(node.file_path),
                        span_part(node.span, &NodeSpan::line_start), span_part(node.span, &NodeSpan::line_end),
                        span_part(node.span, &NodeSpan::column_start), span_part(node.span, &NodeSpan::column_end),
                        borrowed(node.parent_id), to_text(node.visibility), borrowed(node.description),
                        borrowed(node.signature), borrowed(node.content_hash), node.nloc, borrowed(metadata));
}

constexpr std::string_view kInsertNodes =
    "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, line_end, "
    "column_start, column_end, parent_id, visibility, description, signature, content_hash, nloc, metadata_json)";
// Must equal both the number of columns listed above and the number of values bind_node binds, in
// the same order; it also sets the distance between two nodes' parameters.
constexpr size_t kNodeColumns = 17;
constexpr std::string_view kNodeConflict =
    "ON CONFLICT(id) DO UPDATE SET level = excluded.level, node_type = excluded.node_type, "
    "name = excluded.name, qualified_name = excluded.qualified_name, file_path = excluded.file_path, "
    "line_start = excluded.line_start, line_end = excluded.line_end, parent_id = excluded.parent_id, "
    "visibility = excluded.visibility, description = excluded.description, signature = excluded.signature, "
    "content_hash = excluded.content_hash, nloc = excluded.nloc, metadata_json = excluded.metadata_json, "
    "updated_at = datetime('now')";

// The upsert of `rows` nodes (1 to Ostrel::kMaxNodesPerUpsert), built once
// per row count.
const std::string& node_upsert_sql(size_t rows) {
  // The table is filled on the first call, and C++ runs that initialisation once even when threads
  // race. It has one slot more than the maximum so that the row count is the index; slot 0 stays
  // empty.
  static const std::vector<std::string> kByRows = [] {
    std::vector<std::string> by_rows(Ostrel::kMaxNodesPerUpsert + 1);
    for (size_t r = 1; r < by_rows.size(); ++r) {
      by_rows[r] = sqlite::multi_row_insert(kInsertNodes, kNodeColumns, r, kNodeConflict);
    }
    return by_rows;
  }();
  assert(rows >= 1 && rows < kByRows.size());
  return kByRows[rows];
}

// The stored weight grows by one per write, whatever weight the new write
// carries; a NULL stored metadata text counts as shorter than any.
constexpr std::string_view kUpsertEdge =
    "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, \"column\", metadata_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(from_id, to_id, edge_type) DO UPDATE SET confidence = excluded.confidence, "
    "weight = graph_edges.weight + 1, "
    "metadata_json = CASE WHEN LENGTH(excluded.metadata_json) > COALESCE(LENGTH(graph_edges.metadata_json), -1) "
    "THEN excluded.metadata_json ELSE graph_edges.metadata_json END";

// Writes the nodes, their metadata texts beside them, through the one
// statement of their number.
sqlite::Result<int64_t> upsert_piece(sqlite::Connection& conn, std::span<const GraphNode> nodes,
                                     std::span<const std::string> metadata) {
  // The SQL depends only on the number of nodes, so pieces of equal size share one statement text
  // and the cached statement can serve them again.
  auto stmt = conn.prepare_cached(node_upsert_sql(nodes.size()));
  if (!stmt) return unexpected(std::move(stmt).error());
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Parameters count from 1 and each node takes 17: node 0 starts at ?1, node 1 at ?18, node 2
    // at ?35.
    if (auto bound = bind_node(*stmt, static_cast<int>(i * kNodeColumns) + 1, nodes[i], metadata[i]); !bound) {
      return unexpected(bound.error());
    }
  }
  return stmt->run();
}

}  // namespace

// schema_version is not among the emptied tables, so the graph keeps its format version.
// index_state loses its row and with it the records in stats_json, so a new row is needed before
// build_record can store any. The commit is reached only if all the deletes succeeded.
Expected<void, OstrelError> Ostrel::clear() const {
  auto tx = begin_write();
  if (!tx) return unexpected(std::move(tx).error());
  auto cleared = tx->conn().execute_batch(
      "DELETE FROM annotations; DELETE FROM wardline_state; DELETE FROM symbol_refs; "
      "DELETE FROM graph_edges; DELETE FROM graph_nodes; DELETE FROM file_exports; "
      "DELETE FROM parse_failures; DELETE FROM declined_call_sites; DELETE FROM index_state;");
  if (!cleared) return unexpected(OstrelError::database(std::move(cleared).error()));
  return tx->commit();
}

Expected<void, OstrelError> Ostrel::upsert_node(const GraphNode& node) const {
  return upsert_nodes(std::span<const GraphNode>(&node, 1));
}

Expected<void, OstrelError> Ostrel::upsert_nodes(std::span<const GraphNode> nodes) const {
  assert(nodes.size() <= kMaxNodesPerUpsert && "one statement's parameters stay within SQLite's limit");
  // Returns before the lock is taken; there is no statement for 0 rows, as node_upsert_sql needs
  // at least 1.
  if (nodes.empty()) return {};
  auto guard = write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  // The texts are bound in place, so the metadata texts live until the run.
  std::vector<std::string> metadata;
  metadata.reserve(nodes.size());
  for (const GraphNode& node : nodes) {
    auto text = metadata_json(node.metadata);
    if (!text) return unexpected(std::move(text).error());
    metadata.push_back(std::move(*text));
  }
  // Each piece takes the same range of nodes and of metadata, so text i stays with node i. The
  // metadata was built in full beforehand, so a bad entry stops the batch before anything is
  // written.
  auto written = sqlite::write_in_pieces(guard->conn(), nodes.size(), [&](size_t start, size_t size) {
    return upsert_piece(guard->conn(), nodes.subspan(start, size),
                        std::span<const std::string>(metadata).subspan(start, size));
  });
  if (!written) return unexpected(OstrelError::database(std::move(written).error()));
  return {};
}

Expected<void, OstrelError> Ostrel::upsert_edge(const GraphEdge& edge) const {
  auto guard = write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  auto metadata = metadata_json(edge.metadata);
  if (!metadata) return unexpected(std::move(metadata).error());
  std::optional<uint32_t> line, column;
  if (edge.position) {
    line = edge.position->line;
    column = edge.position->column;
  }
  // An edge first written with weight 5 and written again with weight 2 ends at 6. The new
  // confidence replaces the old, while the metadata changes only if the new text is longer; at
  // equal length the stored text stays.
  auto done = guard->conn().execute_cached(kUpsertEdge, borrowed(edge.from_id), borrowed(edge.to_id),
                                           to_text(edge.edge_type), json::widen(edge.confidence), edge.weight, line,
                                           column, borrowed(*metadata));
  if (!done) return unexpected(OstrelError::database(std::move(done).error()));
  return {};
}

}  // namespace ostrel
