#include "store/schema.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "store/graph.h"
#include "support/graph_fixture.h"

namespace ostrel {
namespace {

using testing::TempDir;

// Throws instead of asserting, because gtest's ASSERT macros work only in functions that return
// void; gtest records the exception as a failure of the running test. A path that does not exist
// yet gives an empty database.
sqlite::Connection open_rw(const std::filesystem::path& db) {
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadWriteCreate);
  if (!conn) throw std::runtime_error(conn.error().message);
  return std::move(*conn);
}

// ASSERT_TRUE returns from this helper, not from the test that called it: after a failed batch the
// test is marked as failed but carries on with its next line.
void exec(sqlite::Connection& conn, std::string_view sql) {
  auto done = conn.execute_batch(sql);
  ASSERT_TRUE(done) << done.error().message;
}

// Columns are joined by one blank and NULL is written as "-", so the row (10, NULL) becomes "10
// -". A text value that itself holds a blank or is "-" cannot be told apart from that; queries
// have to be chosen with this in mind.
std::vector<std::string> strings(sqlite::Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().message);
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    std::string line;
    for (int i = 0; i < row.column_count(); ++i) {
      // Text is tried first. NULL counts as a successful read with an empty optional, while an
      // integer makes the text read fail and so leads to the integer read. Queries passed here
      // should therefore yield just text, integers and NULL.
      auto text = row.get<std::optional<std::string>>(i);
      const std::string value = text ? text->value_or("-") : std::to_string(row.get<int64_t>(i).value());
      line += (i ? " " : "") + value;
    }
    out.push_back(line);
  });
  if (!walked) throw std::runtime_error(walked.error().message);
  return out;
}

int64_t count(sqlite::Connection& conn, std::string_view sql) { return conn.query_int64(sql).value(); }

// The ten tables of the format, in step with the count of 10 that the tests expect from
// sqlite_master.
const char* const kTables[] = {"schema_version", "graph_nodes",  "graph_edges",         "symbol_refs",
                               "file_exports",   "index_state",  "parse_failures",      "declined_call_sites",
                               "annotations",    "wardline_state"};

// One line per column: name, type, "nn" when NOT NULL, "=default", "pkN".
std::string describe(sqlite::Connection& conn, const std::string& table) {
  std::string out;
  // The table name is pasted into the SQL, so it must be a plain name without quotes. Sorting by
  // cid gives the order of declaration, and "notnull" is quoted because it is also an SQL keyword
  // in SQLite.
  for (const auto& col : strings(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                           table + "') ORDER BY cid")) {
    // A line such as "visibility TEXT 0 'private' 0" is split into its five fields and comes out
    // as "visibility TEXT ='private'".
    std::istringstream in(col);
    std::string name, type, notnull, dflt, pk;
    in >> name >> type >> notnull >> dflt;
    // getline takes the rest of the line with the blank in front of it, " 0" for example, which is
    // why the first character is cut off afterwards.
    std::getline(in, pk);
    // No default of the format holds a blank, so the fields split on blanks.
    pk = pk.empty() ? "" : pk.substr(1);
    // pk is 0 for a column outside the primary key and otherwise its place in the key counted from
    // 1, so a key over four columns shows as pk1 to pk4.
    out += name + " " + type + (notnull == "1" ? " nn" : "") + (dflt == "-" ? "" : " =" + dflt) +
           (pk == "0" ? "" : " pk" + pk) + "\n";
  }
  // SQLite numbers foreign keys from the last declared to the first, so descending ids restore the
  // declared order: from_id before to_id in graph_edges.
  for (const auto& fk : strings(conn, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                                          table + "') ORDER BY id DESC")) {
    out += "fk " + fk + "\n";
  }
  // Origin 'u' selects the indexes that stem from UNIQUE constraints; those behind primary keys
  // and those made by CREATE INDEX have other origins. The columns of one index are folded into a
  // line like "unique from_id,to_id,edge_type".
  for (const auto& u : strings(conn, "SELECT group_concat(ii.name, ',') FROM pragma_index_list('" + table +
                                         "') il, pragma_index_info(il.name) ii WHERE il.origin = 'u' GROUP BY il.name")) {
    out += "unique " + u + "\n";
  }
  return out;
}

