// The symbol search of the query executor: fragments matched without regard
// to ASCII case and never as patterns, the kind filter and the kind and
// visibility read back.
#include "structural/query_executor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// Takes the result whole so that a failed search is reported with its error text and then yields
// an empty list, which keeps a loop over cases going. The ids are sorted, so the tests do not
// depend on the order in which the search returns them.
std::vector<std::string> ids(const Expected<std::vector<Symbol>, QueryError>& found) {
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
  // The rows are chosen around SQL's LIKE: there an underscore would let a_b match axb as well, a
  // percent sign alone would match every name, and a backslash is often the escape character. The
  // raw string passes the one in a\b through unchanged.
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, visibility) VALUES
      ('x:a_b', 3, 'function', 'a_b', 'public'), ('x:axb', 3, 'function', 'axb', 'public'),
      ('x:pct', 3, 'function', '50%off', 'public'), ('x:back', 3, 'function', 'a\b', 'public');
  )sql");
  const Ostrel handle = graph.open();
  const QueryExecutor executor(handle);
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
  for (const auto& c : cases) EXPECT_EQ(ids(executor.find_symbol(c.name, std::nullopt)), c.expected) << c.name;
  // The empty fragment matches every node (at most 100).
  EXPECT_EQ(ids(executor.find_symbol("", std::nullopt)).size(), 26u);
}

TEST(FindSymbol, KindFilterAndTheKindsReadBack) {
  TestGraph graph("graphs/calls.sql");
  // The type enumvariant has no kind of its own here and is read back as Function, as is the kind
  // of module:app below.
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, visibility) VALUES
      ('x:Color', 3, 'enum', 'Color', NULL), ('x:Red', 3, 'enumvariant', 'ColorRed', 'publicsuper');
  )sql");
  const Ostrel handle = graph.open();
  const QueryExecutor executor(handle);
  // The fragment also matches parse_config, because case is ignored. The kind filter is what
  // narrows the result to one symbol here, and to the other in the next line.
  EXPECT_EQ(ids(executor.find_symbol("Config", NodeType::Struct)), (Ids{"src/lib.rs::Config"}));
  EXPECT_EQ(ids(executor.find_symbol("config", NodeType::Function)), (Ids{"src/lib.rs::parse_config"}));
  EXPECT_EQ(ids(executor.find_symbol("load", NodeType::Function)), Ids{});  // methods are not functions
  EXPECT_EQ(ids(executor.find_symbol("load", NodeType::Method)), (Ids{"src/lib.rs::Config::load"}));

  const auto all = executor.find_symbol("", std::nullopt);
  ASSERT_TRUE(all);
  // Dereferences the match without checking it, so the id has to be in the result. The cap of 100
  // leaves room: the fixture has 22 nodes, as 26 less the four added in the test above, and two
  // are added here.
  const auto get = [&](std::string_view id) {
    return *std::find_if(all->begin(), all->end(), [&](const Symbol& s) { return s.id == id; });
  };
  EXPECT_EQ(get("x:Color").kind, NodeType::Enum);
  EXPECT_EQ(get("x:Color").visibility, Visibility::Private);  // NULL reads as private
  EXPECT_EQ(get("x:Red").kind, NodeType::Function);
  EXPECT_EQ(get("x:Red").visibility, Visibility::PublicSuper);
  EXPECT_EQ(get("module:app").kind, NodeType::Function);
  EXPECT_EQ(get("src/lib.rs::recurse").visibility, Visibility::PublicCrate);
  EXPECT_EQ(get("src/main.rs::weak").visibility, Visibility::Private);
  const Symbol main = get("src/main.rs::main");
  EXPECT_EQ(main.description, "Entry point.");
  EXPECT_EQ(main.signature, "fn main()");
  EXPECT_EQ(main.line_start, 1u);
  EXPECT_EQ(main.line_end, 8u);
  // A symbol outside the project has no place in a file: its path reads back as empty and its line
  // as 0, while a missing description stays absent instead of turning into empty text.
  const Symbol external = get("external:printf");
  EXPECT_EQ(external.file_path, "");
  EXPECT_EQ(external.line_start, 0u);
  EXPECT_FALSE(external.description);
}

TEST(FindSymbol, ReadFailureFailsTheCall) {
  TestGraph graph("graphs/calls.sql");
  // The table is damaged before the graph is opened, and opening still succeeds; the error appears
  // when the search reads the rows. It must not look like an empty result. Only the prefix is
  // compared, as the rest is the database's own wording.
  testing::corrupt_table(graph.path(), "graph_nodes");
  const Ostrel handle = graph.open();
  const auto found = QueryExecutor(handle).find_symbol("parse", std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_TRUE(display(found.error()).starts_with("Database error: ")) << display(found.error());
}

}  // namespace
}  // namespace ostrel::queries
