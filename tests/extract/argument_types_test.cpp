// The types calls write their arguments with and overloads declare their
// parameters with, by which a call whose count several overloads take is
// told which it means.
#include "extract/argument_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/syntax.h"

namespace ostrel {
namespace {

// "Put [string,int]" for each call; "Put string,int" for each symbol that
// keeps its parameters' types.
struct TypesCase {
  Language language;
  const char* source;
  std::vector<std::string> calls;
  std::vector<std::string> symbols;
};

void expect_types(const TypesCase& c) {
  const FileExtraction out = testing::extract_snippet(c.language, c.source);
  std::vector<std::string> calls;
  for (const auto& r : out.references) {
    if (r.kind == EdgeType::Calls) calls.push_back(r.target + " [" + r.argument_types + "]");
  }
  std::vector<std::string> symbols;
  for (const auto& s : out.symbols) {
    if (s.parameter_types) symbols.push_back(s.name + " " + *s.parameter_types);
  }
  EXPECT_EQ(calls, c.calls) << c.source;
  EXPECT_EQ(symbols, c.symbols) << c.source;
}

// Known are literals, constructions, casts, typeof, and the parameters and
// locals the calling function declares with a type; unknown are `var`,
// names it does not declare, arguments passed by name or by reference. A
// method keeps its parameters' types only beside an overload, a type
// parameter's and a `params` array's told as such.
TEST(ArgumentTypes, CSharp) {
  expect_types({Language::CSharp,
                "class A<E> { void Put(string s) {} void Put(Int32 n) {} void Put(E e, params object[] rest) {} "
                "void K(String p, List<int> xs, int? q) { int local = 1; var v = 2; "
                "Put(\"a\"); Put(5); Put(p); Put(local); Put(v); Put(xs); Put(q); Put(null); Put(typeof(A)); "
                "Put((long)v); Put(new B<int>()); Put(name: \"a\"); Put(ref local); Put(5L); Put(1.5f); Put('c'); "
                "Put(true); Put(field); } }",
                {"Put [string]", "Put [int]", "Put [string]", "Put [int]", "Put []", "Put [List]", "Put [int?]",
                 "Put [null]", "Put [Type]", "Put [long]", "Put [B]", "Put []", "Put []", "Put [long]",
                 "Put [float]", "Put [char]", "Put [bool]", "Put []"},
                {"Put string", "Put int", "Put ,...object"}});
  // A generic method's own type parameter tells nothing; an extension
  // method, called either way, keeps no types.
  expect_types({Language::CSharp,
                "static class A { static void G<T>(T x, string? s) {} static void G(int a) {} "
                "static void E(this string s, int a) {} static void E(int a) {} }",
                {},
                {"G ,string", "G int", "E int"}});
}

TEST(ArgumentTypes, Java) {
  expect_types({Language::Java,
                "class A<E> { void put(String s) {} void put(int n) {} void put(E e, Object... rest) {} "
                "void k(final String p, int[] arr) { long l = 2; var v = 3; put(\"a\"); put(1); put(p); put(l); "
                "put(v); put(null); put((Object) v); put(new B<String>()); put('c'); put(2.0); put(true); "
                "put(arr); put(x.y()); } }",
                {"put [string]", "put [int]", "put [string]", "put [long]", "put []", "put [null]",
                 "put [Object]", "put [B]", "put [char]", "put [double]", "put [bool]", "put [int[]]", "put []",
                 "y []"},
                {"put string", "put int", "put ,...Object"}});
  // A local declared in a block inside an expression (a switch's, passed
  // as an argument) is the function's as any other; a lambda's are its own.
  expect_types({Language::Java,
                "class A { void k(int n) { put(switch (n) { case 1 -> { String s = \"\"; yield put(s); } "
                "default -> null; }); run(() -> { long m = 1; put(m); }); put(m); } }",
                {"put []", "put [string]", "run []", "put [long]", "put []"},
                {}});
  // Declared in a statement's head or body without braces, a switch group,
  // a catch clause, a braceless lambda's parameters, or after the call.
  expect_types({Language::Java,
                "class A { void k(java.util.List<Long> xs, int n) { put(late); "
                "for (String s = \"\"; n > 0; n--) put(s); for (char c : cs) put(c); "
                "if (n > 1) for (double d = 1; ; ) put(d); label: for (float f = 1; ; ) put(f); "
                "switch (n) { case 1: short h = 1; put(h); break; default: } "
                "try { } catch (IllegalStateException e) { put(e); } "
                "run((Integer q) -> put(q)); byte late = 1; } }",
                {"put [byte]", "put [string]", "put [char]", "put [double]", "put [float]", "put [short]",
                 "put []", "run []", "put [Integer]"},
                {}});
}

// A call's count of arguments comes from the same reading of its list as
// their types: comments are no arguments, and a count is kept whether or
// not any type is known.
TEST(ArgumentTypes, CountReadWithTheTypes) {
  struct Case {
    Language language;
    const char* source;
    std::vector<std::string> calls;  // "target count [types]"
  };
  const std::vector<Case> cases = {
      {Language::Java, "class A { void k() { put(); put(a /* b */, 1); put(x, y, z); } }",
       {"put 0 []", "put 2 [,int]", "put 3 []"}},
      {Language::CSharp, "class A { void K() { Put(); Put(a /* b */, 1); Put(x, \"s\"); } }",
       {"Put 0 []", "Put 2 [,int]", "Put 2 [,string]"}},
  };
  for (const Case& c : cases) {
    const FileExtraction out = testing::extract_snippet(c.language, c.source);
    std::vector<std::string> calls;
    for (const auto& r : out.references) {
      if (r.kind != EdgeType::Calls) continue;
      calls.push_back(r.target + " " + (r.arguments ? std::to_string(*r.arguments) : "none") + " [" +
                      r.argument_types + "]");
    }
    EXPECT_EQ(calls, c.calls) << c.source;
  }
}

TEST(ArgumentTypes, Kotlin) {
  expect_types({Language::Kotlin,
                "class A {\n fun put(s: String) {}\n fun put(n: Int) {}\n fun put(vararg xs: Long) {}\n"
                " fun k(p: String, q: Int?) {\n val l: Long = 2L\n val v = 3\n put(\"a\")\n put(1)\n put(p)\n"
                " put(q)\n put(l)\n put(v)\n put(x as Double)\n put(n = 1)\n }\n}\n",
                {"put [string]", "put [int]", "put [string]", "put [int?]", "put [long]", "put []", "put [double]",
                 "put []"},
                {"put string", "put int", "put ...long"}});
}

// C++ keeps pointers and drops references and qualifiers: `const char*`
// is "char*", `const std::string&` is "string"; a template parameter tells
// nothing; NULL is an integer, unknown here, nullptr the null pointer.
TEST(ArgumentTypes, Cpp) {
  expect_types({Language::Cpp,
                "struct L { void log(const char* m) {} void log(const std::string& m) {} "
                "template <typename T> void log(const T& v, int n = 0) {} "
                "void k(int n, Widget* w, std::vector<int> xs) { double d = 1; auto a = 2; const char* s = \"x\"; "
                "log(\"a\"); log(n); log(w); log(xs); log(d); log(a); log(s); log(nullptr); log(NULL); "
                "log(static_cast<long>(n)); log((float)d); log(new Widget()); log(1.5f); log(2u); log('c'); "
                "log(L\"w\"); log(0x10); } };",
                {"log [char*]", "log [int]", "log [Widget*]", "log [vector]", "log [double]", "log []",
                 "log [char*]", "log [null]", "log []", "log [long]", "log [float]", "log [Widget*]", "log [float]",
                 "log []", "log [char]", "log []", "log [int]"},
                {"log char*", "log string", "log ,int"}});
}

// Each known argument fits its parameter by the same name; an unknown one,
// or one whose parameter's type is unknown, fits any; `null` fits any but a
// value type; from a parameter taking any number on, all fit.
TEST(ArgumentTypes, FitParameters) {
  struct Case {
    const char* arguments;
    const char* parameters;
    bool fits;
  };
  const Case cases[] = {
      {"string", "string", true},     {"string", "int", false},        {",int", "string,int", true},
      {"string,", "int,string", false}, {"int", "", true},             {"null", "string", true},
      {"null", "int", false},         {"null", "int?", true},          {"int,string", "int,...", true},
      {"string", ",", true},          {"long", "int", false},          {"char*", "string", false},
      {"string,int,int", "string,...int", true}, {"string,int,long", "string,...int", false},
      {"string,int[]", "string,...int", true},   {"Type", "...JsonConverter", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argument_types_fit(c.arguments, c.parameters), c.fits) << c.arguments << " / " << c.parameters;
  }
}

}  // namespace
}  // namespace ostrel
