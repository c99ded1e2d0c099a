// The handle on one graph database file: its connection behind a
// reader-writer lock, the store's errors and the graph's row statistics.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "repo/config.h"
#include "store/sqlite.h"
#include "repo/types.h"
#include "util/expected.h"

namespace ostrel {

// The store's error. Every kind displays as a full sentence (`message`).
struct OstrelError {
  enum class Kind {
    Database,       // an SQLite failure; `detail` is SQLite's text
    Io,             // an operating-system failure; `detail` is its text
    Serialization,  // metadata that could not become JSON; `detail` says why
    LockPoisoned,   // a writer failed while holding the handle's lock
    FormatVersion,  // the file holds another format version than this build reads
    NotFound,       // a graph opened for reading does not exist
  };

  Kind kind = Kind::Database;
  std::string detail;
  int sqlite_code = 0;              // Database: SQLite's extended result code
  std::filesystem::path path;       // FormatVersion, NotFound: the graph file
  uint32_t found = 0;               // FormatVersion: the version in the file
  uint32_t expected = 0;            // FormatVersion: the version this build reads

  static OstrelError database(sqlite::Error error);
  static OstrelError io(std::string text);
  static OstrelError serialization(std::string text);
  static OstrelError lock_poisoned();
  static OstrelError format_version(std::filesystem::path path, uint32_t found, uint32_t expected);
  static OstrelError not_found(std::filesystem::path path);

  std::string message() const;
};

// A reader-writer lock that stays unusable ("poisoned") once an exception
// has left a write section. Shared acquisition never waits for a writer that
// is merely queued, so one thread may nest read sections freely; the thread
// holding the exclusive side may take either side again. A thread must not
// ask for the exclusive side while it holds the shared side.
class GraphLock {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

  void poison() { poisoned_.store(true); }
  bool poisoned() const { return poisoned_.load(); }

 private:
  bool held_exclusively_by_me() const;

  std::mutex mutex_;
  std::condition_variable released_;
  size_t readers_ = 0;
  size_t write_depth_ = 0;
  std::thread::id writer_;
  std::atomic<bool> poisoned_{false};
};

namespace detail {
struct GraphConnection {
  explicit GraphConnection(sqlite::Connection c) : conn(std::move(c)) {}
  GraphLock lock;
  sqlite::Connection conn;
};
}  // namespace detail

// What both guards give: the connection, kept alive while the guard lives.
class ConnectionGuard {
 public:
  sqlite::Connection& conn() const { return inner_->conn; }
  sqlite::Connection* operator->() const { return &inner_->conn; }
  sqlite::Connection& operator*() const { return inner_->conn; }

 protected:
  explicit ConnectionGuard(std::shared_ptr<detail::GraphConnection> inner) : inner_(std::move(inner)) {}
  ConnectionGuard(ConnectionGuard&&) noexcept = default;
  ~ConnectionGuard() = default;
  std::shared_ptr<detail::GraphConnection> inner_;  // empty once moved from
};

// The shared side of a handle's lock, released when the guard goes.
class ReadGuard : public ConnectionGuard {
 public:
  ReadGuard(ReadGuard&&) noexcept = default;
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard();

 private:
  friend class Ostrel;
  explicit ReadGuard(std::shared_ptr<detail::GraphConnection> inner) : ConnectionGuard(std::move(inner)) {}
};

// The exclusive side. An exception leaving the guard's scope poisons the
// lock: what the writer left half done is never read or written again.
class WriteGuard : public ConnectionGuard {
 public:
  WriteGuard(WriteGuard&&) noexcept = default;
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard();

 private:
  friend class Ostrel;
  explicit WriteGuard(std::shared_ptr<detail::GraphConnection> inner);
  int exceptions_at_entry_;
};

// Row totals of a graph.
struct GraphStats {
  std::map<std::string, uint64_t> nodes_by_type;
  std::map<uint8_t, uint64_t> nodes_by_level;
  std::map<std::string, uint64_t> edges_by_type;
  int64_t total_nodes = 0;
  int64_t total_edges = 0;
  uint64_t total_files = 0;         // nodes at level 2
  int64_t low_confidence_refs = 0;  // symbol references below confidence 0.5
  uint64_t total_lines = 0;         // lines are not counted: always 0
  std::chrono::system_clock::time_point computed_at;
};

// The exclusive side of the lock with one transaction open under it, so the
// bulk writes of one build step land together; dropped uncommitted, the
// writes are undone.
class WriteTransaction {
 public:
  WriteTransaction(WriteTransaction&&) noexcept = default;
  WriteTransaction& operator=(WriteTransaction&&) = delete;

