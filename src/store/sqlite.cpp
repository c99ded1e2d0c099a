#include "store/sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>

#include "util/text.h"

namespace ostrel::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// The page cache of a read-only connection, in KiB (SQLite takes a negative
// size as KiB and allocates pages only as they are read). A server holds
// one connection per graph for many calls; at SQLite's default of 2 MiB a
// call reading a few thousand scattered rows of a large graph (the declined
// sites of a common name) read most of its pages from the file again, call
// after call.
constexpr std::string_view kReadOnlyCache = "PRAGMA cache_size = -65536;";
constexpr size_t kCacheCapacity = 64;

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

bool blank_or_semicolons(std::string_view s) {
  for (char c : s) {
    if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
      return false;
    }
  }
  return true;
}

// Whether `c` stands for itself in the path of a "file:" name.
bool is_plain_uri_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// The "file:" name of a path with every other byte percent-encoded, so no
// byte of the path is read as URI syntax; an absolute path gets an empty
// authority in front ("file://" + "/..."), so a leading "//" is no host.
std::string file_uri(const std::string& native, std::string_view parameters) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = native.starts_with('/') ? "file://" : "file:";
  for (char ch : native) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_plain_uri_char(c)) {
      uri.push_back(ch);
    } else {
      uri += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  uri += '?';
  uri += parameters;
  return uri;
}

// Refuses an existing path that is not a regular file (a FIFO would block
// SQLite's open until a writer came, a device or directory is no database).
// Opened without blocking and checked on the open descriptor; a path that
// cannot be opened is left to SQLite, which reports it in its own words.
std::optional<Error> refuse_irregular(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (regular) return std::nullopt;
  return Error{SQLITE_CANTOPEN, "the database path is not a regular file: " + text::repair_utf8(native)};
}

}  // namespace

void remove_side_files(const std::filesystem::path& path) {
  for (std::string_view suffix : kSideFileSuffixes) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path.native() + std::string(suffix)), ignored);
  }
}

namespace {

// The error that made SQLite give up a transaction of ours, per
// connection. After a disk-full or I/O error SQLite may roll the whole
// transaction back itself: the savepoint is gone, later writes commit one
// by one, and the release at commit fails with "no such savepoint". The
// error to report is the one that ended the transaction, kept here from
// the outermost `begin` (which clears it) until a commit or rollback
// leaves no transaction open.
class RolledBackTransactions {
 public:
  void open(sqlite3* db) {
    const std::lock_guard lock(mutex_);
    causes_.insert_or_assign(db, std::nullopt);
  }
  void close(sqlite3* db) {
    const std::lock_guard lock(mutex_);
    causes_.erase(db);
  }
  // Keeps `error` when a transaction of the connection is tracked, no error
  // is kept yet and SQLite has left the transaction (autocommit again).
  void note(sqlite3* db, const Error& error) {
    if (!sqlite3_get_autocommit(db)) return;
    const std::lock_guard lock(mutex_);
    const auto found = causes_.find(db);
    if (found != causes_.end() && !found->second) found->second = error;
  }
  std::optional<Error> cause(sqlite3* db) {
    const std::lock_guard lock(mutex_);
    const auto found = causes_.find(db);
    return found == causes_.end() ? std::nullopt : found->second;
  }

 private:
  std::mutex mutex_;
  std::map<sqlite3*, std::optional<Error>> causes_;
};

RolledBackTransactions& rolled_back() {
  static RolledBackTransactions registry;
  return registry;
}

}  // namespace

Error error_of(sqlite3* db) {
  if (!db) return Error{SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM)};
  Error error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  rolled_back().note(db, error);
  return error;
}

bool is_missing_schema(const Error& error) {
  return error.message.starts_with("no such table") || error.message.starts_with("no such column");
}

std::string like_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);  // room for a few escapes without growing
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string like_containing(std::string_view text) {
  std::string out(1, '%');
  out += like_escape(text);
  out += '%';
  return out;
}

// Compiled statements waiting for reuse, one per SQL text. Shared by the
// threads that hold read guards on one connection, hence the mutex.
class StatementCache {
 public:
  ~StatementCache() {
    for (auto& [key, entry] : idle_) sqlite3_finalize(entry.stmt);
  }

