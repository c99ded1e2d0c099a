#include "extract/csharp.h"

#include <gtest/gtest.h>

#include "support/extraction_lines.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::LinesCase;

void check(const LinesCase& c) { testing::expect_lines(Language::CSharp, c); }

TEST(CSharpExtractor, UsingDirectives) {
  const LinesCase cases[] = {
      {"using System.Text;", {"import System.Text names=Text"}},
      {"using System;", {"import System names=System"}},
      {"using Json = Lib.Serialization.Json;", {"import Lib.Serialization.Json names=Json alias=Json"}},
      {"using L = System.Collections.Generic.List<int>;",
       {"import System.Collections.Generic.List<int> names=List<int> alias=L"}},
      {"using static System.Math;", {"import System.Math names=Math"}},
      {"global using System.Linq;", {"import System.Linq names=Linq"}},
      {"global using static System.Console;", {"import System.Console names=Console"}},
      // Comments inside a directive are neither alias nor name.
      {"using System.IO /* files */;", {"import System.IO names=IO"}},
      {"using /* short */ J = Lib.Json;", {"import Lib.Json names=Json alias=J"}},
      {"using X = (int, int);", {}, {"import"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(CSharpExtractor, Declarations) {
  const LinesCase cases[] = {
      {"namespace Shop.Billing { class Invoice { void Total() {} } }",
       {"module Shop.Billing visibility=public", "class Invoice visibility=private",
        "method Total qualified=Invoice.Total parent=Invoice visibility=private"}},
      // A file-scoped namespace and a struct give no symbol of their own.
      {"namespace Shop;\nstruct P { public void Move() { Step(); } }",
       {"method Move visibility=public", "calls Move -> Step"},
       {"module", "struct", "-> P"}},
      {"class Outer { public class Inner { void Run() {} } }",
       {"class Outer visibility=private", "class Inner parent=Outer visibility=public",
        "method Run qualified=Inner.Run parent=Inner visibility=private"}},
      {"internal class A { protected internal void P() {} private protected void Q() {} protected void R() {} }",
       {"class A visibility=publiccrate", "method P qualified=A.P parent=A visibility=public",
        "method Q qualified=A.Q parent=A visibility=private", "method R qualified=A.R parent=A visibility=public"}},
      {"public interface IRepo : IBase { void Save(); }",
       {"interface IRepo visibility=public", "method Save qualified=IRepo.Save parent=IRepo visibility=private"},
       {"-> IBase"}},
      {"public enum Color { Red } public record Point(int X);",
       {"enum Color visibility=public", "class Point visibility=public"}},
      {"class A { public A() { Init(); } }",
       {"method A qualified=A.A parent=A visibility=public", "calls A.A -> Init"}},
      {"class A { void M() { int Local() => Helper(); } }",
       {"function Local qualified=Local visibility=private", "calls Local -> Helper"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(CSharpExtractor, References) {
  const LinesCase cases[] = {
      {"class A { void M() { Console.WriteLine(x); Run(); } }",
       {"calls A.M -> WriteLine path=Console.WriteLine", "calls A.M -> Run"}, {"Run path"}},
      // Only the first call of a chain; its receiver is not walked.
      {"class A { void M() { items.Where(p => Check(p)).First(); } }",
       {"calls A.M -> Where path=items.Where"}, {"-> First", "-> Check"}},
      {"class A { void M() { Log(Format(x)); } }", {"calls A.M -> Log", "calls A.M -> Format"}},
      {"class A { int n = Count(); int P { get { return Get(); } } }",
       {"calls <module> -> Count", "calls <module> -> Get"}},
      {"class A { void M() { var a = new List<int>(); var b = new System.Text.StringBuilder(); Foo c = new(); var d = new int[3]; } }",
       {"uses A.M -> List<int>", "uses A.M -> System.Text.StringBuilder"}, {"-> int", "-> Foo"}},
      {"class Repo : Base, IRepo, IComparer<Item> {}",
       {"implements Repo -> Base", "implements Repo -> IRepo", "implements Repo -> IComparer<Item>"}},
      {"class A { void M() { Func<int> f = () => Run(); Action g = delegate { Go(); }; } }",
       {"function f qualified=f visibility=public", "calls f -> Run", "function g qualified=g visibility=public",
        "calls g -> Go"}},
      // The nearest argument ancestor is the argument, whose parent is the
      // argument list: no callee name.
      {"class A { void M() { list.ForEach(x => Use(x)); list.ForEach(y => Use(y)); } }",
       {"function A.M/<anon#0> qualified=A.M/<anon#0> visibility=public", "calls A.M/<anon#0> -> Use",
        "function A.M/<anon#1> qualified=A.M/<anon#1> visibility=public", "calls A.M/<anon#1> -> Use"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(CSharpExtractor, PositionsAndSpans) {
  const auto e = testing::extract_snippet(Language::CSharp, "using A;\nclass B : C {\n  void M() { N(); }\n}\n");
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[0].span, (SourceSpan{9, 2, 1, 44, 4, 2}));
  ASSERT_EQ(e.references.size(), 2u);
  EXPECT_EQ(e.references[0].position, (SourcePosition{19, 2, 11}));  // the base type
  EXPECT_EQ(e.references[1].position, (SourcePosition{36, 3, 14}));
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{0, 1, 1}));
}

TEST(CSharpExtractor, DeepNestingDoesNotOverflow) {
  const size_t depth = 100000;
  const std::string source =
      "class A { void M() { var x = " + std::string(depth, '(') + "F()" + std::string(depth, ')') + "; } }";
  const auto e = testing::extract_snippet(Language::CSharp, source);
  ASSERT_FALSE(e.symbols.empty());
  EXPECT_EQ(e.symbols[0].name, "A");
}

}  // namespace
}  // namespace ostrel