  sqlite::Connection& conn() const { return guard_.conn(); }
  // Fails when the writes could not land (nothing of them stays).
  Expected<void, OstrelError> commit();

 private:
  friend class Ostrel;
  WriteTransaction(WriteGuard guard, sqlite::Transaction tx) : guard_(std::move(guard)), tx_(std::move(tx)) {}
  WriteGuard guard_;        // released after the transaction ends
  sqlite::Transaction tx_;
};

// Line and column range of a symbol, 1-based as extraction gives them.
struct NodeSpan {
  uint32_t line_start = 0;
  uint32_t column_start = 0;
  uint32_t line_end = 0;
  uint32_t column_end = 0;
};

// One row of graph_nodes as the builder writes it.
struct GraphNode {
  std::string id;
  uint8_t level = 0;  // 2 file, 3 symbol (1 annotation vocabulary)
  NodeType node_type = NodeType::File;
  std::string name;
  std::optional<std::string> qualified_name;
  // Root-relative, "/"-separated; stored as NULL when not valid UTF-8.
  std::optional<std::string> file_path;
  std::optional<NodeSpan> span;
  std::optional<std::string> parent_id;
  Visibility visibility = Visibility::Public;
  std::optional<std::string> description;
  std::optional<std::string> signature;
  // SHA-256 of a file node's bytes, lower-case hex.
  std::optional<std::string> content_hash;
  std::optional<uint32_t> nloc;  // non-blank lines of a file node
  std::map<std::string, std::string> metadata;
};

// Line and column of the site an edge came from.
struct EdgePosition {
  uint32_t line = 0;
  uint32_t column = 0;
};

// One row of graph_edges as the builder writes it.
struct GraphEdge {
  std::string from_id;
  std::string to_id;
  EdgeType edge_type = EdgeType::Calls;
  float confidence = 1.0f;
  uint32_t weight = 1;
  std::optional<EdgePosition> position;
  std::map<std::string, std::string> metadata;
};

// Compact JSON text of a metadata map; Serialization when a key or value is
// not valid UTF-8 (JSON text must be).
Expected<std::string, OstrelError> metadata_json(const std::map<std::string, std::string>& metadata);

// A handle on one graph database. Copies share the one connection, which is
// closed when the last copy and the last guard are gone.
class Ostrel {
 public:
  // Opens an existing graph for reading (read-only; a missing file is
  // NotFound and nothing is created) and refuses every format version but 10.
  static Expected<Ostrel, OstrelError> open_existing(const std::filesystem::path& path, OstrelConfig config);
  // Opens the file at `path` for a build, creating it when missing: an older
  // format is dropped and the version-10 schema created where missing.
  // `setup` runs on the new connection first (connection settings such as
  // a build's PRAGMAs).
  static Expected<Ostrel, OstrelError> open_or_create(const std::filesystem::path& path, OstrelConfig config,
                                                      std::string_view setup = {});

  // The shared side of the lock; LockPoisoned after a failed writer.
  Expected<ReadGuard, OstrelError> read_conn_public() const;
  // The exclusive side; LockPoisoned after a failed writer.
  Expected<WriteGuard, OstrelError> write_conn() const;
  // The exclusive side with a transaction opened on it.
  Expected<WriteTransaction, OstrelError> begin_write() const;

  Expected<GraphStats, OstrelError> stats() const;

  // Empties every data table (schema_version stays), in one transaction.
  Expected<void, OstrelError> clear() const;
  // A second write of an id replaces the row but keeps its created_at and
  // its first column_start and column_end.
  Expected<void, OstrelError> upsert_node(const GraphNode& node) const;
  // The most nodes one `upsert_nodes` writes.
  static constexpr size_t kMaxNodesPerUpsert = 64;
  // Writes up to kMaxNodesPerUpsert nodes, through one statement per power
  // of two of their number, each as `upsert_node` would, in order: all of
  // them or, on error, none.
  Expected<void, OstrelError> upsert_nodes(std::span<const GraphNode> nodes) const;
  // A second write of (from, to, kind) adds 1 to the weight, takes the new
  // confidence, keeps the first position and the longer metadata text.
  Expected<void, OstrelError> upsert_edge(const GraphEdge& edge) const;

  const OstrelConfig& config() const { return config_; }

 private:
  Ostrel(OstrelConfig config, sqlite::Connection conn);

  OstrelConfig config_;
  std::shared_ptr<detail::GraphConnection> inner_;
};

}  // namespace ostrel