  sqlite3_stmt* take(std::string_view sql) {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(sql);
    if (it == idle_.end()) return nullptr;
    sqlite3_stmt* stmt = it->second.stmt;
    idle_.erase(it);
    return stmt;
  }

  void give_back(std::string key, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    std::lock_guard lock(mutex_);
    if (idle_.contains(key)) {  // a second copy, compiled while the first was out
      sqlite3_finalize(stmt);
      return;
    }
    if (idle_.size() >= kCacheCapacity) evict_oldest();
    idle_.emplace(std::move(key), Entry{stmt, ++tick_});
  }

 private:
  struct Entry {
    sqlite3_stmt* stmt;
    uint64_t returned_at;
  };

  void evict_oldest() {
    auto oldest = idle_.begin();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->second.returned_at < oldest->second.returned_at) oldest = it;
    }
    sqlite3_finalize(oldest->second.stmt);
    idle_.erase(oldest);
  }

  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> idle_;
  uint64_t tick_ = 0;
};

// ---------------------------------------------------------------- Statement

Statement::Statement(sqlite3_stmt* stmt, std::string cache_key, std::weak_ptr<StatementCache> home)
    : stmt_(stmt), cache_key_(std::move(cache_key)), home_(std::move(home)) {}

Statement::~Statement() { release(); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_key_(std::move(other.cache_key_)),
      home_(std::move(other.home_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_key_ = std::move(other.cache_key_);
    home_ = std::move(other.home_);
  }
  return *this;
}

void Statement::release() {
  if (!stmt_) return;
  if (auto cache = home_.lock()) {
    cache->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Error Statement::last_error() const { return error_of(sqlite3_db_handle(stmt_)); }

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return unexpected(last_error());
}

Error Statement::range_error(int index) const {
  return Error{SQLITE_RANGE, "parameter ?" + std::to_string(index) + " is too large for a 64-bit integer"};
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

Result<void> Statement::bind(int index, BorrowedText value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.text.data(), value.text.size(), SQLITE_STATIC,
                                        SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return unexpected(last_error());
  }
}

Result<int64_t> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) {
      Error e = std::move(row).error();
      sqlite3_reset(stmt_);
      return unexpected(std::move(e));
    }
    if (!*row) break;
  }
  sqlite3_reset(stmt_);
  return static_cast<int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string_view Statement::sql() const {
  const char* text = stmt_ ? sqlite3_sql(stmt_) : nullptr;
  return text ? std::string_view(text) : std::string_view();
}

std::optional<Error> Statement::check_column(int column) const {
  if (column >= 0 && column < column_count()) return std::nullopt;
  return Error{SQLITE_RANGE, "column index " + std::to_string(column) + " is out of range"};
}

Error Statement::out_of_range(int column, int64_t value) const {
  return Error{SQLITE_MISMATCH, "column " + std::to_string(column) + " holds " +
                                    std::to_string(value) + ", out of range for its type"};
}

namespace {
Error mismatch(int column, int type, const char* wanted) {
  return Error{SQLITE_MISMATCH, "column " + std::to_string(column) + " holds " + type_name(type) +
                                    ", not " + wanted};
}
}  // namespace

namespace {
// One column of the current row, read with the connection's lock held once
// for every call on it (the value calls take no lock of their own, and a
// value SQLite may convert in place must be read under the lock). A column
// read otherwise costs a lock per call, several per column.
class ColumnRead {
 public:
  ColumnRead(sqlite3_stmt* stmt, int column) : mutex_(sqlite3_db_mutex(sqlite3_db_handle(stmt))) {
    sqlite3_mutex_enter(mutex_);
    value_ = sqlite3_column_value(stmt, column);
  }
  ~ColumnRead() { sqlite3_mutex_leave(mutex_); }
  ColumnRead(const ColumnRead&) = delete;
  ColumnRead& operator=(const ColumnRead&) = delete;

  int type() const { return sqlite3_value_type(value_); }
  sqlite3_value* value() const { return value_; }

 private:
  sqlite3_mutex* mutex_;  // null when the connection is not serialized
  sqlite3_value* value_;
};
}  // namespace

