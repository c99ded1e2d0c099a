// The parse-health census and its note, on graphs with and without the
// parse-failure record.
#include "queries/parse_health.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// `count` file nodes.
std::string files(int count) {
  // The recursive part adds rows while i is below `count`, so files(3) inserts file:f1, file:f2
  // and file:f3. The seed row is selected before the bound is tested, so a count of 0 would still
  // insert one node.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO graph_nodes (id, level, node_type, name, file_path) "
         "SELECT 'file:f' || i, 2, 'file', 'f' || i, 'f' || i FROM n;";
}

// `path` and `language` are put in quotes here and must hold no single quote. `line` and `text`
// are pasted in as raw SQL, so the default gives a real NULL and a caller with a string brings its
// own quotes, as in "'def ('".
std::string failure(std::string_view path, std::string_view language, int unparsed, int total,
                    std::string_view line = "NULL", std::string_view text = "NULL") {
  return "INSERT INTO parse_failures (file_path, language, error_nodes, missing_nodes, bytes_unparsed, bytes_total, "
         "first_error_line, first_error_text) VALUES ('" + std::string(path) + "', '" + std::string(language) +
         "', 1, 0, " + std::to_string(unparsed) + ", " + std::to_string(total) + ", " + std::string(line) + ", " +
         std::string(text) + ");";
}

// Each call opens its own connection, so whatever the test did to the graph before the call (rows
// added, a table dropped or corrupted) is what the census reads.
ParseHealthCensus census_of(const TestGraph& graph) {
  auto conn = graph.connect();
  return parse_health_census(conn);
}

TEST(ParseHealth, CountsLanguagesAndWorstFiles) {
  TestGraph graph;
  // app/b.rb goes in before app/a.rb with the same loss, so the expected order cannot come from
  // insertion order. Only b.rb has an error text, and a.rb has no line either: each part of an
  // example is left out when its column is NULL. None of the three paths is among the nodes f1 to
  // f120, so the degraded count does not depend on a matching file node.
  graph.exec(files(120) + failure("app/b.rb", "Ruby", 25, 200, "12", "'def ('") + failure("app/a.rb", "Ruby", 25, 200) +
             failure("main.go", "Go", 7, 200, "3"));
  const ParseHealthCensus census = census_of(graph);
  EXPECT_TRUE(census.recorded);
  EXPECT_EQ(census.files_degraded, 3u);
  EXPECT_EQ(census.files_indexed, 120u);
  // 25 + 25 + 7.
  EXPECT_EQ(census.bytes_unparsed, 57u);
  EXPECT_EQ(census.by_language, (std::map<std::string, uint64_t>{{"Go", 1}, {"Ruby", 2}}));
  // Equal losses by path; 12.5% and 3.5% round to the even neighbour.
  EXPECT_EQ(census.examples,
            (std::vector<std::string>{"app/a.rb (12% lost)", "app/b.rb:12 (12% lost) — def (", "main.go:3 (4% lost)"}));
  // The share is (120 - 3) / 120 = 97.50%, with two decimals, while the losses in the examples are
  // whole percents.
  EXPECT_EQ(census.incompleteness_note(),
            "Incomplete: 3 of 120 indexed files were only partly parsed (97.50% of files read in full), so symbols, "
            "calls and imports inside those regions are absent from this answer rather than non-existent. By "
            "language — Go: 1, Ruby: 2.");
}

TEST(ParseHealth, EdgeCasesOfTheCensusAndNote) {
  // The table exists but has no rows: that counts as recorded, and with nothing degraded there is
  // no note, even though no file is indexed either.
  TestGraph empty;
  EXPECT_TRUE(census_of(empty).recorded);
  EXPECT_EQ(census_of(empty).incompleteness_note(), std::nullopt);

  TestGraph no_files;
  std::string six;
  // The losses fall from 10 bytes for f0 to 5 for f5, so f5 is the one missing once the list stops
  // at five. Every total is 0, which must give 0% rather than a division by zero.
  for (int i = 0; i < 6; ++i) six += failure("f" + std::to_string(i), "Rust", 10 - i, 0);
  no_files.exec(six);
  const ParseHealthCensus c = census_of(no_files);
  ASSERT_EQ(c.examples.size(), 5u);
  EXPECT_EQ(c.examples.front(), "f0 (0% lost)");  // no total: 0%
  EXPECT_EQ(c.examples.back(), "f4 (0% lost)");
  // With no file nodes there is nothing to take a share of, so the note says so in place of a
  // percentage.
  EXPECT_NE(c.incompleteness_note()->find("(coverage unknown)"), std::string::npos);

  TestGraph few_files;
  // Two degraded files against one indexed: the share has to stop at 0.00%, where a plain 1 - 2
  // would go negative or, unsigned, wrap round.
  few_files.exec(files(1) + failure("a", "Rust", 1, 2) + failure("b", "Rust", 1, 2));
  EXPECT_NE(census_of(few_files).incompleteness_note()->find("(0.00% of files read in full)"), std::string::npos);

  TestGraph old;
  // A missing table means an older graph and is told apart from a failed read: `recorded` is
  // false, but `read_error` stays false too.
  old.exec("DROP TABLE parse_failures;");
  const ParseHealthCensus before = census_of(old);
  EXPECT_FALSE(before.recorded);
  EXPECT_FALSE(before.read_error);
  EXPECT_EQ(before.incompleteness_note(),
            "This graph predates parse-failure recording (schema v7), so whether every file was read is unknown. "
            "Rebuild the graph to find out.");
}

