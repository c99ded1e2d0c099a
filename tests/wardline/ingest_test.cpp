// Report discovery at the candidate paths, the .wdl sidecar count, and the
// ingestion's failure behaviour: a refused report is a warning naming it, a
// failed ingestion leaves the graph as it was.
#include "wardline/ingest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indexer/pipeline.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "util/sha256.h"

namespace ostrel::wardline {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::write_file;

// The smallest report with an entry. Another test cuts off its opening brace to put metadata in
// front, so the text has to start with "{".
constexpr std::string_view kOneAsset = R"({"assets":[{"path":["db"],"location":{"file":"a.py","line":1}}]})";
constexpr std::string_view kTwoAssetsOneThreat =
    R"({"assets":[{"path":["a"],"location":{"file":"a.py","line":1}},)"
    R"({"path":["b"],"location":{"file":"a.py","line":2}},{"path":["c"],"location":{"file":"a.py","line":3}}],)"
    R"("threats":[{"name":"t","canonical_name":"t","location":{"file":"a.py","line":4}},)"
    R"({"name":"u","canonical_name":"u","location":{"file":"a.py","line":5}}]})";

// Returns the first field of that name. An absent field gives "(missing)", which keeps it distinct
// from one that is present but empty.
std::string field(const IngestEvent& e, std::string_view name) {
  for (const auto& [k, v] : e.fields) {
    if (k == name) return v;
  }
  return "(missing)";
}

// The repository-relative path of the report found, or "" for none.
std::string found_at(const fs::path& root, IngestLog& log) {
  auto found = find_report(root, log);
  // lexically_relative works on the text of the paths and resolves no links, so the result is the
  // candidate name as it was joined to the root.
  return found ? found->path.lexically_relative(root).string() : "";
}

TEST(FindReport, TakesTheFirstUsableCandidate) {
  // Each case lists the files to create, the candidate expected to be taken ("" for none), one
  // event that must be logged, and whether any warning may appear.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // path, content ("/" ending: a directory)
    std::string found;
    std::string event;  // the message an event must carry, when one is expected
    bool warned;
  };
  // An ordinary literal is needed here, since a raw string would keep "\xff" as four characters.
  // The byte 0xFF cannot occur in UTF-8, while the JSON around it is well formed, so only the
  // encoding can cause the refusal.
  const std::string bad_utf8 = "{\"assets\":[{\"path\":[\"\xff\"],\"location\":{\"file\":\"a\",\"line\":1}}]}";
  // An unusable candidate does not end the search: after "{}" or a directory, a later path is
  // still taken. The same message, "Could not read Wardline report", comes with a warning for the
  // text that is not UTF-8 and without one for the directory, which is why events and warnings are
  // checked separately.
  const Case cases[] = {
      {"the first of two valid reports",
       {{"wardline-report.json", std::string(kOneAsset)}, {".wardline/report.json", std::string(kOneAsset)}},
       "wardline-report.json",
       "Found Wardline report",
       false},
      {"a report without entries is skipped",
       {{"wardline-report.json", "{}"}, {"threat-model.json", std::string(kOneAsset)}},
       "threat-model.json",
       "Ignoring file at a Wardline report path",
       true},
      {"a directory at a candidate path",
       {{"wardline-report.json/", ""}, {".wardline/threat-model.json", std::string(kOneAsset)}},
       ".wardline/threat-model.json",
       "Could not read Wardline report",
       false},
      {"a malformed report",
       {{"wardline-report.json", "{\"assets\": [}"}},
       "",
       "Failed to parse Wardline report",
       true},
      {"text that is not UTF-8 is unreadable",
       {{"wardline-report.json", bad_utf8}},
       "",
       "Could not read Wardline report",
       true},
      {"a report of shields only",
       {{".wardline/wardline-report.json", R"({"shields":[{"reason":null,"location":{"file":"a.py","line":1}}]})"}},
       ".wardline/wardline-report.json",
       "Found Wardline report",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    for (const auto& [path, content] : c.files) {
      if (path.ends_with('/')) {
        fs::create_directories(root.path() / path);
      } else {
        // For a candidate directly under the root the parent is the root itself, and the call does
        // nothing; for the others it creates .wardline.
        fs::create_directories((root.path() / path).parent_path());
        write_file(root.path() / path, content);
      }
    }
    IngestLog log;
    EXPECT_EQ(found_at(root.path(), log), c.found);
    // The match is by prefix, so a message may go on after the text given in the case.
    EXPECT_NE(log.find_prefix(c.event), nullptr);
    // Comparing the two flags checks both directions: an unexpected warning fails the case just as
    // a missing one does.
    EXPECT_EQ(!log.warnings().empty(), c.warned);
  }
}

TEST(FindReport, ARefusedReportIsAWarningNamingTheFileAndTheFault) {
  TempDir root;
  write_file(root / "wardline-report.json", "{\"assets\": [}");
  IngestLog log;
  EXPECT_FALSE(find_report(root.path(), log).has_value());
  // Fatal, because the lines below index the first warning.
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_THAT(log.warnings()[0], HasSubstr("Failed to parse Wardline report (path: " +
                                           (root.path() / "wardline-report.json").string() + "; error: "));
  // Columns count from 1: in {"assets": [} the bracket is character 12 and the brace that cannot
  // follow it is character 13.
  EXPECT_THAT(log.warnings()[0], HasSubstr("at line 1, column 13"));
}

// The linked report is valid, so its location is the only ground for refusing it. The second link
// points to a file that was never created and must leave no trace: exactly one event is expected
// for the two links.
TEST(FindReport, LinksLeadingOutOfTheRootAreRefusedDanglingOnesIgnored) {
  TempDir outside;
  write_file(outside / "report.json", kOneAsset);
  TempDir root;
  fs::create_symlink(outside / "report.json", root / "wardline-report.json");
  fs::create_symlink(root / "missing.json", root / "threat-model.json");
  IngestLog log;
  EXPECT_FALSE(find_report(root.path(), log).has_value());
  ASSERT_EQ(log.events().size(), 1u);
  EXPECT_EQ(log.events()[0].message, "Could not read Wardline report");
  EXPECT_THAT(field(log.events()[0], "error"), HasSubstr("outside the repository root"));
}

TEST(FindReport, FoundEventAndHashOfTheBytesRead) {
  TempDir root;
  write_file(root / "threat-model.json", kTwoAssetsOneThreat);
  IngestLog log;
  const auto found = find_report(root.path(), log);
  ASSERT_TRUE(found.has_value());
  // The hash covers the file's exact bytes and not a re-serialized form of the parsed report, so
  // even a change of whitespace alters it.
  EXPECT_EQ(found->hash, sha256_hex(kTwoAssetsOneThreat));
  EXPECT_EQ(found->path, root.path() / "threat-model.json");
  const IngestEvent* event = log.find("Found Wardline report");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(field(*event, "annotations"), "5");
  EXPECT_EQ(field(*event, "entries"), "5");
}

TEST(Sidecars, CountsWdlFilesEightLevelsDown) {
  TempDir root;
  const fs::path base = root.path() / ".wardline/annotations";
  // Only the last two names count. The match is case-sensitive, which drops x.WDL; ".wdl" is a
  // file name without an extension; and x.wdl.bak ends in another one. The files are empty, so the
  // count cannot depend on their content.
  for (const char* name : {"x.WDL", ".wdl", "x.wdl.bak", "x.y.wdl", "a/b.wdl"}) {
    fs::create_directories((base / name).parent_path());
    write_file(base / name, "");
  }
  fs::path deep = base;
  // The file atN.wdl lies N directories below the base. Nine levels are built so that the last one
  // falls just outside the limit: 2 named files plus 8 levels give 10, and at9.wdl is left out.
  for (int level = 1; level <= 9; ++level) {
    deep /= "d";
    fs::create_directories(deep);
    write_file(deep / ("at" + std::to_string(level) + ".wdl"), "");
  }
  // x.y.wdl, a/b.wdl and the files in levels 1 to 8.
  EXPECT_EQ(count_wdl_sidecars(root.path()), 10u);
}

TEST(Sidecars, WarnWhenTheReportCannotSayItMatchesThem) {
  TempDir root;
  fs::create_directories(root / ".wardline/annotations/a");
  write_file(root / ".wardline/annotations/a/b.wdl", "");
  // Dropping the first character of kOneAsset lets its "assets" member follow the metadata within
  // one object. The empty annotation_hash must be treated like an absent one.
  write_file(root / "wardline-report.json",
             R"({"metadata":{"annotation_hash":""},)" + std::string(kOneAsset).substr(1));
  IngestLog log;
  ASSERT_TRUE(find_report(root.path(), log).has_value());
  const IngestEvent* warned = log.find_prefix("Wardline report carries no metadata.annotation_hash");
  ASSERT_NE(warned, nullptr);
  EXPECT_EQ(field(*warned, "wdl_files"), "1");

  fs::remove(root / "wardline-report.json");
  // A second log keeps the events of the first search from satisfying the checks below.
  IngestLog none;
  // The .wardline directory alone gives an empty synthesized report.
  const auto synthesized = find_report(root.path(), none);
  ASSERT_TRUE(synthesized.has_value());
  EXPECT_EQ(synthesized->report.entry_count(), 0u);
  EXPECT_EQ(synthesized->path, root.path() / ".wardline/inline-synthesized.virtual");
  EXPECT_NE(none.find_prefix("Wardline external-mode annotations found"), nullptr);
}

// A store of its own, with foreign keys off as in a build.
class IngestTest : public ::testing::Test {
 protected:
  // Throws on failure because GoogleTest's fatal assertions need a function returning void and
  // cannot be used in a constructor.
  IngestTest() {
    auto opened = Ostrel::open_or_create(dir_ / "graph.db", OstrelConfig::defaults(), "PRAGMA foreign_keys = OFF;");
    if (!opened) throw std::runtime_error(opened.error().message());
    store_.emplace(std::move(*opened));
  }
  // The guard holds the read connection until the query's text has been built, and gives it back
  // on return.
  std::string rows(std::string_view sql) const {
    auto guard = store_->read_conn_public();
    return testing::query_rows(guard->conn(), sql);
  }

