// The security block of an impacted set on seeded graphs: the set (origin
// first, each id once), speaking and silent columns, the sums, the handled
// classifications, the order of the annotated symbols and the notes.
#include "queries/impact_security.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// Values are spliced into the SQL unescaped, so an id or path must hold no single quote. The
// qualified name is "q." plus the id, which lets a test tell a shown name from an address: node a
// has address "a" and name "q.a".
std::string node(const std::string& id, const std::string& file) {
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start) VALUES ('" + id +
         "', 3, 'function', '" + id + "', 'q." + id + "', '" + file + "', 1);\n";
}

// `n` unmitigated exposures on the node.
std::string exposures(const std::string& id, const std::string& file, int n) {
  std::string sql;
  // The index goes into both the row id and the threat, so a node with n = 3 gets rows a_e0 to
  // a_e2 with threats t0 to t2. With n = 0 the result is an empty string.
  for (int i = 0; i < n; ++i) {
    sql += "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json) VALUES ('" + id + "_e" +
           std::to_string(i) + "', '" + id + "', '" + file + "', 1, 'exposes', '{\"threat\":\"t" + std::to_string(i) +
           "\"}');\n";
  }
  return sql;
}

// The JSON is empty, so the classification can come only from its own column. The row id joins
// node and classification: one node may carry several classifications, but not the same one twice.
std::string handles(const std::string& id, const std::string& file, const std::string& classification) {
  return "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, data_classification) VALUES "
         "('" + id + "_h" + classification + "', '" + id + "', '" + file + "', 1, 'data', '{}', '" +
         classification + "');\n";
}

// A failure is recorded with EXPECT because the fatal ASSERT macros need a void function. The
// empty block returned then lets the calling test run on to its own checks.
ImpactSecurity block_of(const TestGraph& graph, const std::string& origin, const std::vector<std::string>& ids) {
  auto conn = graph.connect();
  auto block = impact_security(conn, origin, ids);
  EXPECT_TRUE(block) << (block ? "" : display(block.error()));
  return block ? std::move(*block) : ImpactSecurity{};
}

TEST(ImpactSecurity, AGraphWithoutAModel) {
  TestGraph graph;
  graph.exec(node("o", "src/o.rs") + node("c", "src/c.rs"));
  const ImpactSecurity alone = block_of(graph, "o", {});
  EXPECT_EQ(alone.impacted_symbols, 1u);
  // The origin and c are repeated, and ghost has no node row. Repeats collapse while the unknown
  // id still counts, and it falls on the silent side: 0 speaking + 3 silent = 3 impacted.
  const ImpactSecurity block = block_of(graph, "o", {"c", "o", "c", "ghost"});
  EXPECT_EQ(block.impacted_symbols, 3u);  // o, c, ghost
  EXPECT_EQ(block.model_is_silent_about, 3u);
  EXPECT_EQ(block.model_speaks_about, 0u);
  EXPECT_EQ(block.silence, security::Silence::GraphCarriesNoModel);
  const Json json = to_json(block);
  EXPECT_EQ(json["note"],
            "this graph carries no Wardline annotations, so nothing here is a security verdict \u2014 the blank "
            "column is a property of the index");
  EXPECT_EQ(json["silence"], "graph_carries_no_model");
  EXPECT_EQ(json["annotated"], Json::array());
  EXPECT_FALSE(json.contains("handles"));
  EXPECT_EQ(json["model"], Json::parse(R"({"annotations_indexed":0,"model_present":false})"));
}

TEST(ImpactSecurity, AModelSilentAboutTheSet) {
  TestGraph graph;
  // The one exposure sits on a node outside the set. That makes the model present while the set
  // stays silent, which must read differently from a graph without any model.
  graph.exec(node("o", "src/o.rs") + node("elsewhere", "src/e.rs") + exposures("elsewhere", "src/e.rs", 1));
  const ImpactSecurity block = block_of(graph, "o", {});
  EXPECT_EQ(block.silence, security::Silence::NothingDeclaredHere);
  EXPECT_EQ(block.note, "the threat model declares nothing about any symbol in this impacted set \u2014 it was asked "
                        "and had nothing to say");
  EXPECT_TRUE(block.model.model_present);
}

TEST(ImpactSecurity, SumsHandlesAndOrder) {
  TestGraph graph;
  graph.exec(node("o", "src/o.rs") + handles("o", "src/o.rs", "pii") + node("a", "src/a.rs") +
             exposures("a", "src/a.rs", 3) + handles("a", "src/a.rs", "pii") + node("b", "src/b.rs") +
             exposures("b", "src/b.rs", 1) + handles("b", "src/b.rs", "pci") + node("c", "src/c.rs") +
             exposures("c", "src/c.rs", 3) + node("quiet", "src/q.rs") +
             "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json) VALUES "
             "('bd', 'b', 'src/b.rs', 1, 'boundary', '{}');");
  // Since a is passed twice, a missed duplicate would show in the sums: the exposures are 3 + 1 +
  // 3 = 7, and counting a again would give 10.
  const ImpactSecurity block = block_of(graph, "o", {"a", "quiet", "b", "c", "a"});
  EXPECT_EQ(block.impacted_symbols, 5u);
  EXPECT_EQ(block.model_speaks_about, 4u);
  EXPECT_EQ(block.model_is_silent_about, 1u);
  // The silence value is set although four symbols speak, so it must be read together with the
  // silent count. Only the note disappears.
  EXPECT_EQ(block.silence, security::Silence::NothingDeclaredHere);
  EXPECT_FALSE(block.note);
  EXPECT_EQ(block.declared_exposures, 7u);
  EXPECT_EQ(block.open_exposures, 7u);
  EXPECT_TRUE(block.crosses_declared_boundary);
  // Both o and a handle pii, which is listed once. Alphabetical order would put pci first.
  EXPECT_EQ(block.handles, (std::vector<std::string>{"pii", "pci"}));
  std::vector<std::string> order;
  for (const auto& symbol : block.annotated) order.push_back(symbol.address);
  // The origin leads although it has no exposures. Then a and c, with 3 each, come before b with
  // 1, even though b also has the boundary. The symbol quiet is left out.
  EXPECT_EQ(order, (std::vector<std::string>{"o", "a", "c", "b"}));
  EXPECT_TRUE(block.annotated[0].is_origin);
  EXPECT_EQ(block.annotated[1].name, "q.a");
  EXPECT_EQ(block.annotated[1].file, "src/a.rs");
  const Json json = to_json(block);
  EXPECT_FALSE(json.contains("note"));
  EXPECT_EQ(json["annotated"][0].size(), 5u);
  EXPECT_EQ(json.size(), 12u);  // every key but "note"
}

}  // namespace
}  // namespace ostrel::queries
