// The walks over `calls` edges on seeded graphs: order, depth, the
// confidence floor, the limit, cycles, and the shortest call chain.
#include "queries/call_graph.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

QueryOptions walk(uint64_t depth, std::optional<uint64_t> limit = 1000, float floor = 0.5f) {
  return {.limit = limit, .max_depth = depth, .min_confidence = floor, .transitive = depth >= 2};
}

// "id@depth:line" per row, in walk order.
std::vector<std::string> rows(const Expected<CallWalk, QueryError>& found) {
  EXPECT_TRUE(found) << (found ? "" : display(found.error()));
  std::vector<std::string> out;
  if (!found) return out;
  for (const auto& r : found->rows) {
    out.push_back(r.node.id + "@" + std::to_string(r.depth) + ":" + std::to_string(r.line));
  }
  return out;
}

using Rows = std::vector<std::string>;

TEST(CallGraphWalks, CallersAndCalleesBreadthFirstAboveTheFloor) {
  TestGraph graph("graphs/calls.sql");
  const Ostrel handle = graph.open();
  const CallGraphQueries walks(handle);
  // Direct callers by qualified name; the 0.3 edge from weak is not followed,
  // the 0.5 edge from recurse is.
  EXPECT_EQ(rows(walks.callers_of("src/lib.rs::helper", walk(1))),
            (Rows{"src/main.rs::main@1:4", "src/lib.rs::recurse@1:13", "src/main.rs::run@1:12"}));
  // main also calls helper through run: listed once, as direct.
  EXPECT_EQ(rows(walks.callers_of("src/lib.rs::helper", walk(3))),
            (Rows{"src/main.rs::main@1:4", "src/lib.rs::recurse@1:13", "src/main.rs::run@1:12"}));
  EXPECT_EQ(rows(walks.callers_of("src/lib.rs::helper", walk(0))), Rows{});
  // A recursive function is not its own caller or callee.
  EXPECT_EQ(rows(walks.callers_of("src/lib.rs::recurse", walk(3))), Rows{});
  EXPECT_EQ(rows(walks.callees_of("src/lib.rs::recurse", walk(1))), (Rows{"src/lib.rs::helper@1:13"}));
  // A NULL confidence is followed; a target that is no node is no callee.
  EXPECT_EQ(rows(walks.callees_of("src/main.rs::run", walk(1))),
            (Rows{"src/lib.rs::helper@1:12", "external:printf@1:13"}));
  EXPECT_EQ(rows(walks.callees_of("src/main.rs::main", walk(3))),
            (Rows{"src/lib.rs::helper@1:4", "src/main.rs::run@1:3", "external:printf@2:13"}));
  // Depth 1 never goes further, even when the walk is asked to be transitive.
  EXPECT_EQ(rows(walks.callees_of("src/main.rs::main", {.limit = 1000, .max_depth = 1, .transitive = true})),
            (Rows{"src/lib.rs::helper@1:4", "src/main.rs::run@1:3"}));
  EXPECT_EQ(rows(walks.callers_of("no such id", walk(2))), Rows{});

  const auto callees = walks.callees_of("src/main.rs::run", walk(1));
  ASSERT_TRUE(callees);
  EXPECT_EQ(callees->rows[1].node.qualified_name, "printf");
  EXPECT_EQ(callees->rows[1].node.file(), "");
  EXPECT_EQ(callees->rows[0].node.file(), "src/lib.rs");
}

TEST(CallGraphWalks, LimitEndsTheWalkAfterAWholeExpansion) {
  TestGraph graph("graphs/calls.sql");
  const Ostrel handle = graph.open();
  const CallGraphQueries walks(handle);
  // The limit is reached inside the first expansion: all of it is kept, nothing further walked.
  EXPECT_EQ(rows(walks.callees_of("src/main.rs::main", walk(3, 1))),
            (Rows{"src/lib.rs::helper@1:4", "src/main.rs::run@1:3"}));
  EXPECT_EQ(rows(walks.callees_of("src/main.rs::main", walk(3, std::nullopt))).size(), 3u);
}

