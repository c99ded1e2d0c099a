// The callers and callees jobs: resolution first, then the walk, worded as
// answer rows.
#include "queries/callers.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::StoredGraph;

// The resolved id and the rows as JSON (callers' form, or callees' when
// `callee`), or the error's display.
Json answer(const Expected<SymbolWalk, QueryError>& walked, bool callee = false) {
  if (!walked) return display(walked.error());
  Json rows = Json::array();
  for (const auto& step : walked->walk.rows) rows.push_back(callee ? callee_json(step) : caller_json(step));
  return Json{{"resolved", walked->resolved.id}, {"rows", rows}};
}

TEST(Callers, DirectCallersFirstThenTheirCallers) {
  StoredGraph graph("graphs/calls.sql");
  EXPECT_EQ(answer(query_callers(graph.open(), " printf ", 2)),
            Json::parse(R"({"resolved":"external:printf","rows":[
              {"column":0,"context":null,"file":"src/main.rs","is_direct":true,"line":13,"name":"run"},
              {"column":0,"context":null,"file":"src/main.rs","is_direct":false,"line":3,"name":"main"}]})"));
  // The 0.3 edge from weak is not followed; main calls helper directly and through run.
  const Json helper = answer(query_callers(graph.open(), "helper", 3));
  ASSERT_EQ(helper["rows"].size(), 3u);
  for (const auto& row : helper["rows"]) EXPECT_TRUE(row["is_direct"]) << row;
  EXPECT_EQ(answer(query_callers(graph.open(), "src/main.rs::run", 0)),
            Json::parse(R"({"resolved":"src/main.rs::run","rows":[]})"));
}

TEST(Callees, ExternalCalleesHaveNoFile) {
  StoredGraph graph("graphs/calls.sql");
  EXPECT_EQ(answer(query_callees(graph.open(), "run", 1), true),
            Json::parse(R"({"resolved":"src/main.rs::run","rows":[
              {"call_line":12,"file":"src/lib.rs","is_external":false,"name":"helper"},
              {"call_line":13,"file":null,"is_external":true,"name":"printf"}]})"));
  // A callee found further away looks like a direct one.
  EXPECT_EQ(answer(query_callees(graph.open(), "main", 2), true)["rows"].size(), 3u);
}

TEST(Callers, RefusedAddressesAndMissingGraphs) {
  StoredGraph graph("graphs/calls.sql");
  auto ambiguous = query_callers(graph.open(), "parse", 1);
  ASSERT_FALSE(ambiguous);
  const auto* both = std::get_if<QueryError::AmbiguousSymbol>(&ambiguous.error().v);
  ASSERT_TRUE(both) << display(ambiguous.error());
  ASSERT_EQ(both->candidates.size(), 2u);
  EXPECT_EQ(both->candidates[0].id, "src/parser/json.rs::parse");
  EXPECT_EQ(both->candidates[1].id, "src/parser/toml.rs::parse");

  auto missing = query_callees(graph.open(), "nothing_like_it", 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<QueryError::SymbolNotFound>(missing.error().v));

  auto elsewhere = open_ostrel(GraphAddress{"fedcba9876543210", std::nullopt});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(display(elsewhere.error()), "Ostrel not available for project: fedcba9876543210");
}

}  // namespace
}  // namespace ostrel::queries
