#include "extract/java.h"

#include <gtest/gtest.h>

#include "support/extraction_lines.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::LinesCase;

void check(const LinesCase& c) { testing::expect_lines(Language::Java, c); }

TEST(JavaExtractor, Declarations) {
  const LinesCase cases[] = {
      {"class Svc { void load() {} private int n() { return 0; } protected void p() {} }",
       {"class Svc visibility=public", "method load qualified=Svc.load parent=Svc visibility=public",
        "method n qualified=Svc.n parent=Svc visibility=private",
        "method p qualified=Svc.p parent=Svc visibility=public"}},
      {"public class A { A(int x) { go(); } }",
       {"function A qualified=A.A parent=A visibility=public", "calls A.A -> go"}},
      {"class O { private static class I { void m() {} } }",
       {"class I parent=O visibility=private", "method m qualified=I.m parent=I visibility=public"}},
      {"interface I { void m(); default void d() { x(); } }",
       {"interface I visibility=public", "method m qualified=I.m parent=I visibility=public",
        "calls I.d -> x"}},
      // Members of an enum belong to the class around it.
      {"class Outer { enum E { X; void m() {} } }",
       {"enum E parent=Outer visibility=public", "method m qualified=Outer.m parent=Outer visibility=public"}},
      {"enum E { X; void m() { run(); } }",
       {"enum E visibility=public", "method m visibility=public", "calls m -> run"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(JavaExtractor, CallsAndCreations) {
  const LinesCase cases[] = {
      {"class Svc { void load() { repo.findAll(); this.repo.findAll(); this.save(); super.save(); foo().bar(); } }",
       {"calls Svc.load -> findAll path=repo.findAll", "calls Svc.load -> findAll path=this.repo.findAll",
        "calls Svc.load -> save", "calls Svc.load -> bar", "calls Svc.load -> foo"},
       {"path=this.save", "path=super.save", "-> bar path"}},
      {"class A { void m() { Util.<String>conv(x); a.b.c.go(); } }",
       {"calls A.m -> conv path=Util.conv", "calls A.m -> go path=a.b.c.go"}},
      {"class A { void m() { new ArrayList<String>(); new java.util.HashMap<>(); } }",
       {"uses A.m -> ArrayList<String>", "uses A.m -> java.util.HashMap<>"}},
      // Outside methods there is no caller: initializers record nothing,
      // but a lambda there is named from its field.
      {"class A { Object o = make(); Object p = new Thing(); static { init(); } Runnable r = () -> run(); }",
       {"function r qualified=r visibility=public", "calls r -> run"},
       {"-> make", "-> Thing", "-> init"}},
      {"class A { void m() { list.forEach(x -> use(x)); Runnable r = () -> {}; Runnable s = () -> {}; } }",
       {"function A.m/<anon:forEach#0> qualified=A.m/<anon:forEach#0> visibility=public",
        "calls A.m/<anon:forEach#0> -> use", "function r qualified=r visibility=public",
        "function s qualified=s visibility=public"}},
      {"class A { Runnable r = () -> a(); Runnable q = (r = () -> b()); }",
       {"function r#1 qualified=r#1 visibility=public", "calls r#1 -> b"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(JavaExtractor, HeritageAndImports) {
  const LinesCase cases[] = {
      {"class A extends B implements C, D<E>, p.F {}", {"implements A -> C"}, {"-> B", "-> D", "-> p.F", "-> F"}},
      {"import java.util.List;", {"import java.util.List names=List"}},
      {"import java.util.*;", {"import java.util names=java wildcard"}},
      {"import static org.junit.Assert.assertEquals;", {"import org.junit.Assert.assertEquals names=assertEquals"}},
      {"import static org.junit.Assert.*;", {"import org.junit.Assert names=junit wildcard"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(JavaExtractor, RoutesFollowTheClassAndItsInterfaces) {
  const auto e = testing::extract_snippet(Language::Java,
                                          "@RequestMapping(\"/api\")\n"
                                          "class Users implements Api {\n"
                                          "  @GetMapping(\"/users\") List<User> all() { return repo.findAll(); }\n"
                                          "}\n");
  ASSERT_EQ(e.references.size(), 3u);
  EXPECT_EQ(testing::reference_line(e.references[0]), "implements Users -> Api");
  EXPECT_EQ(testing::reference_line(e.references[1]),
            "calls Users -> all path=Users.all "
            "{framework=spring,http_method=GET,http_path=/api/users,route_registration=true}");
  EXPECT_EQ(e.references[1].position, (SourcePosition{55, 3, 3}));
  EXPECT_EQ(testing::reference_line(e.references[2]), "calls Users.all -> findAll path=repo.findAll");
}

TEST(JavaExtractor, PositionsAreOneBased) {
  const auto e = testing::extract_snippet(Language::Java, "import a.B;\nclass A {\n  void m() { go(); }\n}\n");
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[0].span, (SourceSpan{12, 2, 1, 44, 4, 2}));
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{0, 1, 1}));
  ASSERT_EQ(e.references.size(), 1u);
  EXPECT_EQ(e.references[0].position, (SourcePosition{35, 3, 14}));
}

TEST(JavaExtractor, DeepNestingDoesNotOverflow) {
  const size_t depth = 100000;
  const std::string source =
      "class A { void m() { int x = " + std::string(depth, '(') + "f()" + std::string(depth, ')') + "; } }";
  const auto e = testing::extract_snippet(Language::Java, source);
  ASSERT_FALSE(e.symbols.empty());
  EXPECT_EQ(e.symbols[0].name, "A");
}

}  // namespace
}  // namespace ostrel