// "rows 1" / "depth 3" for the bound that cut a walk, "whole" when none did.
std::string cut_of(const Expected<CallWalk, QueryError>& found) {
  if (!found) return display(found.error());
  if (!found->cut) return "whole";
  return (found->cut->bound == WalkCut::Bound::Rows ? "rows " : "depth ") + std::to_string(found->cut->limit);
}

TEST(CallGraphWalks, AWalkSaysWhichBoundCutIt) {
  TestGraph graph("graphs/calls.sql");
  const Ostrel handle = graph.open();
  const CallGraphQueries walks(handle);
  // main -> helper, run; run -> printf: the limit of 1 leaves run unexpanded.
  EXPECT_EQ(cut_of(walks.callees_of("src/main.rs::main", walk(3, 1))), "rows 1");
  // Depth 1 leaves run's callee behind; a direct-only walk asks for nothing more.
  EXPECT_EQ(cut_of(walks.callees_of("src/main.rs::main", walk(2, 1000))), "depth 2");
  EXPECT_EQ(cut_of(walks.callees_of("src/main.rs::main", walk(1))), "whole");
  EXPECT_EQ(cut_of(walks.callers_of("src/lib.rs::recurse", walk(3))), "whole");
  // A limit reached with only nodes past the depth left is a cut by depth.
  EXPECT_EQ(cut_of(walks.callees_of("src/main.rs::main", {.limit = 2, .max_depth = 1, .transitive = true})),
            "depth 1");

  const auto chain = [&](uint64_t depth) {
    auto found = walks.call_chain("src/main.rs::main", "external:printf", {.max_depth = depth});
    return found && found->cut ? "depth " + std::to_string(found->cut->limit) : std::string("whole");
  };
  EXPECT_EQ(chain(1), "depth 1");
  EXPECT_EQ(chain(2), "whole");
}

TEST(CallGraphWalks, CyclesAndConfidenceAtSinglePrecision) {
  TestGraph graph;
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name) VALUES
      ('a', 3, 'function', 'a', 'a'), ('b', 3, 'function', 'b', 'b'), ('c', 3, 'function', 'c', 'c'),
      ('d', 3, 'function', 'd', 'd'), ('e', 3, 'function', 'e', NULL);
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, line) VALUES
      ('b', 'a', 'calls', 1.0, 1), ('a', 'b', 'calls', 1.0, 2),
      ('c', 'a', 'calls', 0.3, NULL), ('d', 'a', 'calls', 0.29999, 7), ('e', 'a', 'calls', 0.4999999999, 9),
      ('d', 'a', 'uses', 1.0, 8);
  )sql");
  const Ostrel handle = graph.open();
  const CallGraphQueries walks(handle);
  // B calls A and A calls B: B once, A never.
  EXPECT_EQ(rows(walks.callers_of("a", walk(3, 1000, 0.9f))), (Rows{"b@1:1"}));
  // A floor of 0.3 keeps an edge stored at 0.3 (double), not one at 0.29999;
  // 0.4999999999 is 0.5 at single precision.
  EXPECT_EQ(rows(walks.callers_of("a", walk(1, 1000, 0.3f))), (Rows{"e@1:9", "b@1:1", "c@1:0"}));
  EXPECT_EQ(rows(walks.callers_of("a", walk(1, 1000, 0.5f))), (Rows{"e@1:9", "b@1:1"}));
  const auto nameless = walks.callers_of("a", walk(1));
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->rows.front().node.qualified_name, std::nullopt);  // NULL qualified name sorts first
}

// Everything a walk answers, one text per row ("id@depth:line name|qualified|file"),
// then the expanded nodes and the cut.
std::vector<std::string> walked(const Expected<CallWalk, QueryError>& found) {
  std::vector<std::string> out;
  if (!found) return {display(found.error())};
  for (const auto& r : found->rows) {
    out.push_back(r.node.id + "@" + std::to_string(r.depth) + ":" + std::to_string(r.line) + " " + r.node.name + "|" +
                  r.node.qualified_name.value_or("NULL") + "|" + r.node.file_path.value_or("NULL"));
  }
  for (const auto& id : found->expanded) out.push_back("expanded " + id);
  out.push_back("cut " + cut_of(found));
  return out;
}