TEST(ParseHealth, AnUnreadableRecordIsNotPassedOffAsComplete) {
  TestGraph graph;
  graph.exec(files(3) + failure("a", "Rust", 1, 2));
  // The corruption has to come after the rows are written and before census_of opens its
  // connection.
  testing::corrupt_table(graph.path(), "parse_failures");
  const ParseHealthCensus census = census_of(graph);
  ASSERT_TRUE(census.read_error);
  const auto note = census.incompleteness_note();
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("The parse-failure record of this graph could not be read (")) << *note;
}

// The index_state row of a build whose stats_json is `stats` (SQL text).
std::string state_row(std::string_view stats) {
  // `stats` is pasted in as it stands, so a case can pass NULL or a quoted literal. The id is
  // fixed, which allows for one such row per graph.
  return "INSERT INTO index_state (id, root_path, stats_json) VALUES ('0123456789abcdef', '/r', " + std::string(stats) +
         ");";
}

// Files the build left out whole are counted from its record, with or
// without partly parsed ones; a graph written before the record was kept
// (or one whose record does not read) counts none and says nothing.
TEST(ParseHealth, FilesLeftOutWholeAreCountedFromTheBuildRecord) {
  // Six files are recorded, one more than the examples hold, so f.py is missing from the list and
  // the note ends in an ellipsis. The sibling key "other" must not disturb the reading.
  const std::string six_dropped =
      R"('{"dropped_files":{"count":6,"files":["a.py","b.js","c.py","d.py","e.py","f.py"]},"other":[1]}')";
  // The count decides: with -1 the named a.py is not listed either. In the last case both
  // sentences share one note, and the share of (4 - 1) / 4 = 75.00% takes in only the partly
  // parsed file, not the one left out whole.
  const struct {
    std::string sql;
    uint64_t dropped;
    std::vector<std::string> examples;
    std::optional<std::string> note;
  } cases[] = {
      {files(4) + state_row("NULL"), 0, {}, std::nullopt},
      {files(4) + state_row(R"('{"other":1}')"), 0, {}, std::nullopt},
      {files(4) + state_row("'not json'"), 0, {}, std::nullopt},
      {files(4) + state_row(R"('{"dropped_files":{"count":-1,"files":["a.py"]}}')"), 0, {}, std::nullopt},
      {files(4), 0, {}, std::nullopt},  // no row at all
      {files(4) + state_row(R"('{"dropped_files":{"count":1,"files":["app/latin.py"]}}')"), 1, {"app/latin.py"},
       "Incomplete: 1 source file was left out of the graph whole: the build could not read it as text or parse it "
       "(a byte that is not valid UTF-8 is enough), so its symbols, calls and imports are absent from this answer "
       "rather than non-existent. Left out — app/latin.py."},
      {files(4) + state_row(six_dropped), 6, {"a.py", "b.js", "c.py", "d.py", "e.py"},
       "Incomplete: 6 source files were left out of the graph whole: the build could not read them as text or parse "
       "them (a byte that is not valid UTF-8 is enough), so their symbols, calls and imports are absent from this "
       "answer rather than non-existent. Left out — a.py, b.js, c.py, d.py, e.py, …."},
      {files(4) + failure("main.go", "Go", 7, 200, "3") +
           state_row(R"('{"dropped_files":{"count":1,"files":["app/latin.py"]}}')"),
       1, {"app/latin.py"},
       "Incomplete: 1 of 4 indexed files were only partly parsed (75.00% of files read in full), so symbols, calls "
       "and imports inside those regions are absent from this answer rather than non-existent. By language — Go: "
       "1. 1 source file was left out of the graph whole: the build could not read it as text or parse it (a byte "
       "that is not valid UTF-8 is enough), so its symbols, calls and imports are absent from this answer rather "
       "than non-existent. Left out — app/latin.py."},
  };
  for (const auto& c : cases) {
    TestGraph graph;
    graph.exec(c.sql);
    const ParseHealthCensus census = census_of(graph);
    // Holds for the row that is not JSON as well: an unreadable build record does not set the flag
    // that a corrupt parse_failures table sets.
    EXPECT_FALSE(census.read_error) << c.sql;
    EXPECT_EQ(census.files_dropped, c.dropped) << c.sql;
    EXPECT_EQ(census.dropped_examples, c.examples) << c.sql;
    EXPECT_EQ(census.incompleteness_note(), c.note) << c.sql;
  }
}

}  // namespace
}  // namespace ostrel::queries