TEST(Schema, NewFileGetsTheWholeFormat) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  // A file without a version table is not an error: the check succeeds and holds nullopt.
  EXPECT_EQ(schema::check_schema_version(conn).value(), std::nullopt);
  ASSERT_TRUE(schema::prepare_for_build(conn));

  // The filter leaves out SQLite's own tables; sqlite_sequence exists here as well because
  // graph_edges uses AUTOINCREMENT.
  EXPECT_EQ(count(conn, "select count(*) from sqlite_master where type='table' and name not like 'sqlite_%'"), 10);
  // Indexes that SQLite makes by itself for keys and UNIQUE constraints are named
  // sqlite_autoindex_..., so the pattern skips them. The number must match the length of the list
  // in IndexesInCreationOrder.
  EXPECT_EQ(count(conn, "select count(*) from sqlite_master where type='index' and name like 'idx_%'"), 27);
  EXPECT_EQ(strings(conn, "SELECT version FROM schema_version"), std::vector<std::string>{"10"});
  // Checks the shape of the timestamp, as in "2001-02-03 04:05:06", because its value depends on
  // the clock.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM schema_version WHERE created_at GLOB "
                        "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            1);
  EXPECT_EQ(schema::check_schema_version(conn).value(), 10u);
  for (const char* table : kTables) {
    // The comparison on the right is the expected row count: true, that is 1, for schema_version
    // and false, that is 0, for the other nine tables.
    EXPECT_EQ(count(conn, std::string("SELECT count(*) FROM ") + table), table == std::string("schema_version"))
        << table;
  }
}

// Compares each table with its full description, so an added, renamed or reordered column fails
// here. A key column such as "id TEXT pk1" has no "nn", since SQLite does not derive NOT NULL from
// PRIMARY KEY in an ordinary table.
TEST(Schema, TablesHaveTheFormatsColumns) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  ASSERT_TRUE(schema::create_schema(conn));
  // An expression default must stand in parentheses in the CREATE TABLE text, but table_info
  // reports it without them.
  const std::string now = " =datetime('now')";
  const std::pair<const char*, std::string> expected[] = {
      {"schema_version", "version INTEGER pk1\ncreated_at TEXT nn" + now + "\n"},
      {"graph_nodes",
       "id TEXT pk1\nlevel INTEGER nn\nnode_type TEXT nn\nname TEXT nn\nqualified_name TEXT\nfile_path TEXT\n"
       "line_start INTEGER\nline_end INTEGER\ncolumn_start INTEGER\ncolumn_end INTEGER\nparent_id TEXT\n"
       "visibility TEXT ='private'\ndescription TEXT\nsignature TEXT\ncontent_hash TEXT\nnloc INTEGER\n"
       "metadata_json TEXT\ncreated_at TEXT nn" + now + "\nupdated_at TEXT nn" + now + "\n"
       "fk parent_id graph_nodes id CASCADE\n"},
      {"graph_edges",
       "id INTEGER pk1\nfrom_id TEXT nn\nto_id TEXT nn\nedge_type TEXT nn\nconfidence REAL =1.0\n"
       "weight INTEGER =1\nline INTEGER\ncolumn INTEGER\nmetadata_json TEXT\ncreated_at TEXT nn" + now + "\n"
       "fk from_id graph_nodes id CASCADE\nfk to_id graph_nodes id CASCADE\n"
       "unique from_id,to_id,edge_type\n"},
      {"symbol_refs",
       "id TEXT pk1\nsource_file TEXT nn\nsource_line INTEGER nn\nsource_column INTEGER nn\n"
       "target_name TEXT nn\nqualified_target TEXT\nresolved_target_id TEXT\nresolution_confidence REAL =0.0\n"
       "ref_type TEXT nn\nresolution_method TEXT\ncreated_at TEXT nn" + now + "\nupdated_at TEXT nn" + now + "\n"
       "fk resolved_target_id graph_nodes id SET NULL\n"},
      {"file_exports",
       "file_path TEXT pk1\ncontent_hash TEXT nn\nexports_hash TEXT nn\nexports_json TEXT nn\n"
       "last_indexed_at TEXT nn" + now + "\n"},
      {"index_state",
       "id TEXT pk1\nroot_path TEXT nn\nid_scheme TEXT\nproject_identity TEXT\ngit_commit TEXT\n"
       "git_branch TEXT\ngit_tree TEXT\nis_complete INTEGER =0\nhas_uncommitted_changes INTEGER =0\n"
       "total_nodes INTEGER =0\ntotal_edges INTEGER =0\nfiles_indexed INTEGER =0\nunresolved_refs INTEGER =0\n"
       "total_lines INTEGER =0\nlast_indexed_at TEXT nn" + now + "\nstats_json TEXT\n"},
      {"parse_failures",
       "file_path TEXT pk1\nlanguage TEXT nn\nerror_nodes INTEGER nn\nmissing_nodes INTEGER nn\n"
       "bytes_unparsed INTEGER nn\nbytes_total INTEGER nn\nfirst_error_line INTEGER\nfirst_error_text TEXT\n"
       "indexed_at TEXT nn" + now + "\n"},
      {"declined_call_sites",
       "from_id TEXT nn pk1\ntarget_text TEXT nn pk2\nline INTEGER nn pk3\ncolumn INTEGER nn pk4\n"
       "reason TEXT nn\ndetail TEXT\ncaller_language TEXT\nmetadata_json TEXT\n"},
      {"annotations",
       "id TEXT pk1\nnode_id TEXT\nfile_path TEXT nn\nline INTEGER nn\nend_line INTEGER\nverb TEXT nn\n"
       "annotation_json TEXT nn\nseverity TEXT\ncwe_refs TEXT\nowasp_refs TEXT\ndata_classification TEXT\n"
       "tag_id TEXT\nis_shielded INTEGER =0\naccepted_by TEXT\nexpires TEXT\nproducer_node_id TEXT\n"
       "structural_node_id TEXT\nanchor_agreement TEXT\nwardline_version TEXT\ncreated_at TEXT nn" + now + "\n"
       "fk node_id graph_nodes id SET NULL\n"},
      {"wardline_state",
       "id INTEGER =1 pk1\nreport_path TEXT\nreport_hash TEXT\nwardline_version TEXT\nrepo TEXT\n"
       "commit_sha TEXT\nbranch TEXT\ngenerated_at TEXT\nannotation_hash TEXT\nannotations_count INTEGER =0\n"
       "ingested_at TEXT nn" + now + "\n"},
  };
  for (const auto& [table, columns] : expected) EXPECT_EQ(describe(conn, table), columns) << table;
  // table_info does not show AUTOINCREMENT. SQLite creates sqlite_sequence along with the first
  // table that uses it, so the presence of that table is tested instead.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), 1)
      << "graph_edges ids are AUTOINCREMENT, never reused";
}

