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
      for (const auto& node : found->nodes) out.push_back(node.id);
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

// An edge whose start names no node (a Rust impl block for a type declared
// in another file, or for a type of a dependency) lists no row: the answer
// counts such implementers once each, over both lookups, names them and
// says why.
TEST(Implementations, ImplementersWithoutANodeAreCountedAndExplained) {
  TestGraph graph("graphs/structural.sql");
  EXPECT_FALSE(to_json(report_of(graph, "auth::Guard", trait_node(graph))).contains("implementors_without_node"));
  graph.exec(R"(INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, line) VALUES
    ('src/body.rs::Body', 'unresolved:Guard', 'implements', 0.5, 4),
    ('src/body.rs::Body', 'src/auth.rs::Guard', 'implements', 1.0, 4),
    ('src/wrap.rs::Wrapper', 'src/auth.rs::Guard', 'implements', 1.0, 9),
    ('src/wrap.rs::Other', 'unresolved:Sink', 'implements', 0.5, 12);)");
  const ImplementationsReport report = report_of(graph, "auth::Guard", trait_node(graph));
  EXPECT_EQ(report.implementations.size(), 4u);
  EXPECT_EQ(report.implementors_without_node, (Rows{"src/body.rs::Body", "src/wrap.rs::Wrapper"}));
  const Json without = to_json(report)["implementors_without_node"];
  EXPECT_EQ(without["count"], 2);
  EXPECT_EQ(without["examples"], Json({"src/body.rs::Body", "src/wrap.rs::Wrapper"}));
  EXPECT_TRUE(without["note"].get<std::string>().starts_with(
      "2 implementers are not listed although an edge says it implements this"))
      << without;
  // Without a trait node, the written name's edges alone.
  EXPECT_EQ(report_of(graph, "Guard", std::nullopt).implementors_without_node, Rows{"src/body.rs::Body"});
  // Edges that name the trait and list nothing: the note does not say that none does.
  const ImplementationsReport only_without = report_of(graph, "Sink", std::nullopt);
  EXPECT_TRUE(only_without.implementations.empty());
  EXPECT_EQ(only_without.implementors_without_node, Rows{"src/wrap.rs::Other"});
  EXPECT_EQ(only_without.note,
            "no implementation can be listed, though edges name this trait: each starts at a type the graph holds no "
            "node for (counted and named under implementors_without_node)");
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

// Python keeps no interfaces: a subclass, stored as an `extends` edge, is an
// implementation, and each row says which edge made it one. A Rust trait
// reads `implements` edges only; a Go interface says why it is empty.
TEST(Implementations, SubclassesImplementAClassOfALanguageWithoutInterfaces) {
  testing::StoredGraph graph("graphs/structural.sql");
  graph.exec(R"(INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start) VALUES
    ('app/sessions.py::SessionInterface', 3, 'class', 'SessionInterface', 'app/sessions.py', 10),
    ('app/sessions.py::CookieSessions', 3, 'class', 'CookieSessions', 'app/sessions.py', 40),
    ('app/sessions.py::NullSessions', 3, 'class', 'NullSessions', 'app/sessions.py', 60),
    ('tests/test_sessions.py::FakeSessions', 3, 'class', 'FakeSessions', 'tests/test_sessions.py', 5),
    ('app/other.py::Unrelated', 3, 'class', 'Unrelated', 'app/other.py', 1),
    ('srv/store.go::Store', 3, 'interface', 'Store', 'srv/store.go', 3);
    INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES
    ('app/sessions.py::CookieSessions', 'app/sessions.py::SessionInterface', 'extends'),
    ('app/sessions.py::NullSessions', 'app/sessions.py::CookieSessions', 'extends'),
    ('tests/test_sessions.py::FakeSessions', 'unresolved:SessionInterface', 'extends'),
    ('app/sessions.py::SessionInterface', 'app/sessions.py::SessionInterface', 'extends'),
    ('app/other.py::Unrelated', 'unresolved:Other', 'extends'),
    ('src/impls.rs::LooseGuard', 'src/auth.rs::Guard', 'extends');)");
  auto sessions = query_implementations(graph.open(), "SessionInterface");
  ASSERT_TRUE(sessions) << display(sessions.error());
  std::vector<std::string> found;
  for (const auto& row : sessions->implementations) {
    found.push_back(row.address + " " + row.edge_kind + " " + std::string(to_text(row.matched_via)));
  }
  // Direct subclasses only, never the class itself (a self-edge is a misplaced base).
  EXPECT_EQ(found, (Rows{"app/sessions.py::CookieSessions extends trait_node",
                         "tests/test_sessions.py::FakeSessions extends unresolved_trait_name"}));
  const Json json = to_json(*sessions);
  EXPECT_EQ(json["edge_kinds_read"], Json({"implements", "extends"}));
  EXPECT_EQ(json["implementations"][0]["edge_kind"], "extends");
  EXPECT_FALSE(json.contains("language_note"));

  auto leaf = query_implementations(graph.open(), "NullSessions");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->note,
            "no `implements` or `extends` edge names this class, by node id or by written name: nothing in this graph "
            "implements or extends it");

  auto guard = query_implementations(graph.open(), "Guard");  // a Rust trait: `extends` is not read
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->implementations.size(), 4u);
  EXPECT_EQ(to_json(*guard)["edge_kinds_read"], Json({"implements"}));
  EXPECT_EQ(to_json(*guard)["implementations"][0]["edge_kind"], "implements");

  auto store = query_implementations(graph.open(), "Store");
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->implementations.empty());
  EXPECT_EQ(to_json(*store)["language_note"],
            "Go interfaces are satisfied structurally, and the indexer records no `implements` edge for them: an "
            "empty answer for a Go interface says nothing about which types implement it");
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

