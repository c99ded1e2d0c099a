// The ancestors a walk carries are the ones tree-sitter finds by searching
// down from the root, for every node, whichever way the walk descends.
#include "extract/syntax.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::parse_snippet;

// The ancestors as comparable node ids, nearest first.
std::vector<const void*> ids(const Ancestors& a) {
  std::vector<const void*> out;
  for (size_t level = 0; level < a.size(); ++level) out.push_back(a.up(level).id);
  return out;
}

struct Sample {
  Grammar grammar;
  const char* source;
};

const Sample kSamples[] = {
    {Grammar::JavaScript, "const f = function () { items.map((x) => { return g(x, { k: () => 1 }); }); };\n"},
    {Grammar::Go, "package p\nfunc m() { h := func() { go func() { call(func() {}) }() }; h() }\n"},
    {Grammar::Python, "class C:\n    def m(self):\n        return list(map(lambda x: (lambda: x)(), [1]))\n"},
    {Grammar::CSharp, "class C { void M() { Run(() => { Call(x => x + 1); }); } }\n"},
};

// Every node of the tree, walked from the root and from a node below it,
// descending now into a node's own children and now into a field child's.
TEST(WalkAncestors, AreThoseTreeSitterFinds) {
  for (const auto& sample : kSamples) {
    const auto snippet = parse_snippet(sample.grammar, sample.source);
    size_t compared = 0;
    const auto check = [&](TSNode start) {
      walk_preorder(start, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
        EXPECT_EQ(ids(descend.ancestors()), ids(Ancestors::looked_up(n))) << sample.source << " at " << kind(n);
        ++compared;
        // A node with a body field has only its body's children walked.
        const TSNode body = field(n, "body");
        descend(is_null(body) ? n : body, 0);
        if (!is_null(body)) {
          EXPECT_EQ(ids(descend.ancestors()), ids(Ancestors::looked_up(n)));
        }
      });
    };
    check(snippet.root());
    check(ts_node_named_child(snippet.root(), 0));
    EXPECT_GT(compared, 20u) << sample.source;
  }
}

// The children of a node as tree-sitter lists them by index.
std::vector<const void*> indexed_children(TSNode n) {
  std::vector<const void*> out;
  for (uint32_t i = 0; i < ts_node_child_count(n); ++i) out.push_back(ts_node_child(n, i).id);
  return out;
}

// The child walks reuse this thread's cursors: a walk inside another, over
// the same node or another tree's, and one after a tree is gone, each
// lists the children tree-sitter does.
TEST(ChildWalks, NestedAndAcrossTreesListTheChildren) {
  const auto outer = parse_snippet(Grammar::Go, "package p\nfunc f(a, b int) { g(a); h(b, 1) }\n");
  size_t compared = 0;
  walk_preorder(outer.root(), 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
    std::vector<const void*> listed;
    for_each_child(n, [&](TSNode c) {
      listed.push_back(c.id);
      std::vector<const void*> inner;
      for_each_child(n, [&](TSNode again) { inner.push_back(again.id); });
      EXPECT_EQ(inner, indexed_children(n)) << kind(n);
    });
    EXPECT_EQ(listed, indexed_children(n)) << kind(n);
    {
      const auto other = parse_snippet(Grammar::Python, "def f(x):\n    return g(x)\n");
      std::vector<const void*> theirs;
      for_each_child(other.root(), [&](TSNode c) { theirs.push_back(c.id); });
      EXPECT_EQ(theirs, indexed_children(other.root()));
    }
    ++compared;
    descend(n, 0);
  });
  EXPECT_GT(compared, 15u);
}

// The one-cursor walk meets the nodes walk_preorder does, in its order,
// each with its ancestors as its path, from the root and from a node below
// it; and leaves out what lies below a node it is told not to enter.
TEST(WalkWithPath, MeetsWhatThePreorderWalkMeets) {
  for (const auto& sample : kSamples) {
    const auto snippet = parse_snippet(sample.grammar, sample.source);
    for (const TSNode start : {snippet.root(), ts_node_named_child(snippet.root(), 0)}) {
      for (const bool enter_all : {true, false}) {
        // Either everything, or nothing below a node of more than two children.
        const auto enters = [&](TSNode n) { return enter_all || ts_node_child_count(n) <= 2; };
        std::vector<const void*> expected, met;
        std::vector<std::vector<const void*>> expected_paths, met_paths;
        walk_preorder(start, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
          expected.push_back(n.id);
          std::vector<const void*> path;
          for (TSNode up = n; !ts_node_eq(up, start);) {
            up = ts_node_parent(up);
            path.insert(path.begin(), up.id);
          }
          expected_paths.push_back(path);
          if (enters(n)) descend(n, 0);
        });
        walk_preorder_with_path(start, [&](TSNode n, std::span<const TSNode> path) {
          met.push_back(n.id);
          std::vector<const void*> ids;
          for (const TSNode p : path) ids.push_back(p.id);
          met_paths.push_back(ids);
          return enters(n);
        });
        EXPECT_EQ(met, expected) << sample.source << (enter_all ? "" : " (entering few)");
        EXPECT_EQ(met_paths, expected_paths) << sample.source;
      }
    }
  }
}

TEST(WalkAncestors, StopAtTheRootAndKeepTheNearestFew) {
  const auto snippet = parse_snippet(Grammar::JavaScript, "f(((((((((1)))))))));\n");
  EXPECT_EQ(Ancestors::looked_up(snippet.root()).size(), 0u);
  const TSNode deepest = testing::find_node(snippet.root(), "number");
  const Ancestors a = Ancestors::looked_up(deepest);
  ASSERT_EQ(a.size(), Ancestors::kKept);
  EXPECT_TRUE(ts_node_eq(a.up(0), ts_node_parent(deepest)));
  EXPECT_TRUE(is_null(a.up(Ancestors::kKept)));
  const Ancestors higher = a.above(2);
  EXPECT_EQ(higher.size(), Ancestors::kKept - 2);
  EXPECT_TRUE(ts_node_eq(higher.up(0), a.up(2)));
}

}  // namespace
}  // namespace ostrel
