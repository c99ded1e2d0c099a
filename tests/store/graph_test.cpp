/*
 * Checks the reading side of the graph handle: the error texts, which files open_existing accepts,
 * the shared and exclusive lock, and the figures from stats(). Most tests change a TestGraph
 * through exec first and open it afterwards, then work through guards that hold the lock for as
 * long as they live. Copies of a handle share one connection and one lock, so a guard or a
 * poisoning in one place shows in the others. Failures come back as values and are compared by
 * kind, code or message. Because one thread may nest its guards, the tests for waiting need a
 * second thread.
 */
#include "store/graph.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "store/graph_catalog.h"
#include "store/working_tree.h"
#include "support/graph_fixture.h"
#include "util/files.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestGraph;

// Spells the whole text out, with v10 fixed, so that a change in the wording or in the supported
// format shows up as a failing test. The path goes in as given; a caller testing bad bytes must
// pass the replaced form itself.
std::string refusal(const std::filesystem::path& path, uint32_t found) {
  return "Ostrel at " + path.string() + " was written in format v" + std::to_string(found) +
         ", but this build reads v10. Its node ids use a scheme this version cannot resolve, so it is refused "
         "rather than answered from. Rebuild the graph (`ostrel-build --project-path <path> --mode build`).";
}

TEST(OstrelError, DisplayTexts) {
  // The database text carries SQLite's message but not its code. A path byte that is not valid
  // UTF-8, here 0xFF, is shown as the replacement character U+FFFD, whose UTF-8 bytes are EF BF
  // BD.
  const std::pair<OstrelError, std::string> cases[] = {
      {OstrelError::database({SQLITE_CORRUPT, "database disk image is malformed"}),
       "Database error: database disk image is malformed"},
      {OstrelError::io("Permission denied"), "IO error: Permission denied"},
      {OstrelError::serialization("bad metadata"), "Serialization error: bad metadata"},
      {OstrelError::lock_poisoned(), "Lock poisoned"},
      {OstrelError::format_version("/s/k.db", 9, 10), refusal("/s/k.db", 9)},
      {OstrelError::format_version("/s/\xff.db", 1, 10), refusal("/s/\xEF\xBF\xBD.db", 1)},
      {OstrelError::not_found("/s/k.db"),
       "No Ostrel at /s/k.db: the graph file does not exist. Index the repository with ostrel-build first."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(OpenExisting, AcceptsOnlyFormatTen) {
  struct Case {
    const char* name;
    const char* sql;  // run on a fresh version-10 graph
    uint32_t found;   // 10: accepted
  };
  // With several rows the highest version decides: 3 beside 10 is accepted as 10, while 11 beside
  // 10 is refused as 11. An empty table, a missing table and a negative version all count as
  // format 0.
  const Case cases[] = {
      {"v10", "", 10},
      {"v3 and v10", "INSERT INTO schema_version (version) VALUES (3);", 10},
      {"v9", "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (9);", 9},
      {"v11", "INSERT INTO schema_version (version) VALUES (11);", 11},
      {"empty version table", "DELETE FROM schema_version;", 0},
      {"no version table", "DROP TABLE schema_version;", 0},
      {"negative version", "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (-10);", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh graph for each case keeps the SQL of one case from affecting the next.
    TestGraph graph;
    graph.exec(c.sql);
    auto opened = Ostrel::open_existing(graph.path(), OstrelConfig::oss());
    if (c.found == 10) {
      // gtest evaluates the streamed message only when the check fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(opened) << opened.error().message();
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, OstrelError::Kind::FormatVersion);
    EXPECT_EQ(opened.error().found, c.found);
    EXPECT_EQ(opened.error().message(), refusal(graph.path(), c.found));
  }
}

TEST(OpenExisting, NeverCreatesAFile) {
  TempDir dir;
  const auto missing = dir / "absent.db";
  auto opened = Ostrel::open_existing(missing, OstrelConfig::oss());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, OstrelError::Kind::NotFound);
  EXPECT_EQ(opened.error().message(), "No Ostrel at " + missing.string() +
                                          ": the graph file does not exist. Index the repository with "
                                          "ostrel-build first.");
  EXPECT_FALSE(std::filesystem::exists(missing));
  // An empty directory also rules out side files, which the check on the database path alone would
  // miss.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A file that is not a database is refused as format 0 and left as it is.
  testing::write_file(dir / "junk.db", "not sqlite");
  auto junk = Ostrel::open_existing(dir / "junk.db", OstrelConfig::oss());
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().found, 0u);
  EXPECT_EQ(testing::read_file(dir / "junk.db"), "not sqlite");
}

// A FIFO at a graph's path is refused at once instead of waiting for a writer.
TEST(OpenExisting, AFifoIsRefusedWithoutBlocking) {
  TempDir dir;
  const auto fifo = dir / "g.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer. Both readers therefore run on threads
  // of their own, so that the test can notice a hang and report it.
  auto opening = std::async(std::launch::async, [&] {
    auto opened = Ostrel::open_existing(fifo, OstrelConfig::oss());
    return opened ? std::string("opened") : opened.error().message();
  });
  auto inventory = std::async(std::launch::async, [&] { return working_tree::inventory(fifo).has_value(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both waits share one deadline, so together they last at most 20 seconds. If the first times
  // out, the second is skipped.
  const bool prompt = opening.wait_until(deadline) == std::future_status::ready &&
                      inventory.wait_until(deadline) == std::future_status::ready;
  // The destructor of a future from std::async waits for its task. Leaving the test with a reader
  // still blocked would hang it, so the readers are let go before the ASSERT below.
  if (!prompt) {
    // Release the blocked opens (a writer end lets them go on), then fail.
    for (int i = 0; i < 2; ++i) {
      // With O_NONBLOCK, opening the write end fails at once when no reader has the FIFO open,
      // where a plain open would wait; hence the check of fd.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  ASSERT_TRUE(prompt) << "opening a FIFO blocked";
  EXPECT_EQ(opening.get(), "Database error: the database path is not a regular file: " + fifo.string());
  EXPECT_FALSE(inventory.get());
}

// A stray "-wal" beside a graph: reading changes nothing in the directory.
TEST(OpenExisting, AStrayWalFileMakesNoReaderWrite) {
  TestGraph graph("graphs/small.sql");
  const fs::path dir = graph.path().parent_path();
  // The content is 4096 letters and no valid log, so nothing in it can be taken as changes to the
  // graph.
  testing::write_file(graph.path().native() + "-wal", std::string(4096, 'w'));
  // Turns each entry's name, size and modification time down to the nanosecond into one line. A
  // file that is added, removed or rewritten changes the text, and sorted names make two listings
  // comparable.
  const auto listing = [&] {
    std::string out;
    const auto names = sorted_entry_names(dir);
    for (const auto& name : names.value()) {
      struct stat st {};
      ::stat((dir / name).c_str(), &st);
      out += name + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return out;
  };
  const std::string before = listing();
  {
    // The handle and its guard end with this block, so the second listing also covers whatever
    // closing them does to the directory.
    auto db = graph.open();
    auto guard = db.read_conn_public();
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->conn().query_int64("SELECT count(*) FROM graph_nodes").value(), 6);
    EXPECT_TRUE(db.stats());
  }
  EXPECT_TRUE(working_tree::inventory(graph.path()).has_value());
  EXPECT_EQ(graph_catalog::read_metadata(graph.path()).format_version, 10u);
  EXPECT_EQ(listing(), before);
}

// The handle from TestGraph gives a connection on which SQLite itself refuses the write; the count
// afterwards confirms that all 6 nodes are still there.
TEST(OpenExisting, ReadersCannotWrite) {
  TestGraph graph("graphs/small.sql");
  auto db = graph.open();
  auto guard = db.read_conn_public();
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->conn().read_only());
  auto wrote = guard->conn().execute("DELETE FROM graph_nodes");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().code, SQLITE_READONLY);
  EXPECT_EQ(guard->conn().query_int64("SELECT count(*) FROM graph_nodes").value(), 6);
  // SQLite keeps this setting per connection and not in the file, so the answer of 1 describes the
  // opened connection.
  EXPECT_EQ(guard->conn().query_int64("PRAGMA foreign_keys").value(), 1);
}

TEST(OpenExisting, KeepsTheConfiguration) {
  TestGraph graph;
  OstrelConfig config;
  config.languages = {"go"};
  auto db = Ostrel::open_existing(graph.path(), config);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->config().languages, std::vector<std::string>{"go"});
}

// A write guard destroyed while an exception unwinds marks the lock as poisoned, since the write
// may be half done. From then on reads, writes and stats() fail, through the copy as well.
TEST(GraphLock, ExceptionInWriteSectionPoisons) {
  TestGraph graph;
  auto db = graph.open();
  const Ostrel copy = db;  // copies share the connection and its lock
  try {
    auto guard = db.write_conn();
    ASSERT_TRUE(guard);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  auto read = copy.read_conn_public();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Lock poisoned");
  auto write = db.write_conn();
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, OstrelError::Kind::LockPoisoned);
  auto stats = db.stats();
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message(), "Lock poisoned");
  // The failed acquisitions released their side again: a plain lock works.
  std::thread([&] { EXPECT_FALSE(db.write_conn()); }).join();
}

// A reader that fails has left nothing half written, so its guard only releases the lock and both
// sides can be taken again.
TEST(GraphLock, ExceptionInReadSectionDoesNotPoison) {
  TestGraph graph;
  auto db = graph.open();
  try {
    auto guard = db.read_conn_public();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  { auto guard = db.write_conn(); }
  EXPECT_TRUE(db.read_conn_public());
}

TEST(GraphLock, NestedReadsDoNotWaitForAQueuedWriter) {
  TestGraph graph;
  auto db = graph.open();
  auto outer = db.read_conn_public();
  ASSERT_TRUE(outer);
  std::atomic<bool> wrote = false;
  // The writer needs its own thread: on this one it would nest with the read guard instead of
  // queueing behind it. The flag is set after write_conn returns, so it shows that the wait is
  // over.
  auto writer = std::async(std::launch::async, [&] {
    auto guard = db.write_conn();
    wrote = true;
    return guard.has_value();
  });
  // The pause makes it likely, not certain, that the writer is already waiting; if it starts late,
  // the checks below still hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer queue up
  auto inner = db.read_conn_public();  // would deadlock with a writer-preferring lock
  ASSERT_TRUE(inner);
  auto stats = db.stats();  // takes the shared side a third time
  EXPECT_TRUE(stats);
  EXPECT_FALSE(wrote) << "a writer never runs while readers hold the lock";
  { auto released = std::move(inner); }
  { auto released = std::move(outer); }
  // Both read guards were moved into short blocks above and released there. This must come first,
  // as get() would otherwise wait for a writer that cannot proceed.
  EXPECT_TRUE(writer.get());
  EXPECT_TRUE(wrote);
}

TEST(GraphLock, WriterExcludesReadersAndMayNest) {
  TestGraph graph;
  auto db = graph.open();
  auto write = db.write_conn();
  ASSERT_TRUE(write);
  // These nested guards are temporaries that end with their statement; the outer write guard keeps
  // the lock held.
  EXPECT_TRUE(db.read_conn_public()) << "the writing thread may read";
  EXPECT_TRUE(db.write_conn()) << "and write again";
  std::atomic<bool> read = false;
  auto reader = std::async(std::launch::async, [&] {
    auto guard = db.read_conn_public();
    read = true;
    return guard.has_value();
  });
  // Gives the reader time to get in if the lock failed to keep it out; without the pause the next
  // check could pass merely because the thread had not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(read);
  { auto released = std::move(*write); }
  // The write guard was moved out and released in the line above, without which this call would
  // wait forever.
  EXPECT_TRUE(reader.get());
}

TEST(GraphStats, EmptyGraph) {
  TestGraph graph;
  auto stats = graph.open().stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_nodes, 0);
  EXPECT_EQ(stats->total_edges, 0);
  EXPECT_EQ(stats->total_files, 0u);
  EXPECT_EQ(stats->low_confidence_refs, 0);
  // A kind that does not occur has no entry at all, so the maps are empty and hold no zeros.
  EXPECT_TRUE(stats->nodes_by_type.empty());
  EXPECT_TRUE(stats->nodes_by_level.empty());
  EXPECT_TRUE(stats->edges_by_type.empty());
}

TEST(GraphStats, CountsRows) {
  TestGraph graph("graphs/small.sql");
  // Adds a reference with confidence 0.1, which has to appear in low_confidence_refs.
  graph.exec("INSERT INTO symbol_refs (id, source_file, source_line, source_column, target_name, ref_type, "
             "resolution_confidence) VALUES ('r', 'a', 1, 1, 't', 'calls', 0.1);");
  // Taken before the call, as a lower bound for computed_at.
  const auto before = std::chrono::system_clock::now();
  auto stats = graph.open().stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_nodes, 6);
  EXPECT_EQ(stats->total_edges, 4);
  EXPECT_EQ(stats->total_files, 2u);
  EXPECT_EQ(stats->low_confidence_refs, 1);
  EXPECT_EQ(stats->total_lines, 0u);
  // The breakdowns agree with the totals: 1 + 2 + 2 + 1 and 2 + 4 both give the 6 nodes, and 2 + 1
  // + 1 gives the 4 edges.
  EXPECT_EQ(stats->nodes_by_type,
            (std::map<std::string, uint64_t>{{"class", 1}, {"file", 2}, {"function", 2}, {"method", 1}}));
  EXPECT_EQ(stats->nodes_by_level, (std::map<uint8_t, uint64_t>{{2, 2}, {3, 4}}));
  EXPECT_EQ(stats->edges_by_type, (std::map<std::string, uint64_t>{{"calls", 2}, {"imports", 1}, {"uses", 1}}));
  EXPECT_GE(stats->computed_at, before);
}

TEST(GraphStats, FileNodesOnly) {
  TestGraph graph;
  // The rows set no file_path, so the total of 2 files cannot come from counting paths.
  graph.exec("INSERT INTO graph_nodes (id, level, node_type, name) VALUES "
             "('file:a.go', 2, 'file', 'a.go'), ('file:b.go', 2, 'file', 'b.go');");
  auto stats = graph.open().stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_files, static_cast<uint64_t>(stats->total_nodes));
}

TEST(GraphStats, UnreadableLevelIsADatabaseError) {
  TestGraph graph;
  // Levels are held as uint8_t, which ends at 255. The value 300 must be reported as an error and
  // not wrap round to 44.
  graph.exec("INSERT INTO graph_nodes (id, level, node_type, name) VALUES ('x', 300, 'file', 'x');");
  auto stats = graph.open().stats();
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().kind, OstrelError::Kind::Database);
  EXPECT_EQ(stats.error().message(), "Database error: column 0 holds 300, out of range for its type");
}

}  // namespace
}  // namespace ostrel
