// Implementer lookup and the implementations report on seeded graphs: both
// lookups (the trait's node and unresolved:<Name>), the first claim winning,
// the order, the controls restated or not, the four notes and the job's
// tolerance of a trait that does not resolve.
#include "queries/implementations.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// "address via restates" per row.
std::vector<std::string> rows(const ImplementationsReport& report) {
  std::vector<std::string> out;
  for (const auto& row : report.implementations) {
    out.push_back(row.address + " " + std::string(to_text(row.matched_via)) +
                  (row.restates_no_trait_control ? " bare" : " restates"));
  }
  return out;
}

using Rows = std::vector<std::string>;

std::optional<NodeRow> trait_node(const TestGraph& graph) {
  auto conn = graph.connect();
  auto stmt = conn.prepare("SELECT " + std::string(kNodeColumns) + " FROM graph_nodes n WHERE id = 'src/auth.rs::Guard'");
  if (!stmt || !stmt->step().value_or(false)) return std::nullopt;
  auto node = read_node_row(*stmt);
  return node ? std::optional<NodeRow>(std::move(*node)) : std::nullopt;
}

ImplementationsReport report_of(const TestGraph& graph, std::string_view text, std::optional<NodeRow> trait) {
  const Ostrel handle = graph.open();
  auto report = implementations_of(handle, text, std::move(trait));
  EXPECT_TRUE(report) << (report ? "" : display(report.error()));
  return report ? std::move(*report) : ImplementationsReport{};
}

TEST(Implementations, TheRawLookupMatchesOneIdExactly) {
  TestGraph graph("graphs/structural.sql");
  const Ostrel handle = graph.open();
  const auto ids = [&](std::string_view id) {
    std::vector<std::string> out;
    auto found = implementations_of(handle, id);
    EXPECT_TRUE(found);
    if (found) {
      for (const auto& node : *found) out.push_back(node.id);
    }
    return out;
  };
  EXPECT_EQ(ids("src/auth.rs::Guard"), (Rows{"src/impls.rs::BothGuard", "src/impls.rs::StrictGuard"}));
  EXPECT_EQ(ids("unresolved:Guard"),
            (Rows{"src/impls.rs::BothGuard", "src/impls.rs::LooseGuard", "src/other.rs::OtherGuard"}));
  EXPECT_EQ(ids("unresolved:Guar%"), Rows{});
  EXPECT_EQ(ids("src/c.rs::sink"), Rows{});
}

TEST(Implementations, BothLookupsTheFirstClaimWinsAndControlsAreWeighed) {
  TestGraph graph("graphs/structural.sql");
  const ImplementationsReport report = report_of(graph, " auth::Guard ", trait_node(graph));
  // OtherGuard has no file and sorts first; then by line. BothGuard has both
  // edges and keeps the trait node's claim.
  EXPECT_EQ(rows(report), (Rows{"src/other.rs::OtherGuard unresolved_trait_name bare",
                                "src/impls.rs::StrictGuard trait_node restates",
                                "src/impls.rs::LooseGuard unresolved_trait_name bare",
                                "src/impls.rs::BothGuard trait_node bare"}));
  EXPECT_EQ(report.controls_declared_on_trait, (Rows{"authz"}));
  EXPECT_EQ(report.implementations_restating_no_control, 3u);
  EXPECT_EQ(report.note,
            "implementations found; matched_via on each row says whether it was reached through the trait's node "
            "or through the name the indexer wrote when it could not place the trait");
  const Json json = to_json(report);
  EXPECT_EQ(json["trait_query"], " auth::Guard ");
  EXPECT_EQ(json["resolved_trait"]["id"], "src/auth.rs::Guard");
  EXPECT_EQ(json["trait_security"]["controls"][0]["threat"], "authz");
  EXPECT_EQ(json["count"], 4);
  EXPECT_EQ(json["implementations"][0]["file"], "");
  EXPECT_EQ(json["implementations"][0]["line"], 0);
  EXPECT_EQ(json["implementations"][1]["name"], "StrictGuard");
  EXPECT_EQ(json["edges"], Json::parse(R"({"declined":null,"edge_types":["implements"],"resolved":2,"total":5,)"
                                       R"("unresolved":3,"unresolved_share":0.6})"));
  EXPECT_EQ(json["model"]["model_present"], true);
}

