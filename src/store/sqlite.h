// A small RAII layer over the SQLite C API: connections, prepared statements
// with positional parameters, typed column reads and errors as values.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "util/expected.h"

namespace ostrel::sqlite {

// A failed SQLite call, or a column that cannot be read as the asked type.
struct Error {
  int code = SQLITE_ERROR;  // extended result code (SQLITE_MISMATCH: wrong column type)
  std::string message;      // SQLite's own text, or ours for a column read
};

template <class T>
using Result = Expected<T, Error>;

class StatementCache;
class DerivedValues;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class>
inline constexpr bool always_false = false;
}  // namespace detail

// A text bound without a copy. The caller keeps its bytes valid and
// unchanged until the statement has run or been reset, and binds the
// parameter anew before the next run: the statement reads them in place.
struct BorrowedText {
  std::string_view text;
};

// `text` bound in place (see BorrowedText).
inline BorrowedText borrowed(std::string_view text) { return {text}; }

// An optional text bound in place; an absent one binds NULL.
template <class Text>
std::optional<BorrowedText> borrowed(const std::optional<Text>& text) {
  if (!text) return std::nullopt;
  return BorrowedText{*text};
}

// One prepared statement. Parameters are positional (?1, ?2 ... counted from
// 1), columns are counted from 0. A statement from `prepare_cached` goes back
// to its connection's cache, reset and unbound, when it is destroyed; it may
// safely outlive its connection (it is then finalized instead).
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Result<void> bind_null(int index);
  Result<void> bind(int index, std::nullptr_t) { return bind_null(index); }
  Result<void> bind(int index, std::nullopt_t) { return bind_null(index); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, BorrowedText value);
  template <class T>
    requires std::is_integral_v<T>
  Result<void> bind(int index, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      if (value > static_cast<T>(INT64_MAX)) return unexpected(range_error(index));
    }
    return bind_int64(index, static_cast<int64_t>(value));
  }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  }
  // Binds the arguments to ?1 .. ?N in order; stops at the first failure.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    return bind_from(1, args...);
  }
  // Binds the arguments to ?first, ?first+1 ... in order; stops at the
  // first failure.
  template <class... Args>
  Result<void> bind_from(int first, const Args&... args) {
    Result<void> result;
    int index = first;
    (void)((result = bind(index++, args), result.has_value()) && ...);
    return result;
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end (for statements that change rows); the changed-row count.
  Result<int64_t> run();
  // Back to the first step with no parameters bound.
  void reset();
  // Steps through every remaining row, calling on_row(const Statement&) for
  // each (it reads what it can and may pass over a row). The error is that
  // of a failed step, which ends the walk early.
  template <class F>
  Result<void> each_row(F&& on_row) {
    while (true) {
      auto row = step();
      if (!row) return unexpected(std::move(row).error());
      if (!*row) return {};
      on_row(static_cast<const Statement&>(*this));
    }
  }

  int column_count() const;
  bool is_null(int column) const;
  // A column as T: std::string (TEXT only), std::string_view (TEXT only,
  // the row's own bytes without a copy: valid until the next step, reset or
  // destruction of the statement, so a reader of many rows copies only what
  // it keeps), any integer type (INTEGER only, range-checked), double
  // (INTEGER or REAL), bool (INTEGER), or std::optional of these (NULL gives
  // nullopt). A value of another type is an error with code
  // SQLITE_MISMATCH, never a silent conversion.
  template <class T>
  Result<T> get(int column) const {
    if constexpr (detail::is_optional<T>::value) {
      if (auto bad = check_column(column)) return unexpected(std::move(*bad));
      if (is_null(column)) return T{};
      auto v = get<typename T::value_type>(column);
      if (!v) return unexpected(std::move(v).error());
      return T{std::move(*v)};
    } else if constexpr (std::is_same_v<T, std::string>) {
      auto v = get_text_view(column);
      if (!v) return unexpected(std::move(v).error());
      return std::string(*v);
    } else if constexpr (std::is_same_v<T, std::string_view>) {
      return get_text_view(column);
    } else if constexpr (std::is_same_v<T, bool>) {
      auto v = get_int64(column);
      if (!v) return unexpected(std::move(v).error());
      return *v != 0;
    } else if constexpr (std::is_integral_v<T>) {
      auto v = get_int64(column);
      if (!v) return unexpected(std::move(v).error());
      if (!std::in_range<T>(*v)) return unexpected(out_of_range(column, *v));
      return static_cast<T>(*v);
    } else if constexpr (std::is_floating_point_v<T>) {
      auto v = get_double(column);
      if (!v) return unexpected(std::move(v).error());
      return static_cast<T>(*v);
    } else {
      static_assert(detail::always_false<T>, "unsupported column type");
    }
  }

  // The statement's SQL text, for diagnostics.
  std::string_view sql() const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  friend class StatementCache;
  Statement(sqlite3_stmt* stmt, std::string cache_key, std::weak_ptr<StatementCache> home);

  Result<void> bind_int64(int index, int64_t value);
  Result<void> check_bind(int rc) const;
  Error range_error(int index) const;
  std::optional<Error> check_column(int column) const;
  Error out_of_range(int column, int64_t value) const;
  Result<std::string_view> get_text_view(int column) const;
  Result<int64_t> get_int64(int column) const;
  Result<double> get_double(int column) const;
  Error last_error() const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::string cache_key_;               // the SQL text it is cached under
  std::weak_ptr<StatementCache> home_;  // empty: finalize on destruction
};

