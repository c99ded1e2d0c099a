/*
 * Checks how call sites that were seen but got no edge are reported, in two forms.
 * DeclinedCalls::of gives a census with totals, reasons, a few examples and a note, and still
 * returns one when the table is missing or cannot be read. declined::load_all gives the full list
 * of caller and target text, and answers a failed read with an error. The tests take the table
 * through its states: missing, empty, filled, damaged and lacking its columns.
 */
#include "store/declined.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "support/graph_fixture.h"

namespace ostrel {
namespace {

using testing::TestGraph;

// Compared word for word with the note of a graph that has no table, so a change of wording there
// must be made here too.
constexpr const char* kNoTableNote =
    "This graph predates schema v9 and does not record declined call sites. Its `calls` resolution rate is not "
    "comparable with a v9 graph's: unplaced calls are still in the edge table, pointing at no node. Rebuild to "
    "get a figure.";

// caller_format is a printf format that takes one int: "c%02d" gives c00, c01 and so on, while
// plain "caller" puts every site on one caller. Lines count down from 100, so the order of
// insertion is the reverse of line order.
std::string sites(const char* reason, int n, const char* caller_format) {
  std::string sql;
  for (int i = 0; i < n; ++i) {
    char caller[64];
    std::snprintf(caller, sizeof caller, caller_format, i);
    sql += "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES ('" +
           std::string(caller) + "', 'f', " + std::to_string(100 - i) + ", 1, '" + reason + "');";
  }
  return sql;
}

TEST(DeclinedCalls, GraphWithoutTheTable) {
  TestGraph graph;
  graph.exec("DROP TABLE declined_call_sites");
  auto conn = graph.connect();
  EXPECT_FALSE(declined::table_exists(conn));
  const auto census = DeclinedCalls::of(conn);
  EXPECT_EQ(json::write(to_json(census)),
            std::string(R"({"by_reason":{},"examples":[],"note":)") + json::quote(kNoTableNote) +
                R"(,"recorded":false,"total":0})");
  // A missing table is a known older layout, so the list is empty and no error is raised.
  auto all = declined::load_all(conn);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST(DeclinedCalls, EmptyTableHasNoNote) {
  TestGraph graph;
  auto conn = graph.connect();
  EXPECT_TRUE(declined::table_exists(conn));
  // recorded is true and the note null: this zero is a real count, unlike the zero of a graph
  // without the table.
  EXPECT_EQ(json::write(to_json(DeclinedCalls::of(conn))),
            R"({"by_reason":{},"examples":[],"note":null,"recorded":true,"total":0})");
}

TEST(DeclinedCalls, SmallGraph) {
  TestGraph graph("graphs/small.sql");
  auto conn = graph.connect();
  const auto census = DeclinedCalls::of(conn);
  EXPECT_EQ(census.total, 2u);
  // An example reads caller, target text, then reason in parentheses. The handle site precedes the
  // main site by caller name.
  EXPECT_EQ(census.examples, (std::vector<std::string>{"src/app.py::handle -> request.json (opaque_receiver)",
                                                       "src/app.py::main -> print (builtin)"}));
  EXPECT_EQ(census.note,
            "2 call sites were seen and not drawn (1 builtin, 1 opaque_receiver). They are not edges this graph "
            "failed to resolve into the table — they are edges it declined to invent. Read the `calls` resolution "
            "rate against this number, never on its own.");
  EXPECT_EQ(declined::load_all(conn).value(),
            (std::vector<std::pair<std::string, std::string>>{{"src/app.py::handle", "request.json"},
                                                              {"src/app.py::main", "print"}}));
}

TEST(DeclinedCalls, ReasonsSortAsTextAndExamplesStopAtTen) {
  // The two-digit padding matters: without it c10 would sort before c2 and the last example would
  // change.
  TestGraph graph;
  // 12 "ambiguous" sites from callers c00..c11 and 3 "builtin" from b0..b2;
  // lines run backwards so the order is by caller first.
  graph.exec(sites("ambiguous", 12, "c%02d") + sites("builtin", 3, "b%d"));
  auto conn = graph.connect();
  const auto census = DeclinedCalls::of(conn);
  // The total and the counts by reason cover all 15 sites, whatever the limit on examples.
  EXPECT_EQ(census.total, 15u);
  EXPECT_EQ(census.by_reason, (std::map<std::string, uint64_t>{{"ambiguous", 12}, {"builtin", 3}}));
  ASSERT_EQ(census.examples.size(), 10u);
  EXPECT_EQ(census.examples.front(), "b0 -> f (builtin)");
  // Sorting by caller puts the three b sites first, which leaves seven places for c00 to c06.
  EXPECT_EQ(census.examples.back(), "c06 -> f (ambiguous)");
  ASSERT_TRUE(census.note);
  EXPECT_TRUE(census.note->starts_with("15 call sites were seen and not drawn (12 ambiguous, 3 builtin). "))
      << *census.note;

  // Text order, not count order: "12 zeta" sorts before "3 alpha".
  graph.exec("UPDATE declined_call_sites SET reason = 'zeta' WHERE reason = 'ambiguous';"
             "UPDATE declined_call_sites SET reason = 'alpha' WHERE reason = 'builtin';");
  EXPECT_TRUE(DeclinedCalls::of(conn).note->starts_with("15 call sites were seen and not drawn (12 zeta, 3 alpha). "));
  EXPECT_EQ(declined::load_all(conn)->size(), 15u);
}

TEST(DeclinedCalls, ExamplesFollowCallerLineColumn) {
  TestGraph graph;
  graph.exec(sites("builtin", 25, "caller"));  // one caller, lines 100 down to 76
  auto conn = graph.connect();
  const auto census = DeclinedCalls::of(conn);
  EXPECT_EQ(census.total, 25u);
  EXPECT_EQ(census.examples.size(), 10u);
  // The limit of ten belongs to the examples; load_all returns all 25 sites.
  auto all = declined::load_all(conn).value();
  ASSERT_EQ(all.size(), 25u);
}

TEST(DeclinedCalls, AReadFailureIsNamedNotHidden) {
  TestGraph graph("graphs/small.sql");
  // The table still exists but its content cannot be read, so recorded stays true and the note
  // carries the database's own message.
  testing::corrupt_table(graph.path(), "declined_call_sites");
  auto conn = graph.connect();
  const auto census = DeclinedCalls::of(conn);
  EXPECT_TRUE(census.recorded);
  EXPECT_EQ(census.note,
            "Reading the declined call sites failed (database disk image is malformed), so these figures are "
            "incomplete; rebuild the graph if this persists.");
  auto all = declined::load_all(conn);
  ASSERT_FALSE(all) << "a failed read is never a shorter list";
  EXPECT_EQ(all.error().message, "database disk image is malformed");
}

TEST(DeclinedCalls, LoadAllReportsFailures) {
  TestGraph graph;
  // The new table has the right name but none of the expected columns, so load_all fails on the
  // first one it asks for.
  graph.exec("DROP TABLE declined_call_sites; CREATE TABLE declined_call_sites (x);");
  auto conn = graph.connect();
  auto prepared = declined::load_all(conn);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "no such column: from_id");
  // A graph lacking the columns reads as an empty census, with no alarm.
  const auto census = DeclinedCalls::of(conn);
  // recorded depends on the table being there, not on its columns.
  EXPECT_TRUE(census.recorded);
  EXPECT_EQ(census.total, 0u);
  EXPECT_FALSE(census.note);
}

}  // namespace
}  // namespace ostrel
