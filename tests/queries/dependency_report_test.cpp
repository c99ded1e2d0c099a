// Dependency walks and the dependency report on seeded graphs: both
// directions, the A<->B cycle recorded once, the confidence floor, the depth
// bound, the four verdicts, unresolved targets, direction words and the
// job's file-or-symbol addressing.
#include "queries/dependency_report.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// The limit of 1000 leaves room for far more rows than these tests expect, so only depth and the
// transitive flag shape a result. The 0.5 floor matters: the fixture's import of e at 0.3 falls
// below it, and several expectations rest on that edge being ignored.
QueryOptions options(uint64_t depth, bool transitive = true) {
  return {.limit = 1000, .max_depth = depth, .min_confidence = 0.5f, .transitive = transitive};
}

// "id@depth" per direct neighbour.
std::vector<std::string> direct(const DependencyTree& tree) {
  // Entries keep the order of tree.direct, so comparing with an Ids list checks the order as well
  // as the contents.
  std::vector<std::string> out;
  for (const auto& n : tree.direct) out.push_back(n.id + "@" + std::to_string(n.depth));
  return out;
}

using Ids = std::vector<std::string>;

TEST(DependencyWalks, ForwardRecordsTheCycleBackToTheStartOnce) {
  TestGraph graph("graphs/structural.sql");
  const Ostrel handle = graph.open();
  const DependencyQueries walks(handle);
  // The direct list and the cycle must come out the same at both depths; only the totals and the
  // cut depend on the bound.
  for (const uint64_t depth : {1u, 3u}) {
    auto tree = walks.dependencies_of("file:src/a.rs", options(depth));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->root_name, "a.rs");  // the name: no qualified name
    EXPECT_EQ(direct(*tree), (Ids{"file:src/b.rs@1"}));
    // b imports a back: the one cycle, even at depth 1; a is never counted.
    ASSERT_EQ(tree->cycles.size(), 1u);
    EXPECT_EQ(tree->cycles[0], (Ids{"file:src/a.rs", "file:src/b.rs", "file:src/a.rs"}));
    EXPECT_TRUE(tree->has_cycles);
    // b, then c at depth 2 (e is imported below the floor and not walked).
    EXPECT_EQ(tree->transitive_total, depth == 1 ? 1u : 2u);
    EXPECT_EQ(tree->tree_max_depth, depth == 1 ? 1u : 2u);
    // At depth 1 the walk stops at b with c still ahead, so a cut is reported. At depth 3 it runs
    // out of nodes first, and cut stays empty.
    EXPECT_EQ(tree->cut.has_value(), depth == 1) << depth;
  }
  // Not transitive: the direct neighbours only, no cycle.
  auto flat = walks.dependencies_of("file:src/a.rs", options(3, false));
  ASSERT_TRUE(flat);
  // The bound is 3 here, so it is the transitive flag alone that keeps c out of the total.
  EXPECT_EQ(flat->transitive_total, 1u);
  EXPECT_FALSE(flat->has_cycles);
  // Depth 0: the direct list whole, nothing counted.
  auto none = walks.dependencies_of("file:src/b.rs", options(0));
  ASSERT_TRUE(none);
  // The direct neighbours keep depth 1 although the bound is 0: the bound limits the walk, not
  // this list.
  EXPECT_EQ(direct(*none), (Ids{"file:src/a.rs@1", "file:src/c.rs@1"}));
  EXPECT_EQ(none->transitive_total, 0u);
  EXPECT_EQ(none->tree_max_depth, 0u);
}

TEST(DependencyWalks, BackwardCountsTheStartNodeAgainWithoutACycle) {
  TestGraph graph("graphs/structural.sql");
  const Ostrel handle = graph.open();
  const DependencyQueries walks(handle);
  auto tree = walks.dependents_of("file:src/a.rs", options(3));
  ASSERT_TRUE(tree);
  EXPECT_EQ(direct(*tree), (Ids{"file:src/b.rs@1"}));
  EXPECT_EQ(tree->transitive_total, 2u);  // b, then a itself at depth 2
  EXPECT_EQ(tree->tree_max_depth, 2u);
  // The same a-b loop that the forward walk records as a cycle only adds to the total in this
  // direction.
  EXPECT_FALSE(tree->has_cycles);
  // e is imported only at 0.3: nothing depends on it above the floor.
  auto weak = walks.dependents_of("file:src/e.rs", options(3));
  ASSERT_TRUE(weak);
  // A known node without neighbours gives a successful, empty tree; only an unknown start is an
  // error.
  EXPECT_TRUE(weak->direct.empty());
}