TEST(Schema, IndexesInCreationOrder) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  ASSERT_TRUE(schema::create_schema(conn));
  const std::vector<std::string> expected = {
      "idx_nodes_level graph_nodes(level)",
      "idx_nodes_type graph_nodes(node_type)",
      "idx_nodes_name graph_nodes(name)",
      "idx_nodes_path graph_nodes(file_path)",
      "idx_nodes_parent graph_nodes(parent_id)",
      "idx_nodes_qualified graph_nodes(qualified_name)",
      "idx_edges_from graph_edges(from_id)",
      "idx_edges_to graph_edges(to_id)",
      "idx_edges_type graph_edges(edge_type)",
      "idx_edges_from_type graph_edges(from_id, edge_type)",
      "idx_edges_to_type graph_edges(to_id, edge_type)",
      "idx_refs_source symbol_refs(source_file)",
      "idx_refs_target symbol_refs(target_name)",
      "idx_refs_resolved symbol_refs(resolved_target_id)",
      "idx_refs_unresolved symbol_refs(resolution_confidence) WHERE resolution_confidence < 0.5",
      "idx_declined_reason declined_call_sites(reason)",
      "idx_declined_from declined_call_sites(from_id)",
      "idx_annotations_file annotations(file_path)",
      "idx_annotations_verb annotations(verb)",
      "idx_annotations_node annotations(node_id)",
      "idx_annotations_severity annotations(severity)",
      "idx_annotations_tag annotations(tag_id)",
      "idx_annotations_file_line annotations(file_path, line)",
      "idx_annotations_shielded annotations(is_shielded) WHERE is_shielded = 1",
      "idx_annotations_expires annotations(expires) WHERE expires IS NOT NULL",
      "idx_annotations_anchor_conflict annotations(anchor_agreement) WHERE anchor_agreement = 'conflict'",
      "idx_parse_failures_language parse_failures(language)",
  };
  std::vector<std::string> actual;
  // Automatic indexes have a NULL sql and drop out here. On a fresh file, where nothing has been
  // dropped, the rowids of sqlite_master follow the order of creation.
  for (auto sql : strings(conn, "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                "ORDER BY rowid")) {
    const std::string prefix = "CREATE INDEX ";  // SQLite keeps the text without IF NOT EXISTS
    // This also turns away a "CREATE UNIQUE INDEX", so uniqueness cannot slip into one of these
    // indexes unnoticed.
    ASSERT_TRUE(sql.starts_with(prefix)) << sql;
    sql = sql.substr(prefix.size());
    // Cuts at the first " ON ", four characters long: "idx_nodes_level ON graph_nodes(level)"
    // becomes "idx_nodes_level graph_nodes(level)". A WHERE clause stays attached and is compared
    // too.
    const auto on = sql.find(" ON ");
    actual.push_back(sql.substr(0, on) + " " + sql.substr(on + 4));
  }
  EXPECT_EQ(actual, expected);
}

