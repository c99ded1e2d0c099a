// The write side of the graph handle: opening for a build, clearing, the two
// upserts and their conflict rules, and step transactions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "store/graph.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;

// Opens the graph as a build would and throws on failure, because gtest's ASSERT macros cannot be
// used in a function that returns a value. An exception ends the calling test as failed.
Ostrel create(const std::filesystem::path& path) {
  auto store = Ostrel::open_or_create(path, OstrelConfig::oss());
  if (!store) throw std::runtime_error(store.error().message());
  // As in a build: symbols and edges may name nodes not (yet) written.
  if (!store->write_conn()->conn().execute_batch("PRAGMA foreign_keys = OFF")) throw std::runtime_error("pragma");
  return std::move(*store);
}

// One row of a query as text columns joined with "|" ("NULL" for NULL).
std::string row_of(const Ostrel& store, std::string_view sql) {
  // Declared before the statement, so the statement is destroyed first and the lock is still held
  // at that moment.
  auto guard = store.read_conn_public();
  if (!guard) throw std::runtime_error(guard.error().message());
  auto stmt = guard->conn().prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().message);
  auto row = stmt->step();
  // An error while stepping and an empty result both give this text, so a test expecting data
  // fails in either case.
  if (!row || !*row) return "<no row>";
  std::string out;
  for (int i = 0; i < stmt->column_count(); ++i) {
    if (i > 0) out += '|';
    // SQLite returns a null pointer for a NULL column, which the fallback below would turn into an
    // empty string. Asking first keeps the two apart.
    if (stmt->is_null(i)) {
      out += "NULL";
    } else {
      // SQLite converts numbers to text here, which is why the tests can expect integers such as
      // 30 within the joined string.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), i));
      out += text ? text : "";
    }
  }
  return out;
}

int64_t count_of(const Ostrel& store, std::string_view sql) {
  auto guard = store.read_conn_public();
  return guard->conn().query_int64(sql).value();
}

GraphNode symbol(std::string id, uint32_t line, uint32_t column) {
  GraphNode node;
  node.id = std::move(id);
  node.level = 3;
  node.node_type = NodeType::Function;
  node.name = "run";
  node.file_path = "src/a.rs";
  node.span = NodeSpan{line, column, line + 2, column + 10};
  node.parent_id = "file:src/a.rs";
  return node;
}

// Both ends and the type are fixed, so repeated calls meet the same stored edge and exercise the
// conflict rules. The column is the line plus one, so 10 gives column 11.
GraphEdge call_edge(float confidence, uint32_t line, std::map<std::string, std::string> metadata) {
  GraphEdge edge;
  edge.from_id = "file:a.ts";
  edge.to_id = "b.ts::run";
  edge.edge_type = EdgeType::Calls;
  edge.confidence = confidence;
  edge.position = EdgePosition{line, line + 1};
  edge.metadata = std::move(metadata);
  return edge;
}

TEST(OpenOrCreate, CreatesAVersionTenGraphAtAnyPathAndReopensIt) {
  TempDir dir;
  const auto path = dir / "nested-name.db.tmp";
  {
    // The inner block closes the first handle before the file is opened again, and the single node
    // found afterwards shows that reopening keeps the data.
    Ostrel store = create(path);
    ASSERT_TRUE(store.upsert_node(symbol("src/a.rs::run", 1, 1)));
  }
  Ostrel again = create(path);
  EXPECT_EQ(count_of(again, "SELECT COUNT(*) FROM graph_nodes"), 1);
  EXPECT_EQ(count_of(again, "SELECT MAX(version) FROM schema_version"), 10);
  EXPECT_TRUE(Ostrel::open_existing(path, OstrelConfig::oss()));
}

TEST(OpenOrCreate, UnopenablePathIsADatabaseError) {
  TempDir dir;
  // The parent directory does not exist and is not created on the way, so the open fails.
  auto store = Ostrel::open_or_create(dir / "missing-dir" / "g.db", OstrelConfig::oss());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, OstrelError::Kind::Database);
}

TEST(UpsertNode, SecondWriteReplacesButKeepsFirstColumnsAndCreation) {
  TempDir dir;
  Ostrel store = create(dir / "g.db");
  ASSERT_TRUE(store.upsert_node(symbol("src/a.rs::run", 3, 5)));
  // Moves both times far into the past. SQLite's time text in this form has whole seconds, so two
  // writes within one second could not be told apart otherwise.
  ASSERT_TRUE(store.write_conn()->conn().execute_batch(
      "UPDATE graph_nodes SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'"));
  GraphNode second = symbol("src/a.rs::run", 30, 7);
  second.signature = "fn run()";
  second.metadata = {{"k", "v"}};
  ASSERT_TRUE(store.upsert_node(second));

  EXPECT_EQ(row_of(store, "SELECT line_start, line_end, column_start, column_end, signature, metadata_json, "
                          "created_at, updated_at > created_at FROM graph_nodes"),
            "30|32|5|15|fn run()|{\"k\":\"v\"}|2000-01-01 00:00:00|1");
}