Result<std::string_view> Statement::get_text_view(int column) const {
  if (auto bad = check_column(column)) return unexpected(std::move(*bad));
  const ColumnRead read(stmt_, column);
  if (read.type() != SQLITE_TEXT) return unexpected(mismatch(column, read.type(), "TEXT"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(read.value()));
  if (!data) return unexpected(Error{SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM)});  // while terminating it
  return std::string_view(data, static_cast<size_t>(sqlite3_value_bytes(read.value())));
}

Result<int64_t> Statement::get_int64(int column) const {
  if (auto bad = check_column(column)) return unexpected(std::move(*bad));
  const ColumnRead read(stmt_, column);
  if (read.type() != SQLITE_INTEGER) return unexpected(mismatch(column, read.type(), "INTEGER"));
  return static_cast<int64_t>(sqlite3_value_int64(read.value()));
}

Result<double> Statement::get_double(int column) const {
  if (auto bad = check_column(column)) return unexpected(std::move(*bad));
  const ColumnRead read(stmt_, column);
  const int type = read.type();
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return unexpected(mismatch(column, type, "REAL"));
  return sqlite3_value_double(read.value());
}

// --------------------------------------------------------------- Connection

void Connection::Closer::operator()(sqlite3* db) const {
  // close_v2: statements still alive elsewhere keep the connection as a
  // zombie until they are finalized, instead of failing the close.
  sqlite3_close_v2(db);
}

// The values `Connection::derived` keeps: one per type, shared by the
// threads that read through the connection.
class DerivedValues {
 public:
  std::shared_ptr<const void> find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
  }

  std::shared_ptr<const void> keep(std::type_index type, std::shared_ptr<const void> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(type, std::move(value)).first->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<const void>> values_;
};

Connection::Connection(sqlite3* db)
    : db_(db), cache_(std::make_shared<StatementCache>()), derived_(std::make_shared<DerivedValues>()) {}

std::string multi_row_insert(std::string_view head, size_t columns, size_t rows, std::string_view tail) {
  std::string tuple = "(";
  for (size_t c = 0; c < columns; ++c) tuple += c == 0 ? "?" : ", ?";
  tuple += ')';
  std::string sql(head);
  sql += " VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    sql += tuple;
  }
  if (!tail.empty()) {
    sql += ' ';
    sql += tail;
  }
  return sql;
}

std::vector<size_t> power_of_two_pieces(size_t rows) {
  std::vector<size_t> pieces;
  for (size_t bit = std::bit_floor(rows); bit > 0; bit >>= 1) {
    if ((rows & bit) != 0) pieces.push_back(bit);
  }
  return pieces;
}

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  const std::string& native = path.native();
  if (native.empty()) return unexpected(Error{SQLITE_CANTOPEN, "the database path is empty"});
  if (native.find('\0') != std::string::npos) {
    return unexpected(Error{SQLITE_CANTOPEN, "the database path contains a NUL byte"});
  }
  if (!text::is_valid_utf8(native)) {
    return unexpected(
        Error{SQLITE_CANTOPEN, "the database path is not valid UTF-8: " + text::repair_utf8(native)});
  }
  if (auto refused = refuse_irregular(native)) return unexpected(std::move(*refused));
  // SQLite here is built to read "file:" names as URIs; a relative name gets
  // "./" in front so that no computed path is ever taken for one.
  std::string name = path.is_relative() ? "./" + native : native;
  int flags = SQLITE_OPEN_FULLMUTEX;
  switch (mode) {
    case OpenMode::ReadOnly:
      // Immutable: no lock, no journal or WAL looked at, no "-shm" created.
      // Graphs are complete files renamed into place and never changed in
      // place, so a side file beside one is a stray and its content no part
      // of the graph.
      name = file_uri(native, "immutable=1");
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      break;
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = db ? error_of(db) : Error{rc, sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return unexpected(std::move(e));
  }
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr) != SQLITE_OK) {
    return unexpected(error_of(db));
  }
  if (mode == OpenMode::ReadOnly) {
    if (auto sized = conn.execute_batch(kReadOnlyCache); !sized) return unexpected(std::move(sized).error());
  }
  return conn;
}