enum class OpenMode {
  // The file must exist and is read as a complete, unchanging file: nothing
  // is created, locked or written, in the file or beside it, and side files
  // ("-journal", "-wal") are not read.
  ReadOnly,
  ReadWrite,        // the file must exist; it may be changed, never created
  ReadWriteCreate,  // the builder's mode: created when missing
};

// One database connection. Every connection: the path taken as a plain file
// name (never read as a "file:" URI: a read-only open builds its own from
// the percent-encoded bytes), a path that exists only as a regular file
// (checked without blocking, so a FIFO is refused, not waited on), SQLite's serialized threading mode (the guards
// of a graph handle let several readers share one connection), extended
// result codes, a 5000 ms busy timeout and foreign-key enforcement on.
class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more ';'-separated statements without parameters.
  Result<void> execute_batch(std::string_view sql);
  // Prepares exactly one statement (text after it other than blanks and ';'
  // is an error). On a read-only connection this is `prepare_cached`.
  Result<Statement> prepare(std::string_view sql);
  // Like `prepare`, but keeps one compiled statement per SQL text for reuse.
  Result<Statement> prepare_cached(std::string_view sql);
  // Prepares, binds ?1 .. ?N and runs one statement; the changed-row count.
  template <class... Args>
  Result<int64_t> execute(std::string_view sql, const Args&... args) {
    return bind_and_run(prepare(sql), args...);
  }
  // The same with the statement kept in the cache, for statements run once
  // per row of a bulk write.
  template <class... Args>
  Result<int64_t> execute_cached(std::string_view sql, const Args&... args) {
    return bind_and_run(prepare_cached(sql), args...);
  }
  // The first column of the first row as an integer; no row is an error.
  Result<int64_t> query_int64(std::string_view sql);

  bool read_only() const;
  sqlite3* raw() const { return db_.get(); }

  // A value computed from the database's content, kept with a read-only
  // connection for the connection's life: such a connection reads its file
  // as unchanging, so what was computed from it stays true while it lives,
  // and goes with it. The first call for a type `T` runs `make`; later calls
  // share its value. A failed `make` keeps nothing. On a connection that may
  // write, `make` runs on every call and nothing is kept. `make` answers an
  // Expected<std::shared_ptr<const T>, E>.
  template <class T, class Make>
  std::invoke_result_t<Make&> derived(Make&& make) {
    if (auto kept = find_derived(typeid(T))) return std::static_pointer_cast<const T>(std::move(kept));
    auto made = make();
    if (made && read_only()) *made = std::static_pointer_cast<const T>(keep_derived(typeid(T), *made));
    return made;
  }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db);
  template <class... Args>
  static Result<int64_t> bind_and_run(Result<Statement> stmt, const Args&... args) {
    if (!stmt) return unexpected(std::move(stmt).error());
    if (auto bound = stmt->bind_all(args...); !bound) return unexpected(bound.error());
    return stmt->run();
  }
  Result<sqlite3_stmt*> compile(std::string_view sql);
  // The value kept for `type`, or null.
  std::shared_ptr<const void> find_derived(std::type_index type) const;
  // Keeps `value` for `type` unless a value is kept already (another thread
  // made one meanwhile); the kept value.
  std::shared_ptr<const void> keep_derived(std::type_index type, std::shared_ptr<const void> value);

  std::unique_ptr<sqlite3, Closer> db_;
  // Declared after db_, so cached statements are finalized before the close.
  std::shared_ptr<StatementCache> cache_;
  std::shared_ptr<DerivedValues> derived_;  // one value per type; see `derived`
};