// The walk over the connection's kept call index answers what the walk read
// from the graph answers: order (ties of a qualified name in recorded
// order, a missing one first), depths, lines, the floor, cycles, callers
// that are no node, and both bounds.
TEST(CallGraphWalks, TheOutlineWalkMatchesTheStatementWalk) {
  TestGraph graph;
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path) VALUES
      ('t', 3, 'function', 't', 'pkg.t', 'a.go'), ('z', 3, 'function', 'main', 'main.main', 'z/main.go'),
      ('m', 3, 'function', 'main', 'main.main', 'm/main.go'), ('n', 3, 'function', 'anon', NULL, NULL),
      ('w', 3, 'function', 'w', 'w', 'w.go'), ('c', 3, 'function', 'c', 'c', 'c.go'),
      ('d', 3, 'function', 'd', 'd', 'd.go'), ('lone', 3, 'function', 'lone', 'lone', 'l.go');
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, line) VALUES
      ('z', 't', 'calls', 1.0, 3), ('m', 't', 'calls', 0.9, 4), ('n', 't', 'calls', NULL, NULL),
      ('w', 't', 'calls', 0.3, 5), ('unresolved:x', 't', 'calls', 1.0, 6), ('c', 'z', 'calls', 0.5, 7),
      ('d', 'c', 'calls', 1.0, 8), ('t', 'd', 'calls', 1.0, 9), ('c', 'm', 'calls', 0.4999999999, 10),
      ('d', 'm', 'uses', 1.0, 11);
  )sql");
  const Ostrel handle = graph.open();
  const CallGraphQueries walks(handle);
  const std::vector<std::pair<std::string, QueryOptions>> cases = {
      {"t", walk(1)}, {"t", walk(5)}, {"t", walk(2, 2)}, {"t", walk(3, 1000, 0.3f)}, {"t", walk(0)},
      {"c", walk(5)}, {"lone", walk(3)}, {"no such id", walk(3)}, {"t", walk(5, std::nullopt, 0.0f)},
      {"t", {.limit = 1000, .max_depth = 4, .min_confidence = 0.5f, .transitive = false}},
  };
  for (const auto& [start, options] : cases) {
    const auto outline = walks.callers_outline_of(start, options);
    const auto full = walks.callers_of(start, options);
    EXPECT_EQ(walked(outline), walked(full)) << start << " to depth " << options.max_depth;
  }
  EXPECT_EQ(rows(walks.callers_outline_of("t", walk(1))), (Rows{"n@1:0", "z@1:3", "m@1:4"}));
}

TEST(CallGraphWalks, ShortestCallChainIgnoresConfidence) {
  TestGraph graph("graphs/calls.sql");
  const Ostrel handle = graph.open();
  const CallGraphQueries walks(handle);
  const auto chain = [&](std::string_view from, std::string_view to, uint64_t depth) {
    auto found = walks.call_chain(from, to, {.max_depth = depth});
    EXPECT_TRUE(found);
    std::string out = found->found ? "found" : "none";
    out += " hops=" + std::to_string(found->hops);
    for (const auto& id : found->path) out += " " + id;
    return out;
  };
  EXPECT_EQ(chain("src/main.rs::main", "external:printf", 2),
            "found hops=2 src/main.rs::main src/main.rs::run external:printf");
  EXPECT_EQ(chain("src/main.rs::main", "external:printf", 1), "none hops=0");
  EXPECT_EQ(chain("src/main.rs::weak", "src/lib.rs::helper", 1), "found hops=1 src/main.rs::weak src/lib.rs::helper");
  EXPECT_EQ(chain("src/main.rs::run", "unresolved:nowhere", 1),
            "found hops=1 src/main.rs::run unresolved:nowhere");
  EXPECT_EQ(chain("src/lib.rs::helper", "src/lib.rs::helper", 0), "found hops=0 src/lib.rs::helper");
  EXPECT_EQ(chain("src/lib.rs::helper", "src/main.rs::main", 10), "none hops=0");

  EXPECT_EQ(CallGraphQueries::reconstruct_path({{"a", std::nullopt}, {"b", "a"}}, "b"), (Rows{"a", "b"}));
  EXPECT_EQ(CallGraphQueries::reconstruct_path({{"a", std::nullopt}}, "z"), Rows{});
  // A map with a loop ends instead of spinning.
  EXPECT_EQ(CallGraphQueries::reconstruct_path({{"a", "b"}, {"b", "a"}}, "a").size(), 3u);
}

