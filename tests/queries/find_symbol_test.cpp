// The name-fragment symbol search: fragments matched without regard
// to ASCII case and never as patterns, the kind filter and the kind and
// visibility read back.
#include "queries/search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// Ids are sorted, so tests using this helper check which rows were found, not their order. A
// failed search is recorded as a test failure, so the empty list it returns can't pass for an
// expected empty result.
std::vector<std::string> ids(const Expected<std::vector<NodeRow>, QueryError>& found) {
  EXPECT_TRUE(found) << (found ? "" : display(found.error()));
  std::vector<std::string> out;
  if (found) {
    for (const auto& s : *found) out.push_back(s.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

using Ids = std::vector<std::string>;

TEST(FindSymbol, MatchesNameFragmentsLiterally) {
  TestGraph graph("graphs/calls.sql");
  // Each name exposes a character treated as a pattern. As a LIKE pattern "a_b" would also match
  // axb, and "%" would match every name instead of just 50%off.
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, visibility) VALUES
      ('x:a_b', 3, 'function', 'a_b', 'public'), ('x:axb', 3, 'function', 'axb', 'public'),
      ('x:pct', 3, 'function', '50%off', 'public'), ('x:back', 3, 'function', 'a\b', 'public');
  )sql");
  const Ostrel handle = graph.open();
  const struct {
    std::string name;
    Ids expected;
  } cases[] = {
      {"parse", {"src/lib.rs::parse_config", "src/parser/json.rs::parse", "src/parser/toml.rs::parse"}},
      {"PARSE_C", {"src/lib.rs::parse_config"}},
      {"a_b", {"x:a_b"}},
      {"%", {"x:pct"}},
      {"a\\b", {"x:back"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(find_symbol(handle, c.name, std::nullopt)), c.expected) << c.name;
  // The empty fragment matches every node (at most 100).
  EXPECT_EQ(ids(find_symbol(handle, "", std::nullopt)).size(), 26u);
}

TEST(FindSymbol, KindFilterAndTheKindsReadBack) {
  TestGraph graph("graphs/calls.sql");
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, visibility) VALUES
      ('x:Color', 3, 'enum', 'Color', NULL), ('x:Red', 3, 'enumvariant', 'ColorRed', 'publicsuper');
  )sql");
  const Ostrel handle = graph.open();
  // parse_config contains the fragment too, since case is ignored; the kind filter is what removes
  // it.
  EXPECT_EQ(ids(find_symbol(handle, "Config", NodeType::Struct)), (Ids{"src/lib.rs::Config"}));
  EXPECT_EQ(ids(find_symbol(handle, "config", NodeType::Function)), (Ids{"src/lib.rs::parse_config"}));
  EXPECT_EQ(ids(find_symbol(handle, "load", NodeType::Function)), Ids{});  // methods are not functions
  EXPECT_EQ(ids(find_symbol(handle, "load", NodeType::Method)), (Ids{"src/lib.rs::Config::load"}));

  // The 26 nodes counted in the test above included 4 inserted ones, so the fixture has 22. With
  // the 2 added here that makes 24, under the cap of 100, and the empty fragment returns them all.
  const auto all = find_symbol(handle, "", std::nullopt);
  ASSERT_TRUE(all);
  // Ask only for ids that are in the result: the iterator is dereferenced without a comparison to
  // end().
  const auto get = [&](std::string_view id) {
    return *std::find_if(all->begin(), all->end(), [&](const NodeRow& s) { return s.id == id; });
  };
  EXPECT_EQ(symbol_kind(get("x:Color").node_type), NodeType::Enum);
  EXPECT_EQ(symbol_visibility(get("x:Color").visibility), Visibility::Private);  // NULL reads as private
  // A node type without a kind of its own, such as enumvariant here or module below, reads back as
  // Function.
  EXPECT_EQ(symbol_kind(get("x:Red").node_type), NodeType::Function);
  EXPECT_EQ(symbol_visibility(get("x:Red").visibility), Visibility::PublicSuper);
  EXPECT_EQ(symbol_kind(get("module:app").node_type), NodeType::Function);
  EXPECT_EQ(symbol_visibility(get("src/lib.rs::recurse").visibility), Visibility::PublicCrate);
  EXPECT_EQ(symbol_visibility(get("src/main.rs::weak").visibility), Visibility::Private);
  const NodeRow main = get("src/main.rs::main");
  EXPECT_EQ(main.description, "Entry point.");
  EXPECT_EQ(main.signature, "fn main()");
  EXPECT_EQ(main.line_start, 1u);
  EXPECT_EQ(main.line_end, 8u);
  const NodeRow external = get("external:printf");
  EXPECT_EQ(external.file(), "");
  EXPECT_EQ(external.line_start, 0u);
  EXPECT_FALSE(external.description);
}

// The names kept in memory answer as the SQL's LIKE over the name index
// does, on names where the two could part: letters beyond ASCII (never
// folded), ill-formed UTF-8 (read as SQLite reads it), LIKE's own
// metacharacters, a NUL inside a name, equal names (ties by rowid) and more
// hits than the limit.
TEST(FindSymbol, KeptNamesAnswerAsTheSqlDoes) {
  TestGraph graph("graphs/calls.sql");
  // The recursive part adds 150 rows named dup or Dup, every third one a method. 7919 and 150
  // share no factor, so the ids are distinct but out of step with insertion: the first rows are
  // d:119, d:88 and d:57. Ordering ties by id instead of rowid would therefore show.
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name) VALUES
      ('u:1', 3, 'function', 'Émile'), ('u:2', 3, 'struct', 'émile'), ('u:3', 3, 'function', 'EMILE'),
      ('u:4', 3, 'function', CAST(X'C181' AS TEXT)), ('u:5', 3, 'method', CAST(X'EDA080' AS TEXT)),
      ('u:6', 3, 'function', CAST(X'EFBFBF' AS TEXT)), ('u:7', 3, 'function', CAST(X'80' AS TEXT)),
      ('u:8', 3, 'function', 'a%b_c\d'), ('u:9', 3, 'function', CAST(X'61006263' AS TEXT)),
      ('u:10', 3, 'function', 'straße');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
    INSERT INTO graph_nodes (id, level, node_type, name)
      SELECT 'd:' || (i * 7919 % 150), 3, CASE i % 3 WHEN 0 THEN 'method' ELSE 'function' END,
             CASE i % 2 WHEN 0 THEN 'dup' ELSE 'Dup' END FROM n;
  )sql");
  const Ostrel handle = graph.open();
  // The guard has to outlive conn, which is a reference obtained from it. Both lookups then read
  // through the same connection.
  auto guard = handle.read_conn_public();
  ASSERT_TRUE(guard);
  sqlite::Connection& conn = guard->conn();
  // "bc" looks past the NUL stored in u:9. The accented pair checks that É and é stay distinct,
  // while "STRASSE" must not be taken for straße.
  const std::string_view fragments[] = {
      "",  "e", "\xC3\x89", "\xC3\xA9", "mile", "MILE", "\xEF\xBF\xBD", "\xC2\x80", "%",   "_",   "\\", "b_c",
      "a", "bc", "dup",     "DUP",      "Up",   "u",    "STRASSE",      "stra",     "zzz", "a%b", "d"};
  const std::optional<NodeType> kinds[] = {std::nullopt, NodeType::Function, NodeType::Struct, NodeType::Method};
  size_t found = 0;
  for (const auto fragment : fragments) {
    for (const auto kind : kinds) {
      // Both limits cut the 150 equal names short, so the two lookups must agree on which rows
      // survive as well as on what matches.
      for (const size_t limit : {size_t{100}, size_t{3}}) {
        const auto kept = detail::symbol_rowids(conn, fragment, kind, limit);
        const auto by_sql = detail::symbol_rowids_by_sql(conn, fragment, kind, limit);
        ASSERT_TRUE(kept && by_sql) << fragment;
        // The rowids are compared unsorted, so order counts here.
        EXPECT_EQ(*kept, *by_sql) << "'" << fragment << "' kind " << (kind ? to_text(*kind) : "any") << " limit " << limit;
        found += kept->size();
      }
    }
  }
  // Two lookups that both found nothing would agree everywhere, hence this minimum. "dup" alone
  // brings at least 259: 100 + 3 for any kind, 100 + 3 functions and 50 + 3 methods.
  EXPECT_GT(found, 1000u) << "the fragments should find many rows";
}

TEST(FindSymbol, ReadFailureFailsTheCall) {
  TestGraph graph("graphs/calls.sql");
  // The damage is done before opening, so it is the search that has to report it.
  testing::corrupt_table(graph.path(), "graph_nodes");
  const Ostrel handle = graph.open();
  const auto found = find_symbol(handle, "parse", std::nullopt);
  ASSERT_FALSE(found);
  // Only the beginning is fixed, because the rest of the message carries the database's own error
  // text.
  EXPECT_TRUE(display(found.error()).starts_with("Query failed: Database error: ")) << display(found.error());
}

}  // namespace
}  // namespace ostrel::queries
