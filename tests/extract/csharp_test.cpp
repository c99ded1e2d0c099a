#include "extract/csharp.h"

#include <gtest/gtest.h>

#include "support/extraction_check.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using Case = testing::ExtractionCase;

FileExtraction extract(std::string_view source) {
  return testing::run_extractor(Grammar::CSharp, extract_csharp_file, source);
}

void check(const Case& c) { testing::expect_extraction(Grammar::CSharp, extract_csharp_file, c); }

TEST(CSharpExtractor, UsingDirectives) {
  const Case cases[] = {
      {"using System.Text;", {}, {"System.Text [Text]"}, {}},
      {"using System;", {}, {"System [System]"}, {}},
      {"using Json = Lib.Serialization.Json;", {}, {"Lib.Serialization.Json [Json] as Json"}, {}},
      {"using L = System.Collections.Generic.List<int>;", {}, {"System.Collections.Generic.List<int> [List<int>] as L"},
       {}},
      {"using static System.Math;", {}, {"System.Math [Math]"}, {}},
      {"global using System.Linq;", {}, {"System.Linq [Linq]"}, {}},
      {"global using static System.Console;", {}, {"System.Console [Console]"}, {}},
      // Comments inside a directive are neither alias nor name.
      {"using System.IO /* files */;", {}, {"System.IO [IO]"}, {}},
      {"using /* short */ J = Lib.Json;", {}, {"Lib.Json [Json] as J"}, {}},
      // A tuple alias imports nothing.
      {"using X = (int, int);", {}, {}, {}},
  };
  for (const auto& c : cases) check(c);
  const auto e = extract("using A;\nusing B.C;\n");
  ASSERT_EQ(e.imports.size(), 2u);
  EXPECT_EQ(e.imports[1].position, (SourcePosition{9, 2, 1}));
}