TEST(UpsertNode, StoresLowerCasedKindsAndEmptyMetadataAsObject) {
  TempDir dir;
  Ostrel store = create(dir / "g.db");
  GraphNode node;
  node.id = "file:x.rs";
  node.level = 2;
  node.node_type = NodeType::TypeAlias;
  node.name = "x.rs";
  node.visibility = Visibility::PublicCrate;
  // This path is not valid UTF-8 and is stored as NULL while the write still succeeds; bad edge
  // metadata, by contrast, makes the whole write fail. The node has no span either, hence the NULL
  // line.
  node.file_path = std::string("bad\xff");
  ASSERT_TRUE(store.upsert_node(node));
  EXPECT_EQ(row_of(store, "SELECT node_type, visibility, metadata_json, file_path, line_start FROM graph_nodes"),
            "typealias|publiccrate|{}|NULL|NULL");
}

TEST(UpsertEdge, ThreeWritesGiveWeightThreeLastConfidenceFirstSiteLongestMetadata) {
  TempDir dir;
  Ostrel store = create(dir / "g.db");
  ASSERT_TRUE(store.upsert_edge(call_edge(0.7f, 10, {{"a", "1"}})));
  ASSERT_TRUE(store.upsert_edge(call_edge(0.9f, 20, {{"a", "12345"}})));
  ASSERT_TRUE(store.upsert_edge(call_edge(0.95f, 30, {{"a", "123"}})));
  EXPECT_EQ(row_of(store, "SELECT COUNT(*), weight, line, \"column\", metadata_json, confidence = "
                          "CAST(0.949999988079071 AS REAL) FROM graph_edges"),
            "1|3|10|11|{\"a\":\"12345\"}|1");
}

TEST(UpsertEdge, EqualLengthMetadataKeepsTheStoredText) {
  TempDir dir;
  Ostrel store = create(dir / "g.db");
  // Both texts are 9 characters long, and only a longer one replaces what is stored.
  ASSERT_TRUE(store.upsert_edge(call_edge(1.0f, 1, {{"a", "x"}})));
  ASSERT_TRUE(store.upsert_edge(call_edge(1.0f, 1, {{"a", "y"}})));
  EXPECT_EQ(row_of(store, "SELECT metadata_json FROM graph_edges"), "{\"a\":\"x\"}");
}

TEST(UpsertEdge, MetadataThatIsNotUtf8IsASerializationError) {
  TempDir dir;
  Ostrel store = create(dir / "g.db");
  // 0xC3 opens a two-byte UTF-8 sequence that never ends. The count below shows that no partial
  // edge is left behind.
  auto done = store.upsert_edge(call_edge(1.0f, 1, {{"a", "\xc3"}}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, OstrelError::Kind::Serialization);
  EXPECT_EQ(count_of(store, "SELECT COUNT(*) FROM graph_edges"), 0);
}

TEST(Clear, EmptiesEveryDataTableButKeepsTheVersion) {
  TempDir dir;
  const auto path = dir / "g.db";
  testing::create_graph(path, testing::fixture_text("graphs/small.sql"));
  Ostrel store = create(path);
  // Makes sure there is something to clear, since the zero counts below would prove little on an
  // empty graph.
  ASSERT_GT(count_of(store, "SELECT COUNT(*) FROM graph_nodes"), 0);
  ASSERT_TRUE(store.clear());
  for (const char* table : {"annotations", "wardline_state", "symbol_refs", "graph_edges", "graph_nodes",
                            "file_exports", "parse_failures", "declined_call_sites", "index_state"}) {
    EXPECT_EQ(count_of(store, "SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
  }
  // The version row has to survive, because a graph with an empty version table is refused as
  // format 0.
  EXPECT_EQ(count_of(store, "SELECT COUNT(*) FROM schema_version WHERE version = 10"), 1);
}

TEST(WriteLock, PoisonedLockFailsEveryWrite) {
  TempDir dir;
  Ostrel store = create(dir / "g.db");
  try {
    auto guard = store.write_conn();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  // The list is built before the loop starts, so all three writes are tried on the poisoned lock
  // and each has to fail by itself.
  for (const auto& result : {store.upsert_node(symbol("a::b", 1, 1)), store.upsert_edge(call_edge(1, 1, {})),
                             store.clear()}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Lock poisoned");
  }
  EXPECT_FALSE(store.begin_write());
}

TEST(WriteTransaction, WritesLandOnlyWhenCommitted) {
  TempDir dir;
  Ostrel store = create(dir / "g.db");
  {
    // This transaction ends without a commit, so its destructor rolls the "dropped" node back.
    auto tx = store.begin_write();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(store.upsert_node(symbol("dropped", 1, 1)));  // same thread: the lock nests
  }
  {
    auto tx = store.begin_write();
    ASSERT_TRUE(store.upsert_node(symbol("kept", 1, 1)));
    {
      auto inner = store.begin_write();  // a nested step rolls back alone
      ASSERT_TRUE(inner);
      ASSERT_TRUE(store.upsert_node(symbol("inner", 1, 1)));
    }
    // The nested step has already been undone by now, and the outer one can still commit its own
    // node.
    ASSERT_TRUE(tx->commit());
  }
  // group_concat joins all ids with commas, so a surviving "dropped" or "inner" would show up in
  // the text.
  EXPECT_EQ(row_of(store, "SELECT group_concat(id) FROM graph_nodes"), "kept");
}

}  // namespace
}  // namespace ostrel
