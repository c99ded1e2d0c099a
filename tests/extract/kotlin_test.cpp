#include "extract/kotlin.h"

#include <gtest/gtest.h>

#include "support/extraction_lines.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::LinesCase;

void check(const LinesCase& c) { testing::expect_lines(Language::Kotlin, c); }

TEST(KotlinExtractor, Imports) {
  const LinesCase cases[] = {
      {"import kotlin.math.max\n", {"import kotlin.math.max names=max"}},
      {"import org.app.util.*\n", {"import org.app.util names=util wildcard"}},
      // An alias is kept as written.
      {"import a.b.C as D\n", {"import a.b.C as D names=C as D"}},
      {"import a.b.*;\nimport c.d.E;\n", {"import a.b names=b wildcard", "import c.d.E names=E"}, {";"}},
      {"package p\n\nimport x.Y\n\nfun f() {}\n", {"import x.Y names=Y"}, {"import import", "names=import"}},
  };
  for (const auto& c : cases) check(c);
  // One import per statement: the keyword token is not an import of its own.
  EXPECT_EQ(testing::extract_snippet(Language::Kotlin, "import a.b\nimport c.*\n").imports.size(), 2u);
}

TEST(KotlinExtractor, Declarations) {
  const LinesCase cases[] = {
      {"class Repo : Base(1), Store {\n  fun load() {}\n}\n",
       {"class Repo visibility=public", "implements Repo -> Base", "implements Repo -> Store",
        "method load qualified=Repo.load parent=Repo visibility=public"}},
      {"interface Store { fun get(): Int }\n",
       {"interface Store visibility=public", "method get qualified=Store.get parent=Store visibility=public"}},
      {"data class Point(val x: Int)\nsealed class Shape\nclass Plain\n",
       {"class Point visibility=public description=data class", "class Shape visibility=public description=data class",
        "class Plain visibility=public"}},
      {"object Registry { fun add() {} }\n",
       {"class Registry visibility=public signature=object",
        "method add qualified=Registry.add parent=Registry visibility=public"}},
      {"private fun tidyUp() {}\n", {"function tidyUp visibility=public"}},
      {"class Outer {\n  class Inner { fun run() {} }\n  companion object {\n    fun make() {}\n  }\n}\n",
       {"class Inner parent=Outer visibility=public", "method run qualified=Inner.run parent=Inner visibility=public",
        "method make qualified=Outer.make parent=Outer visibility=public"}},
      {"class D(val s: Store) : Store by s\n", {"implements D -> Store by s"}},
      {"fun interface Action { fun go() }\n", {"interface Action visibility=public"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(KotlinExtractor, Calls) {
  const LinesCase cases[] = {
      {"fun f() {\n  repo.load(id)\n  render(\"x\")\n}\n",
       {"calls f -> load path=repo.load", "calls f -> render"}, {"render path"}},
      {"fun f() { list.filter(p).first() }\n", {"calls f -> filter path=list.filter"}, {"-> first"}},
      // Arguments, receivers and trailing lambdas of a call are not walked.
      {"fun f() { log(format(x)) }\n", {"calls f -> log"}, {"-> format"}},
      {"fun f() {\n  items.forEach { use(it) }\n  launch { go() }\n}\n",
       {"calls f -> forEach path=items.forEach", "calls f -> launch"}, {"-> use", "-> go", "{"}},
      {"class A {\n  fun m() = go()\n}\n", {"calls A.m -> go"}},
      {"val top = compute(\"x\")\n", {"calls <module> -> compute"}},
      {"fun f() {\n  val h = { go() }\n  val k = { stop() }\n}\n",
       {"function h qualified=h visibility=public", "calls h -> go", "function k qualified=k visibility=public",
        "calls k -> stop"}},
      {"val h = fun() { go() }\n", {"function h qualified=h visibility=public", "calls h -> go"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(KotlinExtractor, PositionsAndSpans) {
  const auto e = testing::extract_snippet(Language::Kotlin, "import a.B\nclass C : D {\n  fun m() { n() }\n}\n");
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[0].span, (SourceSpan{11, 2, 1, 44, 4, 2}));
  ASSERT_EQ(e.references.size(), 2u);
  EXPECT_EQ(e.references[0].position, (SourcePosition{21, 2, 11}));  // the delegation specifier
  EXPECT_EQ(e.references[1].position, (SourcePosition{37, 3, 13}));
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{0, 1, 1}));
}

TEST(KotlinExtractor, DeepNestingDoesNotOverflow) {
  const size_t depth = 100000;
  const std::string source = "class A\nval x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n";
  const auto e = testing::extract_snippet(Language::Kotlin, source);
  ASSERT_FALSE(e.symbols.empty());
  EXPECT_EQ(e.symbols[0].name, "A");
}

}  // namespace
}  // namespace ostrel
