/*
 * Pins down the behaviour of the Connection, Statement and Transaction wrappers around SQLite:
 * which paths open, how values are bound and read, how statements are cached, and how transactions
 * end. Failures come back as results with a code and a message, and the tests compare both
 * closely, including texts that SQLite itself produces. The transaction tests also use the raw
 * handle, to switch off waiting for locks and to ask whether a transaction is still open.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace ostrel::sqlite {
namespace {

using ostrel::testing::TempDir;

// Moves the connection out of the result, so tests can use it without a check of their own; a
// failed open throws with the message of the error.
Connection open_rw(const std::filesystem::path& db) {
  auto conn = Connection::open(db, OpenMode::ReadWriteCreate);
  if (!conn) throw std::runtime_error(conn.error().message);
  return std::move(*conn);
}

// Runs the process in `dir` for the scope's length.
class InDirectory {
 public:
  // previous_ is set before the body changes the directory, so the destructor knows where to
  // return. The working directory belongs to the whole process, so other threads must not depend
  // on relative paths in the meantime.
  explicit InDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(Sqlite, ReadOnlyOpenNeverCreates) {
  TempDir dir;
  auto conn = Connection::open(dir / "absent.db", OpenMode::ReadOnly);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, SQLITE_CANTOPEN);
  EXPECT_EQ(conn.error().message, "unable to open database file");
  // A failed open must not leave an empty file behind, which a later open would take for a valid,
  // empty database.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Sqlite, PathsAreNeverUris) {
  TempDir dir;
  // The name has to start with "file:" to look like a URI, so it must be relative, and the test
  // moves into the directory. Being declared after dir, here is destroyed first, and the process
  // has left the directory by the time dir goes.
  InDirectory here(dir.path());
  // As a URI this would be an in-memory database; as a path it is a file.
  const std::filesystem::path name = "file:graph.db?mode=memory";
  {
    // The writer is closed before the file is read back through a second connection; an in-memory
    // database would have vanished with the first.
    auto conn = open_rw(name);
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "file:graph.db?mode=memory"));
  auto again = Connection::open(name, OpenMode::ReadOnly);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->query_int64("SELECT x FROM t").value(), 1);
}

TEST(Sqlite, RefusesPathsItCannotPassOn) {
  // SQLite takes the path as a C string, so "a\0b.db" would be cut short to "a" and open another
  // file. The byte 0xff cannot occur in UTF-8; in the message it is replaced by U+FFFD, the bytes
  // EF BF BD, which keeps the message itself valid.
  const std::pair<std::string, std::string> cases[] = {
      {"", "the database path is empty"},
      {std::string("a\0b.db", 6), "the database path contains a NUL byte"},
      {"/tmp/\xff.db", "the database path is not valid UTF-8: /tmp/\xEF\xBF\xBD.db"},
  };
  for (const auto& [path, message] : cases) {
    auto conn = Connection::open(path, OpenMode::ReadWriteCreate);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, message);
  }
}

TEST(Sqlite, ConnectionSettings) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  // SQLite leaves foreign keys unenforced by default and holds the setting per connection, not in
  // the file, so it has to be made on each open.
  EXPECT_EQ(conn.query_int64("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(conn.query_int64("PRAGMA busy_timeout").value(), 5000);
  EXPECT_FALSE(conn.read_only());
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE p (id TEXT PRIMARY KEY); CREATE TABLE c (p TEXT REFERENCES p(id));"));
  auto refused = conn.execute("INSERT INTO c VALUES (?)", "missing");
  ASSERT_FALSE(refused);
  // The primary code would be plain SQLITE_CONSTRAINT, which does not tell a foreign key failure
  // from a NOT NULL or UNIQUE one.
  EXPECT_EQ(refused.error().code, SQLITE_CONSTRAINT_FOREIGNKEY) << "extended result codes are on";
}

// A value derived from the file is kept with a read-only connection only; a
// failed computation keeps nothing, and each type has its own value.
TEST(Sqlite, DerivedValuesAreKeptOnlyByReadOnlyConnections) {
  TempDir dir;
  auto writer = open_rw(dir / "g.db");
  ASSERT_TRUE(writer.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  auto reader = Connection::open(dir / "g.db", OpenMode::ReadOnly);
  ASSERT_TRUE(reader) << reader.error().message;

  // Counts how often a compute function really runs, across both lambdas below; a kept value
  // leaves it unchanged.
  int runs = 0;
  const auto count_rows = [&runs](Connection& conn) {
    return conn.derived<int64_t>([&]() -> Result<std::shared_ptr<const int64_t>> {
      ++runs;
      auto n = conn.query_int64("SELECT count(*) FROM t");
      if (!n) return unexpected(std::move(n).error());
      return std::make_shared<const int64_t>(*n);
    });
  };
  const auto failing = [&runs](Connection& conn) {
    return conn.derived<std::string>([&]() -> Result<std::shared_ptr<const std::string>> {
      ++runs;
      return unexpected(Error{SQLITE_ERROR, "no"});
    });
  };

  EXPECT_EQ(*count_rows(*reader).value(), 1);
  EXPECT_EQ(*count_rows(*reader).value(), 1);
  EXPECT_EQ(runs, 1) << "the read-only connection keeps its value";
  // The int64_t value already kept does not answer for std::string, so both calls run their
  // function: 1 + 2 = 3.
  EXPECT_FALSE(failing(*reader));
  EXPECT_FALSE(failing(*reader));
  EXPECT_EQ(runs, 3) << "a failure is never kept";

  runs = 0;
  EXPECT_EQ(*count_rows(writer).value(), 1);
  // The insert between the two reads would expose a kept value, which would still say 1.
  ASSERT_TRUE(writer.execute_batch("INSERT INTO t VALUES (2);"));
  EXPECT_EQ(*count_rows(writer).value(), 2);
  EXPECT_EQ(runs, 2) << "a connection that may write keeps nothing";
}

TEST(Sqlite, BindsAndReadsTypedValues) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  // The columns have no declared type, so SQLite applies no conversion and each value keeps the
  // type it was bound with. The type errors checked below depend on that.
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE v (a, b, c, d, e, f, g)"));
  const std::optional<std::string> none;
  const std::optional<int> seven = 7;
  // The std::string is bound with its full length of 7, past the NUL inside it; an empty optional
  // is stored as NULL and true as an integer.
  auto inserted = conn.execute("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?)", int64_t{-5}, 2.5, "text",
                               std::string("str\0ing", 7), none, seven, true);
  ASSERT_TRUE(inserted) << inserted.error().message;
  EXPECT_EQ(*inserted, 1);

  auto stmt = conn.prepare("SELECT a, b, c, d, e, f, g FROM v");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  // Result columns count from 0, whereas parameters in bind count from 1.
  EXPECT_EQ(stmt->get<int64_t>(0).value(), -5);
  EXPECT_EQ(stmt->get<double>(0).value(), -5.0) << "an integer reads as a real";
  EXPECT_EQ(stmt->get<double>(1).value(), 2.5);
  EXPECT_EQ(stmt->get<std::string>(2).value(), "text");
  EXPECT_EQ(stmt->get<std::string>(3).value(), std::string("str\0ing", 7));
  EXPECT_EQ(stmt->get<std::optional<std::string>>(4).value(), std::nullopt);
  EXPECT_EQ(stmt->get<std::optional<int>>(5).value(), 7);
  EXPECT_TRUE(stmt->get<bool>(6).value());
  EXPECT_TRUE(stmt->is_null(4));

  // Wrong types and ranges are errors, never silent conversions.
  const std::pair<Result<int64_t>, std::string> int_cases[] = {
      {stmt->get<int64_t>(1), "column 1 holds REAL, not INTEGER"},
      {stmt->get<int64_t>(2), "column 2 holds TEXT, not INTEGER"},
      {stmt->get<int64_t>(4), "column 4 holds NULL, not INTEGER"},
      {stmt->get<int64_t>(9), "column index 9 is out of range"},
  };
  for (const auto& [result, message] : int_cases) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, message);
  }
  EXPECT_EQ(stmt->get<std::string>(0).error().message, "column 0 holds INTEGER, not TEXT");
  // An optional admits NULL in addition to its type, not a value of another type.
  EXPECT_EQ(stmt->get<std::optional<std::string>>(0).error().code, SQLITE_MISMATCH);
  // A plain cast would have turned -5 into 4294967291.
  EXPECT_EQ(stmt->get<uint32_t>(0).error().message, "column 0 holds -5, out of range for its type");
  // With a single row in the table, the second step succeeds and holds false: the end of the rows
  // is not an error.
  EXPECT_FALSE(stmt->step().value());
}

// A text view reads the row's own bytes (embedded NULs and all) with the
// same type rules as a copied text; it is valid until the next step.
TEST(Sqlite, ReadsTextViewsOfTheCurrentRow) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE v (a, b); INSERT INTO v VALUES ('first', 1), (NULL, 2)"));
  // The text is bound as a parameter because a NUL byte cannot be written inside SQL text.
  ASSERT_TRUE(conn.execute("INSERT INTO v VALUES (?, 3)", std::string("nu\0l", 4)));
  // Sorting by b fixes the order the steps below rely on: "first", then NULL, then the text with
  // the NUL.
  auto stmt = conn.prepare("SELECT a, b FROM v ORDER BY b");
  ASSERT_TRUE(stmt);

  ASSERT_TRUE(stmt->step().value());
  std::string_view first;
  std::optional<Error> bad;
  // read_column fills a variable in place and returns whether that worked, where get returns a
  // result.
  ASSERT_TRUE(read_column(*stmt, 0, first, bad));
  EXPECT_EQ(first, "first");
  EXPECT_EQ(stmt->get<std::string_view>(1).error().message, "column 1 holds INTEGER, not TEXT");
  // The query has the columns 0 and 1, so index 2 is out of range, which is a different error from
  // a wrong type.
  EXPECT_EQ(stmt->get<std::string_view>(2).error().code, SQLITE_RANGE);

  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get<std::optional<std::string_view>>(0).value(), std::nullopt);
  EXPECT_EQ(stmt->get<std::string_view>(0).error().message, "column 0 holds NULL, not TEXT");

  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get<std::string_view>(0).value(), std::string_view("nu\0l", 4));
  EXPECT_FALSE(stmt->step().value());
}

TEST(Sqlite, BindErrors) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  auto stmt = conn.prepare("SELECT ?1");
  ASSERT_TRUE(stmt);
  // SQLite integers are signed 64-bit, so 2^64 - 1 does not fit; wrapped around, it would be
  // stored as -1.
  auto too_big = stmt->bind(1, std::numeric_limits<uint64_t>::max());
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().code, SQLITE_RANGE);
  // The statement has one parameter, and the second value finds no slot.
  auto no_slot = stmt->bind_all(1, 2);
  ASSERT_FALSE(no_slot);
  EXPECT_EQ(no_slot.error().message, "column index out of range");
}

TEST(Sqlite, PrepareTakesOneStatement) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  // Blanks and comments may follow the semicolon; it is a further statement that gets the text
  // refused.
  EXPECT_TRUE(conn.prepare("SELECT 1;  \n"));
  EXPECT_TRUE(conn.prepare("SELECT 1; -- a comment"));
  // For empty text and a lone comment SQLite reports success but hands back no statement. The
  // wrapper makes an error of that, so a successful prepare does hold a statement.
  const std::pair<const char*, const char*> refused[] = {
      {"SELECT 1; SELECT 2", "the SQL text holds more than one statement"},
      {"", "the SQL text holds no statement"},
      {"-- only a comment", "the SQL text holds no statement"},
      {"SELEC 1", "near \"SELEC\": syntax error"},
  };
  for (const auto& [sql, message] : refused) {
    auto stmt = conn.prepare(sql);
    ASSERT_FALSE(stmt) << sql;
    EXPECT_EQ(stmt.error().message, message);
  }
}

TEST(Sqlite, QueryInt64NeedsARow) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  EXPECT_EQ(conn.query_int64("SELECT 42").value(), 42);
  // The query is valid but yields nothing; returning 0 would hide the difference from a real zero.
  auto none = conn.query_int64("SELECT 1 WHERE 0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the query returned no rows");
  auto failed = conn.query_int64("SELECT * FROM nowhere");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such table: nowhere");
}

TEST(Sqlite, CachedStatementsAreReusedClean) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);"));
  const char* sql = "SELECT count(*) FROM t WHERE x >= ?1";
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = conn.prepare_cached(sql);
    ASSERT_TRUE(stmt);
    // The raw pointer is kept for comparison alone. The statement goes back to the cache at the
    // end of this scope, after its parameter was set to 2 and it matched the rows 2 and 3.
    first = stmt->raw();
    ASSERT_TRUE(stmt->bind(1, 2));
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->get<int64_t>(0).value(), 2);
  }
  auto again = conn.prepare_cached(sql);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->raw(), first) << "the same compiled statement comes back";
  // No value is bound this time. A comparison with NULL is never true, so the count is 0; a
  // leftover binding of 2 would give 2 again.
  ASSERT_TRUE(again->step().value());
  EXPECT_EQ(again->get<int64_t>(0).value(), 0) << "reset, with its parameter unbound (NULL)";

  // Taken while the first is out: a second copy, and both stay usable.
  auto second = conn.prepare_cached(sql);
  ASSERT_TRUE(second);
  EXPECT_NE(second->raw(), first);
  ASSERT_TRUE(second->bind(1, 1));
  ASSERT_TRUE(second->step().value());
  EXPECT_EQ(second->get<int64_t>(0).value(), 3);
  // A different SQL text gets a statement of its own, even while two others are out.
  auto other = conn.prepare_cached("SELECT count(*) FROM t");
  ASSERT_TRUE(other);
  EXPECT_NE(other->raw(), first);
  EXPECT_NE(other->raw(), second->raw());
}

TEST(Sqlite, StatementsMayOutliveTheirConnection) {
  TempDir dir;
  Statement plain, cached;
  {
    auto conn = open_rw(dir / "g.db");
    plain = std::move(conn.prepare("SELECT 1").value());
    // The cached statement is destroyed at the end of the test, when its connection object is long
    // gone, so giving it back must not depend on that object.
    cached = std::move(conn.prepare_cached("SELECT 2").value());
  }
  // The connection is a zombie until these go; stepping still works.
  EXPECT_TRUE(plain.step().value());
  EXPECT_EQ(plain.get<int64_t>(0).value(), 1);
  EXPECT_TRUE(cached.step().value());
}

// A reader's open transaction keeps the commit from taking the file; the
// refused transaction is rolled back whole, so no lock is left behind.
TEST(Sqlite, RefusedCommitLeavesNoTransactionOpen) {
  TempDir dir;
  auto writer = open_rw(dir / "t.db");
  ASSERT_TRUE(writer.execute_batch("CREATE TABLE t (x INTEGER)"));
  // Connections wait up to 5000 ms for a lock by default; with 0 the refused commit fails at once.
  sqlite3_busy_timeout(writer.raw(), 0);
  auto reader = open_rw(dir / "t.db");
  sqlite3_busy_timeout(reader.raw(), 0);
  // BEGIN alone takes no lock. The SELECT takes the shared one, and the open transaction holds it
  // until COMMIT.
  ASSERT_TRUE(reader.execute_batch("BEGIN; SELECT COUNT(*) FROM t;"));
  // In the first round the commit is refused, in the second the transaction is simply left to its
  // destructor. That the second one can begin at all shows that the first left nothing open.
  for (bool commit : {true, false}) {
    auto tx = Transaction::begin(writer);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(writer.execute_batch("INSERT INTO t VALUES (1)"));
    if (commit) {
      auto done = tx->commit();
      ASSERT_FALSE(done);
      // Extended codes are on, so the low byte is taken to get the primary code.
      EXPECT_EQ(done.error().code & 0xff, SQLITE_BUSY);
    }
  }
  // Non-zero means autocommit mode, that is, no transaction is open on the connection.
  EXPECT_NE(sqlite3_get_autocommit(writer.raw()), 0);
  ASSERT_TRUE(reader.execute_batch("COMMIT"));
  EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM t").value(), 0);
  ASSERT_TRUE(writer.execute_batch("INSERT INTO t VALUES (2)"));
  // One row, the 2 inserted last: neither of the two earlier inserts survived.
  EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM t").value(), 1);
}

// A file that fills mid-transaction: SQLite rolls the whole transaction
// back itself, later writes run on their own, and the commit reports the
// error that ended the transaction ("database or disk is full"), not the
// release of a savepoint that no longer exists; nothing of it lands.
TEST(Sqlite, CommitAfterSqliteRolledBackReportsTheFirstError) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "outermost");
    TempDir dir;
    auto conn = open_rw(dir / "t.db");
    // With SQLite's default page size of 4096 bytes, 20 pages are 81920 bytes, room for at most 81
    // blobs of 1000 bytes, so the loop below fails long before its 1000 rounds.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x BLOB); PRAGMA max_page_count = 20;"));
    auto outer = Transaction::begin(conn);
    ASSERT_TRUE(outer);
    std::optional<Transaction> inner;
    // Declared after outer, so inner is destroyed first, as nesting demands.
    if (nested) inner.emplace(std::move(Transaction::begin(conn).value()));
    std::optional<Error> first;
    for (int i = 0; i < 1000 && !first; ++i) {
      if (auto wrote = conn.execute("INSERT INTO t VALUES (randomblob(1000))"); !wrote) first = wrote.error();
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code, SQLITE_FULL);
    ASSERT_TRUE(conn.execute_batch("DELETE FROM t"));  // runs on its own now
    // Replaces SQLite's latest error with "no such table". The commit below still has to report
    // the full disk, so it cannot just ask the connection for its last error.
    ASSERT_FALSE(conn.execute("SELECT * FROM absent"));  // a later, unrelated error
    Transaction& last = nested ? *inner : *outer;
    auto committed = last.commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code, SQLITE_FULL);
    EXPECT_EQ(committed.error().message, "database or disk is full");
    if (nested) {
      // The outer transaction ended with the same rollback, so it must not report success just
      // because the inner one has already reported the error.
      auto outer_committed = outer->commit();
      ASSERT_FALSE(outer_committed);
      EXPECT_EQ(outer_committed.error().message, "database or disk is full");
    }
    EXPECT_NE(sqlite3_get_autocommit(conn.raw()), 0);
    // The next transaction starts clean and commits.
    auto next = Transaction::begin(conn);
    ASSERT_TRUE(next);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(next->commit());
    // The single row is the one just committed; no blob from the ended transaction is left.
    EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM t").value(), 1);
  }
}

TEST(Sqlite, BatchErrorsCarryTheMessage) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  // The first statement is valid, so the error must be that of the second one.
  auto failed = conn.execute_batch("CREATE TABLE a (x); CREATE TABLE a (x);");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "table a already exists");
  EXPECT_EQ(failed.error().code, SQLITE_ERROR);
}

}  // namespace
}  // namespace ostrel::sqlite