TEST(Schema, CreatingTwiceChangesNothing) {
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  ASSERT_TRUE(schema::prepare_for_build(conn));
  // The old date makes a rewritten version row visible: had the second call replaced the row,
  // created_at would hold the current time.
  exec(conn, "UPDATE schema_version SET created_at = '2001-02-03 04:05:06';"
             "INSERT INTO graph_nodes (id, level, node_type, name) VALUES ('file:a.py', 2, 'file', 'a.py');");
  const auto before = strings(conn, "SELECT sql FROM sqlite_master ORDER BY rowid");
  ASSERT_TRUE(schema::prepare_for_build(conn));
  EXPECT_EQ(strings(conn, "SELECT sql FROM sqlite_master ORDER BY rowid"), before);
  EXPECT_EQ(strings(conn, "SELECT version, created_at FROM schema_version"),
            std::vector<std::string>{"10 2001-02-03 04:05:06"});
  EXPECT_EQ(count(conn, "SELECT count(*) FROM graph_nodes"), 1);
}

TEST(Schema, OlderVersionsAreDroppedAndRebuilt) {
  for (int version : {9, 7, 1}) {
    SCOPED_TRACE(version);
    TempDir dir;
    auto conn = open_rw(dir / "g.db");
    // The second row, 3, makes the version table hold several versions: the highest is 9, 7 and 3
    // in the three rounds, each below 10. The row in graph_edges refers to node 'x', so with
    // foreign keys enforced, dropping graph_nodes while that row still exists would be refused.
    exec(conn, "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, created_at TEXT);"
               "INSERT INTO schema_version (version) VALUES (" + std::to_string(version) + "), (3);"
               "CREATE TABLE graph_nodes (id TEXT PRIMARY KEY, kind TEXT);"
               "INSERT INTO graph_nodes VALUES ('x', 'old');"
               "CREATE TABLE graph_edges (a TEXT REFERENCES graph_nodes(id), b TEXT);"
               "INSERT INTO graph_edges VALUES ('x', 'y');"
               "CREATE TABLE annotations (id TEXT);"
               "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('keep me');");
    ASSERT_TRUE(schema::prepare_for_build(conn));
    EXPECT_EQ(strings(conn, "SELECT version FROM schema_version"), std::vector<std::string>{"10"});
    EXPECT_EQ(count(conn, "SELECT count(*) FROM graph_nodes"), 0);
    EXPECT_EQ(count(conn, "SELECT count(*) FROM graph_edges"), 0);
    // The column kind exists just in the planted table. Its absence, with the full 19 columns,
    // shows that the table was made anew and not merely emptied.
    EXPECT_EQ(count(conn, "SELECT count(*) FROM pragma_table_info('graph_nodes') WHERE name = 'kind'"), 0);
    EXPECT_EQ(count(conn, "SELECT count(*) FROM pragma_table_info('graph_nodes')"), 19);
    EXPECT_EQ(count(conn, "SELECT count(*) FROM pragma_table_info('annotations')"), 20);
    EXPECT_EQ(strings(conn, "SELECT text FROM notes"), std::vector<std::string>{"keep me"})
        << "only the format's own tables are dropped";
  }
}

// Preparing succeeds and deletes nothing when the file holds version 11, yet opening the file is
// refused. Success of prepare_for_build is therefore no sign that the graph can be opened.
TEST(Schema, NewerVersionIsKeptAndStillRefused) {
  testing::TestGraph graph;
  graph.exec("INSERT INTO schema_version (version) VALUES (11);"
             "INSERT INTO graph_nodes (id, level, node_type, name) VALUES ('file:a.py', 2, 'file', 'a.py');");
  {
    // The inner scope ends this connection before open_existing opens the same path.
    auto conn = graph.connect();
    ASSERT_TRUE(schema::prepare_for_build(conn));
    // The parentheses around the vector keep the macro from reading the comma between its elements
    // as the start of another argument.
    EXPECT_EQ(strings(conn, "SELECT version FROM schema_version ORDER BY version"),
              (std::vector<std::string>{"10", "11"}));
    EXPECT_EQ(count(conn, "SELECT count(*) FROM graph_nodes"), 1);
  }
  auto opened = Ostrel::open_existing(graph.path(), OstrelConfig::oss());
  ASSERT_FALSE(opened);
  // With 10 and 11 both present, the higher one is reported as the version found.
  EXPECT_EQ(opened.error().found, 11u);
}