Result<void> Connection::execute_batch(std::string_view sql) {
  char* message = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  Error e{sqlite3_extended_errcode(db_.get()), message ? message : sqlite3_errmsg(db_.get())};
  sqlite3_free(message);
  return unexpected(std::move(e));
}

Result<sqlite3_stmt*> Connection::compile(std::string_view sql) {
  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    return unexpected(Error{SQLITE_TOOBIG, "the SQL text is too long"});
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
    return unexpected(error_of(db_.get()));
  }
  if (!stmt) return unexpected(Error{SQLITE_MISUSE, "the SQL text holds no statement"});
  const std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
  if (!blank_or_semicolons(rest)) {
    // Only comments may follow; a second statement would be silently dropped.
    sqlite3_stmt* next = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    if (rc != SQLITE_OK || next) {
      sqlite3_finalize(next);
      sqlite3_finalize(stmt);
      return unexpected(Error{SQLITE_MISUSE, "the SQL text holds more than one statement"});
    }
  }
  return stmt;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  // A read-only connection reads a graph that never changes under it (and
  // lives across the server's calls): its statements are all kept.
  if (read_only()) return prepare_cached(sql);
  auto stmt = compile(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  return Statement(*stmt, {}, {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (sqlite3_stmt* stmt = cache_->take(sql)) return Statement(stmt, std::string(sql), cache_);
  auto stmt = compile(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  return Statement(*stmt, std::string(sql), cache_);
}

Result<int64_t> Connection::query_int64(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return unexpected(Error{SQLITE_NOTFOUND, "the query returned no rows"});
  return stmt->get<int64_t>(0);
}

bool Connection::read_only() const { return sqlite3_db_readonly(db_.get(), "main") == 1; }

std::shared_ptr<const void> Connection::find_derived(std::type_index type) const { return derived_->find(type); }

std::shared_ptr<const void> Connection::keep_derived(std::type_index type, std::shared_ptr<const void> value) {
  return derived_->keep(type, std::move(value));
}

// -------------------------------------------------------------- Transaction

namespace {
constexpr const char* kSavepoint = "ostrel_step";

int exec_plain(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// Undoes the savepoint's writes. The ROLLBACK TO fails harmlessly when SQLite
// already rolled the whole transaction back. When the savepoint is the
// outermost one and its release cannot commit (another connection still
// reads the file), the transaction would stay open holding its locks: it is
// rolled back whole.
void abandon(sqlite3* db) {
  exec_plain(db, std::string("ROLLBACK TO ") + kSavepoint);
  if (exec_plain(db, std::string("RELEASE ") + kSavepoint) != SQLITE_OK) exec_plain(db, "ROLLBACK");
}
}  // namespace

Result<Transaction> Transaction::begin(Connection& conn) {
  sqlite3* db = conn.raw();
  const bool outermost = sqlite3_get_autocommit(db) != 0;
  if (exec_plain(db, std::string("SAVEPOINT ") + kSavepoint) != SQLITE_OK) return unexpected(error_of(db));
  if (outermost) rolled_back().open(db);
  return Transaction(db);
}

Result<void> Transaction::commit() {
  sqlite3* db = std::exchange(db_, nullptr);
  if (!db) return unexpected(Error{SQLITE_MISUSE, "the transaction is no longer open"});
  // Taken before the release, whose own failure would otherwise be kept;
  // an enclosing transaction still reports it when it commits.
  if (std::optional<Error> cause = rolled_back().cause(db)) {
    abandon(db);
    return unexpected(std::move(*cause));
  }
  if (exec_plain(db, std::string("RELEASE ") + kSavepoint) == SQLITE_OK) {
    if (sqlite3_get_autocommit(db)) rolled_back().close(db);  // the outermost
    return {};
  }
  Error e = error_of(db);
  abandon(db);
  if (sqlite3_get_autocommit(db)) rolled_back().close(db);
  return unexpected(std::move(e));
}

Transaction::~Transaction() {
  if (!db_) return;
  const bool given_up = rolled_back().cause(db_).has_value();
  abandon(db_);
  // A cause stays for an enclosing transaction's commit to report.
  if (!given_up && sqlite3_get_autocommit(db_)) rolled_back().close(db_);
}

}  // namespace ostrel::sqlite
