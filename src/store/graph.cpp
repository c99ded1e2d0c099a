#include "store/graph.h"

#include <system_error>

#include "build/schema.h"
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
  return write_depth_ > 0 && writer_ == std::this_thread::get_id();
}

void GraphLock::lock_shared() {
  std::unique_lock lock(mutex_);
  // Waiting only for a writer that holds the lock (never for one that is
  // queued) is what lets a thread nest read sections without deadlock.
  released_.wait(lock, [&] { return write_depth_ == 0 || held_exclusively_by_me(); });
  ++readers_;
}

void GraphLock::unlock_shared() {
  std::lock_guard lock(mutex_);
  if (--readers_ == 0) released_.notify_all();
}

void GraphLock::lock() {
  std::unique_lock lock(mutex_);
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
  if (inner_) inner_->lock.unlock_shared();
}

WriteGuard::WriteGuard(std::shared_ptr<detail::GraphConnection> inner)
    : ConnectionGuard(std::move(inner)), exceptions_at_entry_(std::uncaught_exceptions()) {}

WriteGuard::~WriteGuard() {
  if (!inner_) return;
  if (std::uncaught_exceptions() > exceptions_at_entry_) inner_->lock.poison();
  inner_->lock.unlock();
}

// ------------------------------------------------------------------ Ostrel

Ostrel::Ostrel(OstrelConfig config, sqlite::Connection conn)
    : config_(std::move(config)), inner_(std::make_shared<detail::GraphConnection>(std::move(conn))) {}

namespace {

// The highest recorded format version; any failure to read it counts as 0.
uint32_t stored_version(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT version FROM schema_version ORDER BY version DESC LIMIT 1");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->get<uint32_t>(0).value_or(0u);
}

bool file_missing(const std::filesystem::path& path) {
  std::error_code ec;
  return !std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

Expected<Ostrel, OstrelError> Ostrel::open_existing(const std::filesystem::path& path, OstrelConfig config) {
  auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadOnly);
  if (!conn) {
    if (file_missing(path)) return unexpected(OstrelError::not_found(path));
    return unexpected(OstrelError::database(std::move(conn).error()));
  }
  const uint32_t version = stored_version(*conn);
  if (version != schema::kCurrentVersion) {
    return unexpected(OstrelError::format_version(path, version, schema::kCurrentVersion));
  }
  return Ostrel(std::move(config), std::move(*conn));
}

Expected<Ostrel, OstrelError> Ostrel::open_or_create(const std::filesystem::path& path, OstrelConfig config) {
  auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadWriteCreate);
  if (!conn) return unexpected(OstrelError::database(std::move(conn).error()));
  if (auto ready = schema::prepare_for_build(*conn); !ready) return unexpected(OstrelError::database(ready.error()));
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

namespace {

// Reads (key, count) rows of a GROUP BY statement into a map.
template <class Key>
sqlite::Result<std::map<Key, uint64_t>> grouped_counts(sqlite::Connection& conn, std::string_view sql) {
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
  const auto files = stats.nodes_by_level.find(2);
  stats.total_files = files == stats.nodes_by_level.end() ? 0 : files->second;
  stats.total_lines = 0;
  stats.computed_at = std::chrono::system_clock::now();
  return stats;
}

}  // namespace ostrel
