#include "extract/java.h"

#include <gtest/gtest.h>

#include "support/extraction_check.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using Case = testing::ExtractionCase;

FileExtraction extract(std::string_view source) {
  return testing::run_extractor(Grammar::Java, extract_java_file, source);
}

void check(const Case& c) { testing::expect_extraction(Grammar::Java, extract_java_file, c); }

TEST(JavaExtractor, Declarations) {
  const Case cases[] = {
      // Package-private and protected are public; only private is not.
      {"class Svc { void load() {} private int n() { return 0; } protected void p() {} }",
       {"class Svc own_members_only", "method load q=Svc.load parent=Svc", "method n q=Svc.n parent=Svc private",
        "method p q=Svc.p parent=Svc"},
       {},
       {}},
      {"public class A { A(int x) { go(); } }", {"class A own_members_only", "function A q=A.A parent=A"}, {},
       {"calls A.A->go"}},
      {"class O { private static class I { void m() {} } }",
       {"class O own_members_only", "class I parent=O private own_members_only", "method m q=I.m parent=I"},
       {},
       {}},
      // Extended interfaces are not recorded.
      {"interface I extends J { void m(); default void d() { x(); } }",
       {"interface I", "method m q=I.m parent=I", "method d q=I.d parent=I"},
       {},
       {"calls I.d->x"}},
      // Members of an enum belong to the class around it.
      {"class Outer { enum E { X; void m() {} } }",
       {"class Outer", "enum E parent=Outer", "method m q=Outer.m parent=Outer"},
       {},
       {}},
      {"enum E { X; void m() { run(); } }", {"enum E", "method m"}, {}, {"calls m->run"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(JavaExtractor, CallsAndCreations) {
  const Case cases[] = {
      {"class Svc { void load() { repo.findAll(); this.repo.findAll(); this.save(); super.save(); foo().bar(); } }",
       {"class Svc own_members_only", "method load q=Svc.load parent=Svc"},
       {},
       {"calls Svc.load->findAll q=repo.findAll", "calls Svc.load->findAll q=this.repo.findAll",
        "calls Svc.load->save", "calls Svc.load->save q=super.save", "calls Svc.load->bar",
        "calls Svc.load->foo"}},
      {"class A { void m() { Util.<String>conv(x); a.b.c.go(); } }",
       {"class A own_members_only", "method m q=A.m parent=A"},
       {},
       {"calls A.m->conv q=Util.conv", "calls A.m->go q=a.b.c.go"}},
      {"class A { void m() { new ArrayList<String>(); new java.util.HashMap<>(); } }",
       {"class A own_members_only", "method m q=A.m parent=A"},
       {},
       {"uses A.m->ArrayList<String>", "uses A.m->java.util.HashMap<>"}},
      // Outside methods there is no caller: initializers record nothing, but
      // a lambda there is named from its field.
      {"class A { Object o = make(); Object p = new Thing(); static { init(); } Runnable r = () -> run(); }",
       {"class A own_members_only", "function r q=r"},
       {},
       {"calls r->run"}},
      {"class A { void m() { list.forEach(x -> use(x)); Runnable r = () -> {}; Runnable s = () -> {}; } }",
       {"class A own_members_only", "method m q=A.m parent=A", "function A.m/<anon:forEach#0> q=A.m/<anon:forEach#0>",
        "function r q=r", "function s q=s"},
       {},
       {"calls A.m->forEach q=list.forEach", "calls A.m/<anon:forEach#0>->use"}},
      {"class A { Runnable r = () -> a(); Runnable q = (r = () -> b()); }",
       {"class A own_members_only", "function r q=r", "function r#1 q=r#1"},
       {},
       {"calls r->a", "calls r#1->b"}},
  };
  for (const auto& c : cases) check(c);
}

// A call on an object the reference does not name (a call's result, a
// cast, a class literal, a new object, a literal, an array element) still
// has a receiver, and a new object's class is kept; a variable, a field,
// this or super name theirs. Each call carries its number of arguments, each
// method and constructor the number it takes (a varargs parameter any
// number more; a receiver parameter none).
TEST(JavaExtractor, ReceiversArgumentsAndParameters) {
  const testing::CallFactsCase cases[] = {
      {"class A { void m() { checker().validate(); ((Flushable) out).flush(); A.class.getName(); "
       "b.append(x).toString(); \"s\".length(); arr[0].go(); } }",
       {"validate args=0 unnamed", "checker args=0", "flush args=0 unnamed", "getName args=0 unnamed",
        "toString args=0 unnamed", "append args=1", "length args=0 unnamed", "go args=0 unnamed"},
       {"m takes=0"}},
      {"class A { void m() { new GsonBuilder().serializeNulls(); new ArrayList<String>().add(1); "
       "new a.B().c(); new Runnable() { public void run() {} }.run(); } }",
       {"serializeNulls args=0 unnamed new=GsonBuilder", "add args=1 unnamed new=ArrayList", "c args=0 unnamed",
        "run args=0 unnamed"},
       {"m takes=0", "run takes=0"}},
      {"class A { void m() { go(1, /* two */ 2); this.go(a); repo.find(x); this.repo.find(); super.go(); } }",
       {"go args=2", "go args=1", "find args=1", "find args=0", "go args=0"},
       {"m takes=0"}},
      {"class A { A(int x) {} void f(String s, int... rest) {} void g(A this, int a) {} }",
       {},
       {"A takes=1", "f takes=1+", "g takes=1"}},
  };
  for (const auto& c : cases) testing::expect_call_facts(Grammar::Java, extract_java_file, c);
}

TEST(JavaExtractor, HeritageAndImports) {
  const Case cases[] = {
      // Only plain type names of the superclass and the implements list.
      {"class A extends B implements C, D<E>, p.F {}", {"class A"}, {}, {"extends A->B", "implements A->C"}},
      {"class A extends p.B {} class G extends B<T> {}", {"class A", "class G"}, {}, {}},
      // A type that names no base, with no other body's members filed
      // under it, has its own members only.
      {"interface I { void m(); } interface J extends I {}",
       {"interface I own_members_only", "method m q=I.m parent=I", "interface J"}, {}, {}},
      {"class A implements I {} class B { class C {} }",
       {"class A", "class B own_members_only", "class C parent=B own_members_only"}, {}, {"implements A->I"}},
      // An anonymous class's, an enum's or a record's methods are filed
      // under the class around them.
      {"class A { Object o = new Object() { public String toString() { return \"\"; } }; }",
       {"class A", "method toString q=A.toString parent=A"}, {}, {}},
      {"class A { enum E { X; void f() {} } } class B { record R(int x) {} }",
       {"class A", "enum E parent=A", "method f q=A.f parent=A", "class B"}, {}, {}},
      {"import java.util.List;", {}, {"java.util.List [List]"}, {}},
      // A wildcard names the imported package, never its first segment.
      {"import java.util.*;", {}, {"java.util [java.util] *"}, {}},
      {"import static org.junit.Assert.assertEquals;", {}, {"org.junit.Assert.assertEquals [assertEquals]"}, {}},
      {"import static org.junit.Assert.*;", {}, {"org.junit.Assert [org.junit.Assert] *"}, {}},
      {"import Single;", {}, {}, {}},
  };
  for (const auto& c : cases) check(c);
}

TEST(JavaExtractor, RoutesFollowTheClassAndItsInterfaces) {
  check({"@RequestMapping(\"/api\")\n"
         "class Users implements Api {\n"
         "  @GetMapping(\"/users\") List<User> all() { return repo.findAll(); }\n"
         "}\n",
         {"class Users", "method all q=Users.all parent=Users"},
         {},
         {"implements Users->Api",
          "calls Users->all q=Users.all framework=spring http_method=GET http_path=/api/users "
          "route_registration=true",
          "calls Users.all->findAll q=repo.findAll"}});
}

TEST(JavaExtractor, PositionsAreOneBased) {
  const auto e = extract("import a.B;\nclass A {\n  void m() { go(); }\n}\n");
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[0].span, (SourceSpan{12, 2, 1, 44, 4, 2}));
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{0, 1, 1}));
  ASSERT_EQ(e.references.size(), 1u);
  EXPECT_EQ(e.references[0].position, (SourcePosition{35, 3, 14}));
}

TEST(JavaExtractor, StartsWithoutCallerThroughTheDispatcher) {
  const auto e = testing::extract_snippet(Language::Java, "class A { int x = f(); void m() { g(); } }");
  EXPECT_EQ(testing::describe_all(e.references), std::vector<std::string>{"calls A.m->g"});
  EXPECT_TRUE(e.builtin_calls.empty());
}

TEST(JavaExtractor, DeepNestingIsWalkedWithoutRecursion) {
  const size_t depth = 100000;
  const std::string source =
      "class A { void m() { int x = " + std::string(depth, '(') + "f()" + std::string(depth, ')') + "; } }";
  const auto e = extract(source);
  EXPECT_EQ(testing::describe_all(e.references), std::vector<std::string>{"calls A.m->f"});
}

}  // namespace
}  // namespace ostrel