TEST(CallGraphWalks, FailuresAreDatabaseErrors) {
  TestGraph graph("graphs/calls.sql");
  testing::corrupt_table(graph.path(), "graph_edges");
  const Ostrel handle = graph.open();
  const CallGraphQueries walks(handle);
  const auto broken = walks.callers_of("src/lib.rs::helper", walk(1));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<QueryError::StoreFailed>(broken.error().v));
  EXPECT_TRUE(display(broken.error()).starts_with("Query failed: Database error: ")) << display(broken.error());
  EXPECT_FALSE(walks.call_chain("src/main.rs::main", "x", {.max_depth = 3}));

  TestGraph fine("graphs/calls.sql");
  const Ostrel poisoned = fine.open();
  try {
    auto writer = poisoned.write_conn();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  const auto refused = CallGraphQueries(poisoned).callees_of("src/main.rs::main", walk(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()), "Query failed: Database error: Lock poisoned");
}

// The two-ended search against a plain breadth-first search on a generated
// graph: every pair, every depth bound that matters. A found chain must be
// made of recorded edges and as short as the plain search's.
TEST(CallGraphWalks, ShortestChainsMatchAPlainSearch) {
  constexpr int kNodes = 30;
  std::vector<std::vector<int>> calls(kNodes);
  std::string sql = "INSERT INTO graph_edges (from_id, to_id, edge_type) VALUES ";
  for (int from = 0; from < kNodes; ++from) {
    for (const int to : {(from * 7 + 3) % kNodes, (from * from + 1) % kNodes}) {
      if (std::find(calls[from].begin(), calls[from].end(), to) != calls[from].end()) continue;
      calls[from].push_back(to);
      sql += (sql.ends_with("VALUES ") ? "" : ", ") + std::string("('n") + std::to_string(from) + "', 'n" +
             std::to_string(to) + "', 'calls')";
    }
  }
  TestGraph graph;
  graph.exec(sql);
  const Ostrel handle = graph.open();
  const CallGraphQueries walks(handle);
  for (int from = 0; from < kNodes; ++from) {
    std::vector<int> distance(kNodes, -1);
    std::vector<int> queue{from};
    distance[from] = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
      for (const int next : calls[queue[i]]) {
        if (distance[next] < 0) {
          distance[next] = distance[queue[i]] + 1;
          queue.push_back(next);
        }
      }
    }
    for (int to = 0; to < kNodes; ++to) {
      for (const uint64_t depth : {3u, 25u}) {
        const std::string where = std::to_string(from) + " -> " + std::to_string(to) + " depth " +
                                  std::to_string(depth);
        auto chain = walks.call_chain("n" + std::to_string(from), "n" + std::to_string(to), {.max_depth = depth});
        ASSERT_TRUE(chain) << where;
        const bool reachable = distance[to] >= 0 && static_cast<uint64_t>(distance[to]) <= depth;
        ASSERT_EQ(chain->found, reachable) << where;
        if (!reachable) continue;
        ASSERT_EQ(chain->hops, static_cast<uint64_t>(distance[to])) << where;
        ASSERT_EQ(chain->path.size(), chain->hops + 1) << where;
        for (size_t i = 0; i + 1 < chain->path.size(); ++i) {
          const int a = std::stoi(chain->path[i].substr(1));
          const int b = std::stoi(chain->path[i + 1].substr(1));
          ASSERT_NE(std::find(calls[a].begin(), calls[a].end(), b), calls[a].end()) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::queries