TEST(Implementations, TheWrittenNameAloneWhenTheTraitDoesNotResolve) {
  TestGraph graph("graphs/structural.sql");
  const ImplementationsReport report = report_of(graph, "crate::Guard", std::nullopt);
  EXPECT_EQ(rows(report), (Rows{"src/other.rs::OtherGuard unresolved_trait_name restates",
                                "src/impls.rs::LooseGuard unresolved_trait_name restates",
                                "src/impls.rs::BothGuard unresolved_trait_name restates"}));
  const Json json = to_json(report);
  for (const char* key : {"resolved_trait", "trait_security", "controls_declared_on_trait"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  EXPECT_EQ(json["implementations_restating_no_control"], 0);
  // The single-colon form holds no "::": the whole text is the name.
  EXPECT_EQ(written_trait_name("src/auth.rs:Guard"), "src/auth.rs:Guard");
  EXPECT_EQ(written_trait_name("app::auth::Guard "), "Guard");
  EXPECT_EQ(written_trait_name("auth::"), "");
}

TEST(Implementations, TheNoteSaysWhichKindOfEmpty) {
  const std::string none = "no `implements` edge names this trait, by node id or by written name";
  const std::string nothing =
      "this graph recorded no `implements` edge at all — the answer is empty because nothing was indexed, not "
      "because nothing implements this";
  const std::string synthetic =
      "every `implements` edge in this graph points at a synthetic unresolved:<TraitName> id; no edge names this "
      "trait under that spelling either";
  TestGraph graph("graphs/structural.sql");
  // A text ending in "::" and no trait: no lookup at all.
  EXPECT_EQ(report_of(graph, "auth::", std::nullopt).note, none);
  EXPECT_EQ(report_of(graph, "Sink", std::nullopt).note, none);
  graph.exec("DELETE FROM graph_edges WHERE edge_type = 'implements' AND to_id NOT LIKE 'unresolved:%'");
  EXPECT_EQ(report_of(graph, "Sink", std::nullopt).note, synthetic);
  graph.exec("DELETE FROM graph_edges WHERE edge_type = 'implements'");
  const ImplementationsReport empty = report_of(graph, "", std::nullopt);
  EXPECT_EQ(empty.note, nothing);
  EXPECT_EQ(empty.edges.total, 0u);
}

TEST(Implementations, TheJobToleratesANameWithoutANodeButNotAnAmbiguousOne) {
  testing::StoredGraph graph("graphs/structural.sql");
  auto resolved = query_implementations(graph.open(), "Guard");
  ASSERT_TRUE(resolved) << display(resolved.error());
  EXPECT_EQ(resolved->resolved_trait->id, "src/auth.rs::Guard");
  EXPECT_EQ(resolved->implementations.size(), 4u);

  auto unplaced = query_implementations(graph.open(), "Guard2");
  ASSERT_TRUE(unplaced) << display(unplaced.error());
  EXPECT_FALSE(unplaced->resolved_trait);
  EXPECT_TRUE(unplaced->implementations.empty());

  graph.exec(
      "INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES ('x.rs::Guard', 3, 'trait', 'Guard', "
      "'x.rs')");
  auto ambiguous = query_implementations(graph.open(), "Guard");
  ASSERT_FALSE(ambiguous);
  EXPECT_TRUE(std::holds_alternative<QueryError::AmbiguousSymbol>(ambiguous.error().v));
}

}  // namespace
}  // namespace ostrel::queries