// Reads one column into `out`; on failure keeps the error in `bad` and
// answers false, so that the reads of a row chain with &&.
template <class T>
bool read_column(const Statement& row, int column, T& out, std::optional<Error>& bad) {
  auto value = row.get<T>(column);
  if (!value) {
    bad = std::move(value).error();
    return false;
  }
  out = std::move(*value);
  return true;
}

// A unit of writes: what runs between `begin` and `commit` lands together,
// and a transaction dropped without `commit` undoes it. Opened inside
// another transaction it nests (as a savepoint), so steps compose.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Fails when the writes can no longer land together (SQLite gave the
  // transaction up after an I/O or disk-full error, for one).
  Result<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;  // null once committed, rolled back or moved from
};

// "<head> VALUES (?, ...), ... <tail>": `rows` tuples of `columns`
// anonymous parameters, numbered ?1, ?2 ... in order (a multi-row INSERT,
// which pays SQLite's per-statement work once for many rows).
std::string multi_row_insert(std::string_view head, size_t columns, size_t rows, std::string_view tail);

// The row counts, powers of two, largest first, that `rows` rows are
// written in (13: 8, 4, 1): a writer of batches of any size then compiles
// one multi-row statement per power of two, not one per batch size
// (compiling one costs about as much as running it).
std::vector<size_t> power_of_two_pieces(size_t rows);

// Writes `rows` rows in power-of-two pieces (power_of_two_pieces), calling
// write_piece(first_row, row_count) for each in order, a Result<int64_t> of
// the rows it changed; several pieces run inside one transaction, so that
// all of them land or, on the first error, none. The rows changed.
template <class WritePiece>
Result<int64_t> write_in_pieces(Connection& conn, size_t rows, WritePiece&& write_piece) {
  const std::vector<size_t> pieces = power_of_two_pieces(rows);
  if (pieces.size() == 1) return write_piece(size_t{0}, rows);
  auto tx = Transaction::begin(conn);
  if (!tx) return unexpected(std::move(tx).error());
  int64_t changed = 0;
  size_t start = 0;
  for (const size_t size : pieces) {
    auto ran = write_piece(start, size);
    if (!ran) return unexpected(std::move(ran).error());
    changed += *ran;
    start += size;
  }
  if (auto done = tx->commit(); !done) return unexpected(std::move(done).error());
  return changed;
}

// The files SQLite may keep beside a database, as suffixes of its name.
inline constexpr std::string_view kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// Removes the side files of the database at `path`, never the database
// itself; a file that cannot be removed is left.
void remove_side_files(const std::filesystem::path& path);

// The connection's current error as a value.
Error error_of(sqlite3* db);

// True when the error only says that a table or column does not exist: the
// shape of an older graph rather than a failed read.
bool is_missing_schema(const Error& error);

// The text with each backslash, "%" and "_" preceded by a backslash, so that
// it matches itself literally inside a pattern of LIKE ... ESCAPE '\'.
std::string like_escape(std::string_view text);
// The pattern of LIKE ... ESCAPE '\' that matches every text containing `text`.
std::string like_containing(std::string_view text);

}  // namespace ostrel::sqlite