TEST(CSharpExtractor, Declarations) {
  const Case cases[] = {
      {"namespace Shop.Billing { class Invoice { void Total() {} } }",
       {"module Shop.Billing", "class Invoice private", "method Total q=Invoice.Total parent=Invoice private"},
       {},
       {}},
      // A file-scoped namespace and a struct give no symbol of their own.
      {"namespace Shop;\nstruct P { public void Move() { Step(); } }", {"method Move"}, {}, {"calls Move->Step"}},
      {"class Outer { public class Inner { void Run() {} } }",
       {"class Outer private", "class Inner parent=Outer", "method Run q=Inner.Run parent=Inner private"},
       {},
       {}},
      {"internal class A { protected internal void P() {} private protected void Q() {} protected void R() {} }",
       {"class A publiccrate", "method P q=A.P parent=A", "method Q q=A.Q parent=A private", "method R q=A.R parent=A"},
       {},
       {}},
      // Interface members without a modifier are private; bases of an
      // interface are not recorded.
      {"public interface IRepo : IBase { void Save(); }", {"interface IRepo", "method Save q=IRepo.Save parent=IRepo private"},
       {}, {}},
      {"public enum Color { Red } public record Point(int X);", {"enum Color", "class Point"}, {}, {}},
      {"class A { public A() : base(Init()) { Setup(); } }",
       {"class A private", "method A q=A.A parent=A"},
       {},
       {"calls A.A->Setup"}},
      {"class A { void M() { int Local() => Helper(); } }",
       {"class A private", "method M q=A.M parent=A private", "function Local q=Local private"},
       {},
       {"calls Local->Helper"}},
      // Conditional compilation inside a base list: the grammar cannot
      // close the header, yet the members are the class's and the bases
      // of every branch are its bases, each once (IList<T> and IList are
      // both named IList).
      {"namespace N {\n  public class C : B, IList<T>\n#if !(X || Y)\n    , ITypedList, IBinding\n#elif Z\n"
       "    , IBinding\n#endif\n    , IList\n#if !(X || W)\n    , INotify\n#endif\n  {\n#if !(X)\n"
       "    internal int _a;\n#endif\n    public void Add(object o) { Insert(o); }\n  }\n"
       "  class D { void M() {} }\n}",
       {"module N", "class C", "method Add q=C.Add parent=C", "class D private", "method M q=D.M parent=D private"},
       {},
       {"implements C->B", "implements C->IList", "implements C->ITypedList", "implements C->IBinding",
        "implements C->INotify", "calls C.Add->Insert"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(CSharpExtractor, References) {
  const Case cases[] = {
      {"class A { void M() { Console.WriteLine(x); Run(); } }",
       {"class A private", "method M q=A.M parent=A private"},
       {},
       {"calls A.M->WriteLine q=Console.WriteLine", "calls A.M->Run"}},
      // Every call of a chain, the outer one first, and the calls inside
      // lambda arguments.
      {"class A { void M() { items.Where(p => Check(p))\n    .First(); } }",
       {"class A private", "method M q=A.M parent=A private", "function A.M/<anon:Where#0> q=A.M/<anon:Where#0>"},
       {},
       {"calls A.M->First q=items.Where(p=>Check(p)).First", "calls A.M->Where q=items.Where",
        "calls A.M/<anon:Where#0>->Check"}},
      {"class A { void M() { Log(Format(x)); } }",
       {"class A private", "method M q=A.M parent=A private"},
       {},
       {"calls A.M->Log", "calls A.M->Format"}},
      {"class A { int n = Count(); int P { get { return Get(); } } }",
       {"class A private"},
       {},
       {"calls <module>->Count", "calls <module>->Get"}},
      {"class A { void M() { var a = new List<int>(); var b = new System.Text.StringBuilder(); Foo c = new(); "
       "var d = new int[3]; } }",
       {"class A private", "method M q=A.M parent=A private"},
       {},
       {"uses A.M->List<int>", "uses A.M->System.Text.StringBuilder"}},
      // A base is named as its declaration is: without type arguments,
      // through its namespace when written with one.
      {"class Repo : Base, IRepo, IComparer<Item> {}",
       {"class Repo private"},
       {},
       {"implements Repo->Base", "implements Repo->IRepo", "implements Repo->IComparer"}},
      {"class F : Visitor<TextWriter, bool>, Acme.Events.IFormatter<Dictionary<string, int>>, "
       "Outer<int>.Inner, System.IDisposable {}",
       {"class F private"},
       {},
       {"implements F->Visitor", "implements F->IFormatter q=Acme.Events.IFormatter",
        "implements F->Inner q=Outer.Inner",
        "implements F->IDisposable q=System.IDisposable"}},
      // The same base written with other arguments is one base.
      {"class G : IEquatable<G>, IEquatable<int> {}", {"class G private"}, {}, {"implements G->IEquatable"}},
      {"class A { void M() { Func<int> f = () => Run(); Action g = delegate { Go(); }; } }",
       {"class A private", "method M q=A.M parent=A private", "function f q=f", "function g q=g"},
       {},
       {"calls f->Run", "calls g->Go"}},
      // A lambda argument is named after the call it is passed to (through
      // its argument and the argument list), and its calls are recorded.
      {"class A { void M() { list.ForEach(x => Save(x)); list.ForEach(y => Use(y)); } }",
       {"class A private", "method M q=A.M parent=A private",
        "function A.M/<anon:ForEach#0> q=A.M/<anon:ForEach#0>",
        "function A.M/<anon:ForEach#1> q=A.M/<anon:ForEach#1>"},
       {},
       {"calls A.M->ForEach q=list.ForEach", "calls A.M/<anon:ForEach#0>->Save",
        "calls A.M->ForEach q=list.ForEach", "calls A.M/<anon:ForEach#1>->Use"}},
      {"class B : A { public override void Save() { base.Save(); } }",
       {"class B private", "method Save q=B.Save parent=B"},
       {},
       {"implements B->A", "calls B.Save->Save q=base.Save"}},
      // A field or property initialised with a lambda is named by it.
      {"class A { Func<int> f = () => One(); Func<int> P { get; } = () => Two(); }",
       {"class A private", "function f q=f", "function P q=P"},
       {},
       {"calls f->One", "calls P->Two"}},
  };
  for (const auto& c : cases) check(c);
}

// A bare call of a parameter or a local variable of the calling function,
// or of a function around it, calls the delegate it holds, never a method
// of that name: a parameter holds over the whole function, a local from
// its declaration to the end of its block.
TEST(CSharpExtractor, BareCallsOfANameTheFunctionBinds) {
  struct BindCase {
    std::string_view name;
    std::string source;
    bool bound;  // of the last call of Cb
  };
  const BindCase cases[] = {
      {"a parameter", "class A { void F(Action Cb) { Cb(); } }", true},
      {"a parameter called with arguments", "class A { A(Func<int, int> Cb, int x) { Cb(x); } }", true},
      {"a lambda's parameter", "class A { void F() { Run(Cb => Cb(1)); } }", true},
      {"a lambda's parameter list", "class A { void F() { Run((int a, Action Cb) => { Cb(); }); } }", true},
      {"a parameter of the method around", "class A { void F(Action Cb) { Run(() => Cb()); } }", true},
      {"a local, called after it", "class A { void F() { Action Cb = Make();\n Cb(); } }", true},
      {"a foreach variable", "class A { void F() { foreach (var Cb in all) { Cb(); } } }", true},
      {"an out variable", "class A { void F() { if (Get(out var Cb)) Cb(); } }", true},
      {"a local of a block, called after the block", "class A { void F() { if (x) { var Cb = Make(); }\n Cb(); } }",
       false},
      // Accessors, operators and destructors are functions of their own,
      // though their calls are made by the enclosing name.
      {"a local of a getter", "class A { void Cb() {} int V { get { Action Cb = Make();\n Cb(); return 1; } } }", true},
      {"a local of a setter", "class A { int V { set { Action Cb = Make();\n Cb(); } } }", true},
      {"a parameter of an operator", "class A { public static A operator +(A a, Func<A> Cb) { return Cb(); } }", true},
      {"a parameter of a conversion operator", "class A { public static implicit operator A(Func<A> Cb) => Cb(); }",
       true},
      {"a local of a destructor", "class A { ~A() { Action Cb = Make();\n Cb(); } }", true},
      {"a local of another accessor", "class A { int V { get { Action Cb = Make(); return 1; } set { Cb(); } } }",
       false},
      {"a parameter of a local function only", "class A { void F() { void G(Action Cb) {}\n Cb(); } }", false},
      {"a method of the class", "class A { void Cb() {} void F() { Cb(); } }", false},
      {"a call through the parameter", "class A { void F(Action Cb) { this.Cb(); } }", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileExtraction e = extract(c.source);
    const ExternalReference* last = testing::last_call_to(e, "Cb");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->bound_locally, c.bound);
  }
}

// A method implementing an interface's member explicitly keeps its simple
// name and notes the interface, which alone reaches it.
TEST(CSharpExtractor, ExplicitInterfaceMembers) {
  const FileExtraction e = extract(
      "class C : ICollection<T>, IList {\n  public void Add(object o) {}\n"
      "  void ICollection<T>.Add(T item) { Add(item); }\n"
      "  int IList.Add(object value) { return 0; }\n  void Acme . IRun<int, string>.Run() {}\n}");
  std::vector<std::string> found;
  for (const ExtractedSymbol& s : e.symbols) {
    found.push_back(testing::describe(s) + " explicit=" + s.explicit_interface.value_or("-"));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"class C private explicit=-", "method Add q=C.Add parent=C explicit=-",
                                             "method Add q=C.Add parent=C private explicit=ICollection<T>",
                                             "method Add q=C.Add parent=C private explicit=IList",
                                             "method Run q=C.Run parent=C private explicit=Acme.IRun<int,string>"}));
}

// A call on a property or field of the calling class is made on the
// member's value: extraction marks its receiver as no type's name and
// gives the member's declared type, unless a parameter or local hides the
// member, or the member is named as its type.
TEST(CSharpExtractor, CallsOnMembersOfTheClass) {
  struct MemberCase {
    std::string_view name;
    std::string source;
    std::string_view facts;  // of the last call of Write
    std::string_view type;
  };
  const MemberCase cases[] = {
      {"a static property", "class Log { static ILogger Logger { get; set; } void M() { Logger.Write(1); } }",
       "Write args=1 unnamed", "ILogger"},
      {"a field", "class Log { private readonly Sink _sink, _other; void M() { _other.Write(); } }",
       "Write args=0 unnamed", "Sink"},
      {"a nullable generic field", "class Log { Acme.Sink<int>? Out; void M() { Out.Write(); } }",
       "Write args=0 unnamed", "Sink"},
      {"an event", "class Log { event Handler Changed; void M() { Changed.Write(); } }", "Write args=0 unnamed",
       "Handler"},
      {"an array field", "class Log { Sink[] Sinks; void M() { Sinks.Write(); } }", "Write args=0 unnamed", ""},
      {"in a lambda", "class Log { ILogger Logger; void M() { Run(() => Logger.Write()); } }",
       "Write args=0 unnamed", "ILogger"},
      {"a member named as its type", "class W { Encoder Encoder { get; } void M() { Encoder.Write(); } }",
       "Write args=0", ""},
      {"a parameter hiding the member", "class Log { ILogger Logger; void M(Logger Logger) { Logger.Write(); } }",
       "Write args=0", ""},
      {"a local hiding the member", "class Log { ILogger Logger; void M() { var Logger = Make(); Logger.Write(); } }",
       "Write args=0", ""},
      {"a member of another class", "class A { ILogger Logger; } class B { void M() { Logger.Write(); } }",
       "Write args=0", ""},
      {"a member reached through this", "class Log { ILogger Logger; void M() { this.Logger.Write(); } }",
       "Write args=0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileExtraction e = extract(c.source);
    const ExternalReference* last = testing::last_call_to(e, "Write");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(testing::describe_call_facts(*last), c.facts);
    EXPECT_EQ(last->written_type, c.type);
  }
}

TEST(CSharpExtractor, PositionsAndSpans) {
  const auto e = extract("using A;\nclass B : C {\n  void M() { N(); }\n}\n");
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[0].span, (SourceSpan{9, 2, 1, 44, 4, 2}));
  ASSERT_EQ(e.references.size(), 2u);
  EXPECT_EQ(e.references[0].position, (SourcePosition{19, 2, 11}));  // the base type
  EXPECT_EQ(e.references[1].position, (SourcePosition{36, 3, 14}));
}

TEST(CSharpExtractor, DeepNestingIsWalkedWithoutRecursion) {
  const size_t depth = 100000;
  const std::string source =
      "class A { void M() { var x = " + std::string(depth, '(') + "F()" + std::string(depth, ')') + "; } }";
  EXPECT_EQ(testing::describe_all(extract(source).references), std::vector<std::string>{"calls A.M->F"});
}

// A call carries its number of arguments, and a call on a new object its
// class; a method the number it takes: one with a default value may be left
// out, a `params` array takes any number, and an extension method's `this`
// parameter is its receiver when called as its method.
TEST(CSharpExtractor, ArgumentsAndParameters) {
  const testing::CallFactsCase cases[] = {
      {"class A { void K() { Go(1, 2); x.Run(); new Builder().Build(); new List<int>().Add(1); Local(3); "
       "int Local(int q) => q; } }",
       {"Go args=2", "Run args=0", "Build args=0 new=Builder", "Add args=1 new=List", "Local args=1"},
       {"K takes=0", "Local takes=1"}},
      {"static class A { void M(int a, int b = 0) {} void N(params int[] xs) {} "
       "static void E(this string s, int a) {} A(int x) {} }",
       {},
       {"M takes=1-2", "N takes=0+", "E takes=1-2", "A takes=1"}},
  };
  for (const auto& c : cases) testing::expect_call_facts(Grammar::CSharp, extract_csharp_file, c);
}

}  // namespace
}  // namespace ostrel