TEST(DependencyWalks, SelfEdgesUnknownStartsAndFailures) {
  TestGraph graph("graphs/structural.sql");
  // The insert names no confidence, so an edge stored without one has to pass the 0.5 floor for e
  // to be listed below.
  graph.exec("INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES ('file:src/e.rs', 'file:src/e.rs', 'uses')");
  const Ostrel handle = graph.open();
  const DependencyQueries walks(handle);
  auto self = walks.dependencies_of("file:src/e.rs", options(3));
  ASSERT_TRUE(self);
  // A self edge makes e its own direct neighbour, yet it does not count as a cycle.
  EXPECT_EQ(direct(*self), (Ids{"file:src/e.rs@1"}));
  EXPECT_FALSE(self->has_cycles);

  auto unknown = walks.dependents_of("file:nowhere.rs", options(3));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(display(unknown.error()), "Symbol not found: file:nowhere.rs");

  TestGraph broken("graphs/structural.sql");
  // Only the edge table is damaged, and before the graph is opened, so the failure has to surface
  // from the walk itself.
  testing::corrupt_table(broken.path(), "graph_edges");
  const Ostrel bad = broken.open();
  auto failed = DependencyQueries(bad).dependencies_of("file:src/a.rs", options(3));
  ASSERT_FALSE(failed);
  // A read failure must stay an error. An empty tree here would look like a file that depends on
  // nothing.
  EXPECT_TRUE(std::holds_alternative<QueryError::StoreFailed>(failed.error().v));
}

TEST(DependencyReport, DirectionWords) {
  struct Case {
    const char* text;
    // Empty when the word is refused.
    std::optional<Direction> direction;
  };
  // Words are trimmed and matched without regard to case, so " InBound\t" is accepted. They must
  // match whole: "depends" begins like a valid word and is still refused, as is blank text.
  for (const Case c : {Case{"dependents", Direction::Dependents}, Case{" InBound\t", Direction::Dependents},
                       Case{"who_uses", Direction::Dependents}, Case{"dependents_of", Direction::Dependents},
                       Case{"DEPENDENCIES", Direction::Dependencies}, Case{"USES", Direction::Dependencies},
                       Case{"outbound", Direction::Dependencies}, Case{"dependencies_of", Direction::Dependencies},
                       Case{"depends", std::nullopt}, Case{"", std::nullopt}, Case{"  ", std::nullopt},
                       Case{"sideways", std::nullopt}}) {
    EXPECT_EQ(parse_direction(c.text), c.direction) << "'" << c.text << "'";
  }
  // The refusal quotes the word as it was given, leading space included, although parsing trims
  // it.
  EXPECT_EQ(direction_refusal(" sideways"),
            "direction ' sideways' is not one of: dependents (aliases: inbound, who_uses), dependencies (aliases: "
            "outbound, uses)");
}

// Builds the row by hand instead of reading it from the graph. The id must equal the stored node
// id, "file:" plus the path, because the edges are keyed by it. The name is the whole path here,
// while the fixture's own file nodes carry just "a.rs".
NodeRow file_node(const std::string& path) {
  NodeRow row;
  row.id = "file:" + path;
  row.name = path;
  row.node_type = "file";
  row.file_path = path;
  return row;
}

// Opens a handle for each call, so a test may change the graph with exec between two reports and
// the next report reads the new rows.
DependencyReport report_of(const TestGraph& graph, const std::string& path, Direction direction,
                           uint64_t depth = 3) {
  const Ostrel handle = graph.open();
  auto report = dependencies(handle, file_node(path), direction, depth, true);
  // ASSERT_TRUE can't be used in a function that returns a value, so a failure is recorded here
  // and a default report goes back to the caller, whose own checks still run.
  EXPECT_TRUE(report) << (report ? "" : display(report.error()));
  return report ? std::move(*report) : DependencyReport{};
}