// Covers a missing version table and one without rows. Both mean that no version is known, which
// must not be taken for an old version, since tables of an old version are dropped.
TEST(Schema, UnversionedTablesAreKeptWithTheirColumns) {
  for (const char* version_table : {"", "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, created_at TEXT);"}) {
    SCOPED_TRACE(version_table);
    TempDir dir;
    auto conn = open_rw(dir / "g.db");
    // The planted table has the six columns that the idx_nodes_ indexes cover, so all 27 indexes
    // can be made on it although other columns of the format are absent. The extra column owner
    // proves that the table itself was kept.
    exec(conn, std::string(version_table) +
                   "CREATE TABLE graph_nodes (id TEXT PRIMARY KEY, level INTEGER, node_type TEXT, name TEXT,"
                   " qualified_name TEXT, file_path TEXT, parent_id TEXT, owner TEXT);"
                   "INSERT INTO graph_nodes (id, owner) VALUES ('n', 'someone else');");
    ASSERT_TRUE(schema::prepare_for_build(conn));
    EXPECT_EQ(strings(conn, "SELECT id, owner FROM graph_nodes"), std::vector<std::string>{"n someone else"});
    EXPECT_EQ(strings(conn, "SELECT version FROM schema_version"), std::vector<std::string>{"10"});
    EXPECT_EQ(count(conn, "select count(*) from sqlite_master where type='table' and name not like 'sqlite_%'"), 10);
    EXPECT_EQ(count(conn, "select count(*) from sqlite_master where type='index' and name like 'idx_%'"), 27);
  }
  // A foreign table without a column the indexes need stops the creation;
  // the table is still not touched.
  TempDir dir;
  auto conn = open_rw(dir / "g.db");
  exec(conn, "CREATE TABLE graph_nodes (id TEXT PRIMARY KEY, owner TEXT); INSERT INTO graph_nodes VALUES ('n', 'x');");
  auto made = schema::prepare_for_build(conn);
  ASSERT_FALSE(made);
  // level is named because idx_nodes_level is the first index to be created.
  EXPECT_EQ(made.error().message, "no such column: level");
  EXPECT_EQ(strings(conn, "SELECT id, owner FROM graph_nodes"), std::vector<std::string>{"n x"});
}

TEST(Schema, VersionCheckErrors) {
  TempDir dir;
  testing::write_file(dir / "junk.db", std::string(4096, 'x'));
  // Opening succeeds although the content is no database: SQLite reads the file lazily, so the
  // error surfaces with the first query that needs it.
  auto junk = open_rw(dir / "junk.db");
  auto version = schema::check_schema_version(junk);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message, "file is not a database");
  EXPECT_FALSE(schema::prepare_for_build(junk));

  auto conn = open_rw(dir / "null.db");
  // version is deliberately not a primary key here. In an INTEGER PRIMARY KEY column SQLite
  // replaces NULL by a new rowid, and no NULL would be stored.
  exec(conn, "CREATE TABLE schema_version (version INTEGER, created_at TEXT); INSERT INTO schema_version VALUES (NULL, 'x');");
  EXPECT_FALSE(schema::check_schema_version(conn)) << "a NULL version is an error, not a missing one";
}

TEST(Schema, TableStats) {
  testing::TestGraph graph("graphs/small.sql");
  // The two confidences sit on either side of the limit: 0.2 counts as low, 0.5 does not, so one
  // of the two refs is expected below. The partial index idx_refs_unresolved draws the same line
  // with "< 0.5".
  graph.exec("INSERT INTO symbol_refs (id, source_file, source_line, source_column, target_name, ref_type, "
             "resolution_confidence) VALUES ('r1', 'a', 1, 1, 't', 'calls', 0.2), ('r2', 'a', 2, 1, 't', 'calls', 0.5);");
  auto conn = graph.connect();
  auto stats = schema::get_table_stats(conn);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->nodes, 6);
  EXPECT_EQ(stats->edges, 4);
  EXPECT_EQ(stats->refs, 2);
  EXPECT_EQ(stats->low_confidence_refs, 1);
  // A missing table has to come back as an error; a count of zero would look like a graph without
  // refs.
  exec(conn, "DROP TABLE symbol_refs");
  auto broken = schema::get_table_stats(conn);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "no such table: symbol_refs");
}

}  // namespace
}  // namespace ostrel
