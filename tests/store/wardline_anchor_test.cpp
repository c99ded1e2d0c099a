/*
 * Fills fixture graphs with annotation rows and checks what anchoring_census makes of them: counts
 * of claims on a symbol, on a file or unanchored, example locations, a tally of agreement values
 * and a possible read error. The tests change the graph first, then connect and take the census.
 * annotations() just returns SQL text, which takes effect when the test passes it to exec.
 */
#include "store/wardline_anchor.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel {
namespace {

using testing::TestGraph;

// Annotation rows for `verb` on `node` (NULL when empty) at lines 1..n of
// file `path`, inserted in reverse so the census must sort them.
std::string annotations(const std::string& prefix, int n, const std::string& verb, const std::string& node,
                        const std::string& path) {
  // An id is the prefix followed by the line, so "e" with n = 2 gives e2 and then e1; two calls
  // for one graph need different prefixes. Values are pasted unescaped and must not hold a single
  // quote.
  std::string sql;
  for (int line = n; line >= 1; --line) {
    sql += "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json) VALUES ('" + prefix +
           std::to_string(line) + "', " + (node.empty() ? "NULL" : "'" + node + "'") + ", '" + path + "', " +
           std::to_string(line) + ", '" + verb + "', '{}');";
  }
  return sql;
}

TEST(AnchorCensus, SmallGraph) {
  TestGraph graph("graphs/small.sql");
  auto conn = graph.connect();
  const auto census = wardline_anchor::anchoring_census(conn);
  EXPECT_EQ(census.on_symbol, 1u);
  EXPECT_EQ(census.on_file, 1u);
  EXPECT_EQ(census.unanchored, 1u);
  // Two examples for one unanchored claim: the claim anchored to a file is listed as well.
  EXPECT_EQ(census.unanchored_examples, (std::vector<std::string>{"src/app.py:30", "src/util.py:1"}));
  EXPECT_EQ(census.agreement, (std::map<std::string, uint64_t>{{"agree", 1}, {"no-producer", 1}, {"unrecorded", 1}}));
  EXPECT_TRUE(census.conflict_examples.empty());
  EXPECT_FALSE(census.read_error);
}

TEST(AnchorCensus, EmptyCensuses) {
  const char* setups[] = {
      "",                                                             // no annotations
      "DROP TABLE annotations;",                                      // no table at all
  };
  for (const char* setup : setups) {
    TestGraph graph;
    // The first setup adds nine rows with the verbs asset, threat, control and actor, and the
    // census counts none of them. The second has no table to insert into.
    graph.exec(std::string(setup) + (std::string(setup).empty() ? annotations("v", 3, "asset", "", "a.py") +
                                                                      annotations("t", 2, "threat", "", "a.py") +
                                                                      annotations("c", 2, "control", "", "a.py") +
                                                                      annotations("r", 2, "actor", "", "a.py")
                                                                : ""));
    auto conn = graph.connect();
    const auto census = wardline_anchor::anchoring_census(conn);
    EXPECT_EQ(census.on_symbol + census.on_file + census.unanchored, 0u) << setup;
    EXPECT_TRUE(census.unanchored_examples.empty());
    EXPECT_TRUE(census.agreement.empty());
    // A missing table gives an empty census and not a read error.
    EXPECT_FALSE(census.read_error);
  }
}

TEST(AnchorCensus, ExamplesStopAtEightInPathLineOrder) {
  TestGraph graph;
  graph.exec(annotations("e", 10, "exposes", "", "b.py") + annotations("f", 12, "mitigates", "file:a.py", "a.py") +
             "INSERT INTO graph_nodes (id, level, node_type, name) VALUES ('file:a.py', 2, 'file', 'a.py');");
  auto conn = graph.connect();
  const auto census = wardline_anchor::anchoring_census(conn);
  EXPECT_EQ(census.unanchored, 10u);
  EXPECT_EQ(census.on_file, 12u);
  ASSERT_EQ(census.unanchored_examples.size(), 8u);
  // The a.py rows sort before those of b.py and fill all eight places. Lines are compared as
  // numbers: sorted as text, 10, 11 and 12 would come right after 1, and the last example would be
  // a.py:5.
  EXPECT_EQ(census.unanchored_examples.front(), "a.py:1") << "file-anchored claims are examples too";
  EXPECT_EQ(census.unanchored_examples.back(), "a.py:8");
  // The tally covers all 10 + 12 claims, not just the eight examples; rows without an agreement
  // value count as "unrecorded".
  EXPECT_EQ(census.agreement, (std::map<std::string, uint64_t>{{"unrecorded", 22}}));
}

TEST(AnchorCensus, NodesThatAreGoneOrOfAnotherLevel) {
  TestGraph graph("graphs/small.sql");
  // One claim names a node that does not exist, so exec must run without enforcing foreign keys.
  // The other names a node that exists but is a level 1 module, neither symbol nor file.
  graph.exec("INSERT INTO graph_nodes (id, level, node_type, name) VALUES ('wd:asset:orders', 1, 'module', 'orders');" +
             annotations("gone", 1, "exposes", "src/app.py::deleted", "z.py") +
             annotations("vocab", 1, "flow", "wd:asset:orders", "z.py"));
  auto conn = graph.connect();
  const auto census = wardline_anchor::anchoring_census(conn);
  // One unanchored claim comes from small.sql, and the two added here make three.
  EXPECT_EQ(census.unanchored, 3u);
  EXPECT_EQ(census.unanchored_examples.back(), "z.py:1");
}

TEST(AnchorCensus, Conflicts) {
  TestGraph graph("graphs/small.sql");
  // Row a2 loses its producer, which the example shows as "(none)". Row a1 also gets 'conflict',
  // but assets are not counted, so the tally stays at 1.
  graph.exec("UPDATE annotations SET anchor_agreement = 'conflict', producer_node_id = NULL WHERE id = 'a2';"
             "UPDATE annotations SET anchor_agreement = 'conflict' WHERE id = 'a1';");  // a1 is an asset
  auto conn = graph.connect();
  const auto census = wardline_anchor::anchoring_census(conn);
  EXPECT_EQ(census.conflict_examples,
            std::vector<std::string>{"src/app.py:13 producer=(none) structural=src/app.py::handle"});
  EXPECT_EQ(census.agreement.at("conflict"), 1u);
}

TEST(AnchorCensus, OlderAnnotationTableKeepsItsCounts) {
  TestGraph graph("graphs/small.sql");
  // The index has to go first, since SQLite refuses to drop a column that an index still uses.
  graph.exec("DROP INDEX idx_annotations_anchor_conflict; ALTER TABLE annotations DROP COLUMN anchor_agreement;");
  auto conn = graph.connect();
  const auto census = wardline_anchor::anchoring_census(conn);
  EXPECT_EQ(census.on_symbol + census.on_file + census.unanchored, 3u);
  EXPECT_TRUE(census.agreement.empty());
  EXPECT_TRUE(census.conflict_examples.empty());
  EXPECT_FALSE(census.read_error) << "a missing column is the graph's age, not a failed read";
}

TEST(AnchorCensus, AReadFailureIsKept) {
  TestGraph graph("graphs/small.sql");
  // The damage is done before connecting, so the census reads the file as it is now.
  testing::corrupt_table(graph.path(), "annotations");
  auto conn = graph.connect();
  const auto census = wardline_anchor::anchoring_census(conn);
  ASSERT_TRUE(census.read_error);
  EXPECT_EQ(census.read_error->message, "database disk image is malformed");
  // After a failed read the counts are zero, so read_error must be checked before they are taken
  // for an empty graph.
  EXPECT_EQ(census.on_symbol + census.on_file + census.unanchored, 0u);
}

}  // namespace
}  // namespace ostrel