TEST(DependencyReport, EachVerdict) {
  TestGraph graph("graphs/structural.sql");
  struct Case {
    const char* path;
    Direction direction;
    DependencyVerdict verdict;
  };
  // d has three outgoing edges, all to module: ids without a node, and they decide its verdict in
  // both directions because no rows come back either way. e has nothing to show: its one importer
  // is below the floor and it has no outgoing edges, so its empty answers are put down to the
  // graph itself.
  for (const Case c : {
           Case{"src/b.rs", Direction::Dependencies, DependencyVerdict::Resolved},
           // Rows decide, even when some of the node's own edges dangle.
           Case{"src/b.rs", Direction::Dependents, DependencyVerdict::Resolved},
           Case{"src/d.rs", Direction::Dependencies, DependencyVerdict::NodeDependencyEdgesUnresolved},
           Case{"src/d.rs", Direction::Dependents, DependencyVerdict::NodeDependencyEdgesUnresolved},
           Case{"src/e.rs", Direction::Dependents, DependencyVerdict::NoneThroughResolvedEdges},
           Case{"src/e.rs", Direction::Dependencies, DependencyVerdict::NoneThroughResolvedEdges},
       }) {
    const DependencyReport report = report_of(graph, c.path, c.direction);
    EXPECT_EQ(report.verdict, c.verdict) << c.path << " " << to_text(c.direction);
    // The note depends on the verdict alone, not on the node or the direction.
    EXPECT_EQ(report.note, verdict_note(c.verdict));
  }
  // No imports/uses edge of the graph resolved: whatever the node's own counts.
  graph.exec("DELETE FROM graph_edges WHERE edge_type IN ('imports', 'uses') AND to_id LIKE 'file:%'");
  // The delete spares d's module: edges, which gave NodeDependencyEdgesUnresolved a moment ago.
  // With no edge left that reaches a file, the verdict about the whole graph takes precedence over
  // the one about the node.
  EXPECT_EQ(report_of(graph, "src/d.rs", Direction::Dependents).verdict,
            DependencyVerdict::NoResolvedDependencyEdges);
  EXPECT_EQ(verdict_note(DependencyVerdict::NoResolvedDependencyEdges),
            "this graph placed no imports/uses edge on any node, so an empty answer here is a property of the index "
            "— on a Rust tree every `use` becomes a synthetic module: id the resolver cannot turn into a node");
}

TEST(DependencyReport, RowsCountsCyclesAndUnresolvedTargets) {
  TestGraph graph("graphs/structural.sql");
  const DependencyReport report = report_of(graph, "src/b.rs", Direction::Dependencies);
  const Json json = to_json(report);
  // The entries are indexed below, so the test stops here if the list has another length.
  ASSERT_EQ(json["direct"].size(), 2u);
  EXPECT_EQ(json["direct"][0]["address"], "file:src/a.rs");
  EXPECT_EQ(json["direct"][0]["name"], "a.rs");  // the node's name: file nodes have no qualified name
  EXPECT_EQ(json["direct"][0]["file"], "src/a.rs");
  EXPECT_EQ(json["direct"][0]["depth"], 1);
  // c's file column carries sink's exposure and confirmation.
  EXPECT_EQ(json["direct"][1]["security"]["open_exposures"], 1);
  EXPECT_EQ(json["direct"][0]["security"]["silent"], true);
  // One of the two neighbours: a is silent, and c is the one with an open exposure.
  EXPECT_EQ(json["neighbours_model_speaks_about"], 1);
  EXPECT_EQ(json["neighbours_with_open_exposures"], 1);
  // The start node is written at both ends, so a loop of two files has three entries.
  EXPECT_EQ(json["cycles"], Json::parse(R"([["file:src/b.rs","file:src/a.rs","file:src/b.rs"]])"));
  EXPECT_EQ(json["has_cycles"], true);
  // The key is left out when there is nothing to list, rather than written as an empty array.
  EXPECT_FALSE(json.contains("unresolved_targets"));
  // b's own edges: a, c, and e (below the floor, but counted) resolve.
  EXPECT_EQ(json["node_outbound_resolved"], 3);
  EXPECT_EQ(json["node_outbound_unresolved"], 0);
  EXPECT_EQ(json["edges"]["edge_types"], Json::parse(R"(["imports","uses"])"));
  EXPECT_EQ(json["edges"]["declined"], nullptr);
  EXPECT_EQ(json["max_depth"], 3);
  EXPECT_EQ(json["transitive"], true);
  // From b, both a and c are one step away, so the walk finishes within its bound of 3 and no cut
  // is reported.
  EXPECT_EQ(json["walk_cut"], nullptr);
  EXPECT_EQ(json["direction"], "dependencies");

  const Json d = to_json(report_of(graph, "src/d.rs", Direction::Dependencies));
  // Entries are ordered by edge type, then target. tokio appears twice because an imports edge and
  // a uses edge both point at it, which makes the list agree with the count of 3 below.
  EXPECT_EQ(d["unresolved_targets"],
            Json::parse(R"([{"edge_type":"imports","target":"module:anyhow"},)"
                        R"({"edge_type":"imports","target":"module:tokio"},)"
                        R"({"edge_type":"uses","target":"module:tokio"}])"));
  EXPECT_EQ(d["node_outbound_unresolved"], 3);
  EXPECT_FALSE(d.contains("cycles"));
  // The dependents direction never lists them.
  EXPECT_FALSE(to_json(report_of(graph, "src/d.rs", Direction::Dependents)).contains("unresolved_targets"));

  // A walk cut by its depth says so; tree_max_depth stays within it.
  const Json cut = to_json(report_of(graph, "src/a.rs", Direction::Dependencies, 1));
  // From a with a bound of 1, b is reached and c is not. The cut names the bound that stopped the
  // walk and its value.
  EXPECT_EQ(cut["walk_cut"], Json::parse(R"({"bound":"max_depth","limit":1})"));
  EXPECT_EQ(cut["tree_max_depth"], 1);
}

