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
#include <string>
#include <thread>

#include "store/config.h"
#include "store/sqlite.h"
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

// A handle on one graph database. Copies share the one connection, which is
// closed when the last copy and the last guard are gone.
class Ostrel {
 public:
  // Opens an existing graph for reading (read-only; a missing file is
  // NotFound and nothing is created) and refuses every format version but 10.
  static Expected<Ostrel, OstrelError> open_existing(const std::filesystem::path& path, OstrelConfig config);
  // Opens the builder's graph read-write, creating the file when missing,
  // and brings it to the version-10 schema (an older format is dropped).
  static Expected<Ostrel, OstrelError> open_or_create(const std::filesystem::path& path, OstrelConfig config);

  // The shared side of the lock; LockPoisoned after a failed writer.
  Expected<ReadGuard, OstrelError> read_conn_public() const;
  // The exclusive side; LockPoisoned after a failed writer.
  Expected<WriteGuard, OstrelError> write_conn() const;

  Expected<GraphStats, OstrelError> stats() const;

  const OstrelConfig& config() const { return config_; }

 private:
  Ostrel(OstrelConfig config, sqlite::Connection conn);

  OstrelConfig config_;
  std::shared_ptr<detail::GraphConnection> inner_;
};

}  // namespace ostrel