  // Members are destroyed in reverse order, so the store closes before the directory holding its
  // database goes away. The database lies outside root_, the tree that is searched for reports.
  TempDir dir_;
  TempDir root_;
  std::optional<Ostrel> store_;
};

TEST_F(IngestTest, NothingFoundTouchesNoTable) {
  write_file(root_ / "a.py", "x = 1\n");
  {
    // The inner block ends the write guard before ingest() works on the same store.
    auto guard = store_->write_conn();
    ASSERT_TRUE(guard->conn().execute_batch(
        "INSERT INTO annotations (id, file_path, line, verb, annotation_json) VALUES ('old', 'a.py', 1, 'x', '{}')"));
  }
  const IngestOutcome outcome = ingest(*store_, root_.path());
  EXPECT_EQ(outcome.annotations, 0u);
  EXPECT_TRUE(outcome.warnings.empty());
  // A run that finds a report replaces the earlier annotations. The surviving row shows that this
  // clearing does not happen when there is no report.
  EXPECT_EQ(rows("SELECT id FROM annotations"), "old");
}

TEST_F(IngestTest, AFailedIngestionLeavesNothingOfItself) {
  write_file(root_ / "wardline-report.json", kTwoAssetsOneThreat);
  ASSERT_FALSE(ingest(*store_, root_.path()).failure.has_value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM annotations"), "5");
  // The nodes are recorded along with the row count, so that vocabulary left over from the failed
  // run would be noticed.
  const std::string nodes_before = rows("SELECT id FROM graph_nodes ORDER BY id");

  // The next ingestion cannot write its record: its deletions and rows go too.
  write_file(root_ / "wardline-report.json", kOneAsset);
  {
    auto guard = store_->write_conn();
    // Dropping the table makes the run fail at its record, after the old rows have been deleted
    // and the new one written. That is the case that needs a rollback.
    ASSERT_TRUE(guard->conn().execute_batch("DROP TABLE wardline_state"));
  }
  const IngestOutcome failed = ingest(*store_, root_.path());
  ASSERT_TRUE(failed.failure.has_value());
  EXPECT_EQ(failed.annotations, 0u);
  EXPECT_EQ(failed.edges, 0u);
  ASSERT_FALSE(failed.warnings.empty());
  EXPECT_THAT(failed.warnings.back(), HasSubstr("Wardline ingestion failed: Database error: no such table"));
  // Five are the rows of the first run. Had the second run's work been kept, its single asset
  // would give 1.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM annotations"), "5");
  EXPECT_EQ(rows("SELECT id FROM graph_nodes ORDER BY id"), nodes_before);
}

// The store holds no code, so neither exposure can reach a symbol. An empty filtered_by_features
// still counts as narrowing, to 0 features: its presence matters and not its length. ElementsAre
// fixes both the number of warnings and their order.
TEST_F(IngestTest, ReportsWhatDidNotReachASymbol) {
  write_file(root_ / "wardline-report.json",
             R"({"metadata":{"parse":{"errors":1,"warnings":0,"unparsed_annotations":2}},"filtered_by_features":[],)"
             R"("exposures":[{"asset":"a","threat":"t","location":{"file":"a.py","line":1}},)"
             R"({"asset":"a","threat":"t","location":{"file":"/abs.py","line":2}}]})");
  const IngestOutcome outcome = ingest(*store_, root_.path());
  EXPECT_EQ(outcome.annotations, 2u);
  // Both exposures join the same asset to the same threat, yet two edges are reported, so this
  // figure counts annotations that give an edge and not distinct pairs.
  EXPECT_EQ(outcome.edges, 2u);
  EXPECT_THAT(outcome.warnings, ::testing::ElementsAre(
                                    HasSubstr("Wardline could not read 2 annotation line(s)"),
                                    HasSubstr("ingesting a report narrowed to 0 feature(s)"),
                                    HasSubstr("wardline: 2 of 2 code annotations did not reach a symbol node"),
                                    HasSubstr("1 annotation location(s) name a file that is not repository-relative")));
  EXPECT_EQ(rows("SELECT annotations_count FROM wardline_state"), "2");
}

// A line or end line above 9223372036854775807 cannot be bound as an SQL
// integer: that row's insert fails with the insert warning, and every other
// row of the report is kept.
TEST_F(IngestTest, ALineBeyondAnSqlIntegerFailsOnlyItsOwnRow) {
  // The second asset's line is 2^63, one more than fits; the third's is 2^63 - 1, the largest that
  // does. The first shield has an ordinary line but an end line of 2^64 - 1, which is enough to
  // lose its row. Two of the five entries fail and three stay.
  write_file(root_ / "wardline-report.json",
             R"({"assets":[{"path":["a"],"location":{"file":"a.py","line":1}},)"
             R"({"path":["b"],"location":{"file":"a.py","line":9223372036854775808}},)"
             R"({"path":["c"],"location":{"file":"a.py","line":9223372036854775807}}],)"
             R"("shields":[{"reason":null,"location":{"file":"a.py","line":3,"end_line":18446744073709551615}},)"
             R"({"reason":null,"location":{"file":"a.py","line":4}}]})");
  const IngestOutcome outcome = ingest(*store_, root_.path());
  ASSERT_FALSE(outcome.failure.has_value());
  EXPECT_EQ(outcome.annotations, 3u);
  // Counts only the insert warnings, since the report may give rise to others, such as annotations
  // that reach no symbol.
  const auto failed = std::count_if(outcome.warnings.begin(), outcome.warnings.end(), [](const std::string& w) {
    return w.starts_with("wardline: annotation insert failed: ") && w.find("too large") != std::string::npos;
  });
  EXPECT_EQ(failed, 2) << ::testing::PrintToString(outcome.warnings);
  EXPECT_EQ(rows("SELECT line FROM annotations ORDER BY line"), "1\n4\n9223372036854775807");
  EXPECT_EQ(rows("SELECT annotations_count FROM wardline_state"), "3");
}

TEST(IngestPipeline, BuildWarningsCarryTheIngestionsWarnings) {
  testing::IsolatedHome home;
  TempDir store;
  // Sends the builder's output to a temporary store. The variable is set before the builder is
  // constructed and stays set until the test ends.
  testing::ScopedEnv env("TARVIK_OSTREL_DIR", store.path().string());
  TempDir project;
  fs::copy(fs::path(OSTREL_FIXTURES) / "wardline/basic", project.path(), fs::copy_options::recursive);
  auto stats = indexer::OstrelBuilder(OstrelConfig::defaults()).build(project.path(), "0123456789abcdef");
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->annotations, 20u);
  // The build test finds nine relation edges for this fixture; the tenth is the second exposure of
  // user-db to T1, which is counted here but shares a stored edge.
  EXPECT_EQ(stats->annotation_edges, 10u);
  EXPECT_THAT(stats->warnings, ::testing::ElementsAre(
                                   HasSubstr("wardline: 3 of 15 code annotations did not reach a symbol node"),
                                   HasSubstr("wardline: 1 code annotation(s) anchored differently"),
                                   HasSubstr("2 annotation location(s) name a file that is not repository-relative")));
}

}  // namespace
}  // namespace ostrel::wardline
