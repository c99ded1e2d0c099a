// The ancestors a walk carries are the ones tree-sitter finds by searching
// down from the root, for every node, whichever way the walk descends.
#include "extract/syntax.h"

#include <gtest/gtest.h>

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