TEST(DependencyReport, ANeighbourWithoutAFileShowsItsOwnColumn) {
  TestGraph graph("graphs/structural.sql");
  graph.exec(
      "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name) VALUES ('ext::Helper', 3, 'struct', "
      "'Helper', 'crate::Helper');"
      "INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES ('file:src/e.rs', 'ext::Helper', 'uses');"
      "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json) VALUES "
      "('m1', 'ext::Helper', 'vendor/ext.rs', 1, 'audit', '{}')");
  // e has no dependencies in the fixture, so the inserted struct is the only row to expect.
  const DependencyReport report = report_of(graph, "src/e.rs", Direction::Dependencies);
  ASSERT_EQ(report.direct.size(), 1u);
  // The qualified name wins over the plain name "Helper" when the node has one.
  EXPECT_EQ(report.direct[0].name, "crate::Helper");
  // The node has no file, and the path on its annotation, vendor/ext.rs, is not borrowed to fill
  // the gap.
  EXPECT_EQ(report.direct[0].file, "");
  // With no file to match on, the annotation is found through its node_id.
  EXPECT_EQ(report.direct[0].security.audits.size(), 1u);
}

TEST(DependencyReport, TheJobResolvesAFileFirstThenASymbol) {
  testing::StoredGraph graph("graphs/structural.sql");
  // Success and failure both become text, so every address below can be checked with one string
  // comparison.
  const auto resolved = [&](std::string_view text) -> std::string {
    auto report = query_dependencies(graph.open(), text, Direction::Dependents, 3, true);
    if (!report) return display(report.error());
    return report->resolved.id + " " + report->resolved.node_type;
  };
  EXPECT_EQ(resolved("src/a.rs"), "file:src/a.rs file");
  EXPECT_EQ(resolved("file:src/a.rs"), "file:src/a.rs file");
  // A repeated file: prefix is stripped down to the single one in the node id.
  EXPECT_EQ(resolved("file:file:src/a.rs"), "file:src/a.rs file");
  EXPECT_EQ(resolved(" lib/a.rs "), "file:lib/a.rs file");
  EXPECT_EQ(resolved("b.rs"), "file:src/b.rs file");  // a suffix after a "/"
  // Once trimmed, a.rs is the last component of two paths. Neither is picked: the error lists both
  // and quotes the text untrimmed.
  EXPECT_EQ(resolved(" a.rs"),
            "' a.rs' matches 2 files (lib/a.rs, src/a.rs). Give the repo-relative path.");
  // No file path ends in the component "entry", so the lookup goes on to symbols.
  EXPECT_EQ(resolved("entry"), "src/a.rs::entry function");
  // Suffixes match only whole path components, and never as patterns.
  EXPECT_TRUE(resolved("rc/b.rs").starts_with("Symbol not found: 'rc/b.rs'")) << resolved("rc/b.rs");
  EXPECT_TRUE(resolved("%.rs").starts_with("Symbol not found: '%.rs'")) << resolved("%.rs");
  // Paths are compared with case, unlike the direction words.
  EXPECT_TRUE(resolved("SRC/A.RS").starts_with("Symbol not found: 'SRC/A.RS'")) << resolved("SRC/A.RS");
}

}  // namespace
}  // namespace ostrel::queries