// A trait that resolves to no node may be a type of any language of the
// graph: an empty answer carries the note of each language it holds files
// of whose heritage the index does not see in full; a non-empty one, or a
// graph of other languages, none.
TEST(Implementations, AnUnresolvedTraitsEmptyAnswerNotesTheGraphsLanguages) {
  const auto note_for = [](std::string_view files, std::string_view trait) {
    TestGraph graph;
    graph.exec("INSERT INTO graph_nodes (id, level, node_type, name, file_path) SELECT 'file:' || value, 2, 'file', "
               "value, value FROM (SELECT 'x' AS value WHERE 0 " + std::string(files) + ");");
    graph.exec(
        "INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES "
        "('a.rb::Impl', 3, 'class', 'Impl', 'a.rb'), ('unresolved:Found', 0, 'unresolved', 'Found', NULL); "
        "INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES ('a.rb::Impl', 'unresolved:Found', 'implements');");
    return to_json(report_of(graph, trait, std::nullopt)).value("language_note", "");
  };
  const std::string java = "in Java, the indexer records an `implements` or `extends` edge only where the type is "
                           "written as a plain name";
  const std::string typescript = "in TypeScript, the indexer records an `implements` or `extends` edge only where "
                                 "the type is written as a name";
  const std::string go = "in Go, Go interfaces are satisfied structurally";
  EXPECT_TRUE(note_for("UNION SELECT 'src/A.java'", "Converter").starts_with(java));
  EXPECT_TRUE(note_for("UNION SELECT 'web/a.TSX'", "Converter").starts_with(typescript));
  const std::string all = note_for("UNION SELECT 'a.go' UNION SELECT 'B.java' UNION SELECT 'c.ts'", "Converter");
  EXPECT_TRUE(all.starts_with(go)) << all;
  EXPECT_NE(all.find("; " + java), std::string::npos) << all;
  EXPECT_NE(all.find("; " + typescript), std::string::npos) << all;
  EXPECT_EQ(note_for("UNION SELECT 'a.py' UNION SELECT 'b.js'", "Converter"), "");
  EXPECT_EQ(note_for("UNION SELECT 'src/A.java'", "Found"), "");  // an implementer was found
}

}  // namespace
}  // namespace ostrel::queries
