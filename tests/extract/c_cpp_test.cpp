#include "extract/c_cpp.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/extraction_check.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using testing::extract_snippet;

// "name kind" for every symbol, in order.
std::vector<std::string> symbols(const FileExtraction& e) {
  std::vector<std::string> out;
  for (const auto& s : e.symbols) out.push_back(s.name + " " + std::string(to_text(s.kind)));
  return out;
}

// "caller target path" for every call, builtin or not, in source order.
std::vector<std::string> calls(const FileExtraction& e) {
  std::vector<const ExternalReference*> all;
  for (const auto& r : e.references) all.push_back(&r);
  for (const auto& r : e.builtin_calls) all.push_back(&r);
  std::stable_sort(all.begin(), all.end(),
                   [](auto* a, auto* b) { return a->position.byte < b->position.byte; });
  std::vector<std::string> out;
  for (const auto* r : all) {
    EXPECT_EQ(r->kind, EdgeType::Calls);
    out.push_back(r->caller + " " + r->target + " " + r->qualified_path.value_or("-"));
  }
  return out;
}

// Both grammars where the snippet is valid in both languages.
std::vector<Language> both() { return {Language::C, Language::Cpp}; }

TEST(CCppExtractor, Symbols) {
  struct Case {
    std::vector<Language> langs;
    const char* source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {both(), "struct point { int x; };\nstruct point p;\n", {"point struct", "point struct"}},
      {both(), "typedef struct { int x; } vec;\n", {}},
      {both(), "typedef struct node { int v; } node_t;\n", {"node struct"}},
      {both(), "union U { int a; float b; };\nenum Color { Red };\n", {"U struct", "Color enum"}},
      {both(), "#define MAX 3\ntypedef int id;\nint counter;\n", {}},
      {both(), "static void tidy(void) { }\nint main(void) { return 0; }\n",
       {"tidy function", "main function"}},
      {both(), "int *alloc(int n) { return 0; }\n", {"alloc function"}},
      {{Language::Cpp}, "namespace { int q; }\nnamespace ns { class C; class C {}; }\n",
       {"ns module", "C class", "C class"}},
      {{Language::Cpp}, "int& get() { return 0; }\n", {}},
      {{Language::Cpp}, "class Widget { ~Widget() {} void close() {} };\nWidget::~Widget() {}\n",
       {"Widget class", "close function", "Widget::~Widget function"}},
      {{Language::Cpp}, "template <class T> T id(T t) { return t; }\n", {"id function"}},
      {{Language::Cpp}, "bool operator==(A a, A b) { return true; }\n", {}},
  };
  for (const auto& c : cases) {
    for (Language lang : c.langs) {
      SCOPED_TRACE(std::string(to_text(lang)) + ": " + c.source);
      const FileExtraction e = extract_snippet(lang, c.source);
      EXPECT_EQ(symbols(e), c.expected);
      for (const auto& s : e.symbols) {
        EXPECT_EQ(s.visibility, Visibility::Public);
        EXPECT_FALSE(s.qualified_name || s.parent || s.signature || s.description);
      }
    }
  }
  const FileExtraction e = extract_snippet(Language::C, "int x;\nint f(void)\n{\n}\n");
  ASSERT_EQ(e.symbols.size(), 1u);
  EXPECT_EQ(e.symbols[0].span, (SourceSpan{7, 2, 1, 22, 4, 2}));
}

// A symbol's name is an identifier, an operator name or a template-id,
// qualified or not, on one line; a declaration whose name reads otherwise is
// counted, by what stands as its name, and left out.
TEST(CCppExtractor, NamesThatAreNotNamesAreCountedNotStored) {
  struct Case {
    Language lang;
    const char* source;
    std::vector<std::string> expected;
    std::vector<SkippedName> skipped;
  };
  const Case cases[] = {
      {Language::Cpp, "template <> struct formatter<int, char> { int f() { return g(); } };\n",
       {"formatter<int, char> struct", "f function"},
       {}},
      {Language::Cpp, "template <class T> struct formatter<std::vector<T>,\n    char> {};\n", {},
       {SkippedName::OverLines}},
      {Language::Cpp, "bool A::operator==(const A& o) const { return true; }\n", {"A::operator== function"}, {}},
      {Language::Cpp, "void* A::operator new(unsigned long n) { return 0; }\n", {"A::operator new function"}, {}},
      {Language::Cpp, "bool A<T>::operator<(const A& o) const { return true; }\n", {"A<T>::operator< function"}, {}},
      {Language::Cpp, "Widget::~Widget() {}\nvoid ::top() {}\n", {"Widget::~Widget function", "::top function"}, {}},
      {Language::Cpp, "struct S::Inner { };\nvoid ns::S::run() { }\n", {"S::Inner struct", "ns::S::run function"}, {}},
      {Language::Cpp, "template <class T> void Box<T>::put(T v) { }\n", {"Box<T>::put function"}, {}},
      // A C++ header read as C: the namespace after a macro is no function.
      {Language::C, "FMT_BEGIN_NAMESPACE namespace detail {\nint f(int x) { return x; }\n}\n", {"f function"},
       {SkippedName::Keyword}},
      // A namespace after a class template read right.
      {Language::Cpp,
       "template <typename T, size_t N>\nstruct is_contiguous<buffer<T, N>> : std::true_type {\n};\n\n"
       "namespace detail {\n#ifdef _WIN32\nFMT_API bool write_console(std::FILE* f, string_view text);\n#endif\n}\n",
       {"is_contiguous<buffer<T, N>> struct", "detail module"},
       {}},
      // A "definition" with no parameter list is code the parser misread.
      {Language::Cpp, "MACRO detail {\nint x;\n}\n", {}, {SkippedName::NoParameters}},
      {Language::C, "int \u00e9t\u00e9(int x) { return x; }\nint _v2$(void) { return 0; }\n",
       {"\u00e9t\u00e9 function", "_v2$ function"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const FileExtraction e = extract_snippet(c.lang, c.source);
    EXPECT_EQ(symbols(e), c.expected);
    EXPECT_EQ(e.skipped_names.count(), c.skipped.size());
    for (const SkippedName why : c.skipped) EXPECT_EQ(e.skipped_names.of(why).count, 1u);
  }
  // The calls of a definition left out stay with the enclosing name.
  EXPECT_THAT(calls(extract_snippet(Language::Cpp, "MACRO detail {\nint x = keep(1);\n}\n")),
              ElementsAre("<module> keep -"));
}

// A class named by an export macro before its name (`class API widget`,
// the macro empty or a visibility attribute) is named as written after the
// macro and spans its whole declaration; a specialization is named as
// written, template arguments and all. What reads as a use of a type (a
// variable, a forward declaration, a function's return type) keeps the
// name its specifier gives.
TEST(CCppExtractor, ClassesNamedAsWritten) {
  struct Case {
    std::vector<Language> langs;
    const char* source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {both(), "#define API\nstruct API point { int x; };\n", {"point struct"}},
      {{Language::Cpp}, "#define API\nclass API widget : public base {\n public:\n  void draw();\n};\n",
       {"widget class"}},
      {{Language::Cpp},
       "#define API __attribute__((visibility(\"default\")))\nclass API widget {\n public:\n  int size() const;\n};\n",
       {"widget class"}},
      {{Language::Cpp}, "class __attribute__((visibility(\"default\"))) widget { };\n", {"widget class"}},
      {{Language::Cpp}, "class API widget final : public base { };\nclass API /* keep */ gauge final { };\n",
       {"widget class", "gauge class"}},
      {{Language::Cpp}, "class API sink_ex : public std::exception {\n public:\n  const char *what() const;\n};\n",
       {"sink_ex class"}},
      {{Language::Cpp},
       "class API async_logger final : public std::enable_shared_from_this<async_logger>, public logger {\n"
       " public:\n  void flush_();\n};\n",
       {"async_logger class"}},
      {{Language::Cpp}, "class API OTHER_API [[nodiscard]] widget : base { };\n", {"widget class"}},
      {{Language::Cpp}, "struct API formatter<point> { };\n", {"formatter<point> struct"}},
      // Specializations of one template are each a class of their own.
      {{Language::Cpp},
       "template <> struct formatter<point> { int format() const { return 0; } };\n"
       "template <> struct formatter<int> {};\ntemplate <> struct fmt::formatter<double, char> {};\n",
       {"formatter<point> struct", "format function", "formatter<int> struct", "fmt::formatter<double, char> struct"}},
      // An explicit instantiation, with an export macro or without.
      {{Language::Cpp}, "template class API sinks::base_sink<std::mutex>;\ntemplate class sinks::sink<int>;\n",
       {"sinks::base_sink<std::mutex> class", "sinks::sink<int> class"}},
      {both(), "struct node *next(struct node *n) { return n; }\nstruct stat st;\n", {"next function", "stat struct"}},
      // `class` and a name written as a macro's declare the class named
      // after it; a struct's tag may be written so (`struct W128_T x;`).
      {{Language::Cpp}, "struct sigaction act{};\nclass API logger;\nstruct W128_T w;\nclass Api widget;\n",
       {"sigaction struct", "logger class", "W128_T struct", "Api class"}},
      // Nested in a class the parser misread: braces that hold declarations
      // are a class's body, never a variable's initializer.
      {{Language::Cpp},
       "class API batch {\n public:\n  class API handler {\n   public:\n    virtual ~handler();\n  };\n  batch();\n};\n",
       {"batch class", "handler class"}},
  };
  for (const auto& c : cases) {
    for (Language lang : c.langs) {
      SCOPED_TRACE(std::string(to_text(lang)) + ": " + c.source);
      const FileExtraction e = extract_snippet(lang, c.source);
      EXPECT_EQ(symbols(e), c.expected);
      EXPECT_EQ(e.skipped_names.count(), 0u);
    }
  }
  // The class spans its members, which the macro's specifier alone would
  // not; a member function the parser reads as one keeps its calls.
  const FileExtraction e = extract_snippet(
      Language::Cpp, "namespace ns {\nclass API widget {\n public:\n  explicit widget(int n);\n"
                     "  void draw() { paint(); }\n};\n}\n");
  EXPECT_EQ(symbols(e), (std::vector<std::string>{"ns module", "widget class", "draw function"}));
  ASSERT_EQ(e.symbols.size(), 3u);
  EXPECT_EQ(e.symbols[1].span.start_line, 2u);
  EXPECT_EQ(e.symbols[1].span.end_line, 6u);
  EXPECT_THAT(calls(e), ElementsAre("draw paint -"));
}

// In a class the parser misread (named by an export macro), what the
// member declarations read as are no calls (`~Table();`, `Env();`); the
// bodies of its member functions hold calls as any function's do.
TEST(CCppExtractor, MisreadClassesDeclareNoCalls) {
  const char* cases[] = {
      "class API table {\n public:\n  table();\n  ~table();\n  table(const table&) = delete;\n"
      "  status() noexcept : state_(nullptr) {}\n  void draw() { paint(); }\n};\nint x = start();\n",
      "class API table {\n public:\n  class API iter {\n   public:\n    virtual ~iter();\n    iter();\n  };\n"
      "  void draw() { paint(); }\n};\nint x = start();\n",
  };
  for (const char* source : cases) {
    SCOPED_TRACE(source);
    EXPECT_THAT(calls(extract_snippet(Language::Cpp, source)), ElementsAre("draw paint -", "<module> start -"));
  }
  // A call with arguments at a file's level is kept: a macro generating a
  // function, or a statement of a body the parser lost.
  EXPECT_THAT(calls(extract_snippet(Language::C, "GEN(stats, arenas_i(mib[2])->dss);\nflush(tsd);\n")),
              ElementsAre("<module> GEN -", "<module> arenas_i -", "<module> flush -"));
}

// The class a call's object is declared with, where the code around the
// call writes it: a local declared before the call, a parameter, a field of
// the class whose body holds the method, a range-for variable. Not a
// pointer through '.', nor an object through '->' (its class may overload
// it), nor `auto`, a primitive or a template's arguments.
TEST(CCppExtractor, ReceiversDeclaredClass) {
  struct Case {
    const char* source;
    std::vector<std::string> expected;  // "target written-type" of each call
  };
  const Case cases[] = {
      {"void f(Env* base) {\n  TestEnv env(base);\n  env.GetChildren(1);\n  base->Open();\n  base.Close();\n}\n",
       {"GetChildren TestEnv", "Open Env", "Close -"}},
      {"void f() {\n  x.a();\n  ns::Comparator x;\n  x.b();\n  { Other x; x.c(); }\n  x.d();\n}\n",
       {"a -", "b Comparator", "c Other", "d Comparator"}},
      {"struct KeyComparator {\n  const InternalKeyComparator comparator;\n  Iter* it;\n"
       "  int run() { return comparator.Compare(it->key()); }\n};\n",
       {"Compare InternalKeyComparator", "key Iter"}},
      {"void f(std::vector<Item> items) {\n  auto a = make();\n  a.run();\n  int n;\n  items.size();\n"
       "  for (const Item& i : items) i.use();\n  Obj o;\n  o->deref();\n}\n",
       {"make -", "run -", "size -", "use Item", "deref -"}},
      {"void f() {\n  auto g = [](Slice s) { return s.size(); };\n}\n", {"size Slice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const FileExtraction e = extract_snippet(Language::Cpp, c.source);
    std::vector<std::string> got;
    for (const auto& r : e.references) {
      got.push_back(r.target + " " + (r.written_type.empty() ? std::string("-") : r.written_type));
    }
    EXPECT_EQ(got, c.expected);
  }
}

// A definition spans its own text. Read as C, a one-line member function
// of C++ is taken for an old-style definition whose parameter
// declarations run on to a later function's body; it ends with its own
// braces, and the calls after them stay with the enclosing name. A real
// old-style definition spans its parameter declarations and body, and a
// definition whose return type trails its parameters spans its body.
TEST(CCppExtractor, MisreadDefinitionsSpanTheirOwnText) {
  struct Case {
    const char* source;
    std::vector<std::string> expected;  // "name first-last" of each function
    std::vector<std::string> calls;
    Language lang = Language::C;
  };
  const Case cases[] = {
      {"template <uint16_t size>\nstruct stackvec {\n  limb data[size];\n"
       "  constexpr size_t capacity() const noexcept { return size; }\n"
       "  FASTFLOAT_CONSTEXPR14 void push_unchecked(limb value) noexcept {\n"
       "    data[length] = wrap(value);\n  }\n};\n",
       {"capacity 4-4"},
       {"<module> wrap -"}},
      {"constexpr int next() const noexcept\n{ return step(); }\nvoid later(int v) noexcept {\n  keep(v);\n}\n",
       {"next 1-2"},
       {"<module> keep -"}},
      {"int add(a, b)\nint a;\nint b;\n{\n  return sum(a, b);\n}\n", {"add 1-6"}, {"add sum -"}},
      // A trailing return type C cannot read stands before the function's
      // own body.
      {"FMT_CONSTEXPR20 inline auto count(uint64_t n) -> int {\n  return fallback(n);\n}\n", {"count 1-3"},
       {"count fallback -"}},
      // Braces of a member initializer (`index{id}`) stand before the
      // constructor's own body.
      {"template <typename Context> class value {\n public:\n"
       "  FMT_CONSTEXPR value(int id = 0) : index{id}, names{{1, 2}} {\n    run(id);\n  }\n};\n"
       "void later(int v) {\n  keep(v);\n}\n",
       {"value 3-5", "later 7-9"},
       {"value run -", "later keep -"},
       Language::Cpp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const FileExtraction e = extract_snippet(c.lang, c.source);
    std::vector<std::string> spans;
    for (const auto& s : e.symbols) {
      if (s.kind != NodeType::Function) continue;
      spans.push_back(s.name + " " + std::to_string(s.span.start_line) + "-" + std::to_string(s.span.end_line));
    }
    EXPECT_EQ(spans, c.expected);
    EXPECT_EQ(calls(e), c.calls);
  }
}

TEST(CCppExtractor, Calls) {
  struct Case {
    Language lang;
    const char* source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {Language::C, "void f(struct s *p) { p->close(); free(p); }\n",
       {"f close p->close", "f free -"}},
      {Language::C, "int x = compute();\n", {"<module> compute -"}},
      {Language::Cpp, "void g() { ns::run(); make<int>(x); obj.a().b(); }\n",
       {"g run ns::run", "g b obj.a().b", "g a obj.a"}},
      // Without a name the definition's enclosing name stays the outer one,
      // and its declarator is walked too.
      {Language::Cpp, "int& get() { return load(); }\n", {"<module> load -"}},
      // Calls in parameters and member initialisers are not walked.
      {Language::Cpp, "Foo::Foo(int a = dflt()) : m(make()) { run(); }\n", {"Foo::Foo run -"}},
      {Language::Cpp, "void Foo::bar() { }\nint y = Foo::baz(1);\n", {"<module> baz Foo::baz"}},
      // A header of C++ read as C keeps the path its grammar cannot read.
      {Language::C, "bool isfinite(double v) { return std::isfinite(v); }\n",
       {"isfinite isfinite std::isfinite"}},
      {Language::C, "int get_arg(int id) { return detail::get_arg(ctx, id) + ::abs(id); }\n",
       {"get_arg get_arg detail::get_arg", "get_arg abs ::abs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const FileExtraction e = extract_snippet(c.lang, c.source);
    EXPECT_EQ(calls(e), c.expected);
  }
  const FileExtraction e = extract_snippet(Language::C, "int x = f();\n");
  ASSERT_EQ(e.references.size() + e.builtin_calls.size(), 1u);
  EXPECT_EQ(calls(e).size(), 1u);
  const auto& ref = e.references.empty() ? e.builtin_calls[0] : e.references[0];
  EXPECT_EQ(ref.position, (SourcePosition{8, 1, 9}));
  EXPECT_TRUE(ref.metadata.empty());
}

TEST(CCppExtractor, LambdasAreAnonymousFunctions) {
  const FileExtraction e = extract_snippet(
      Language::Cpp,
      "auto l = [](int x) { return go(x); };\n"
      "void run() { each(v, [](int y) { use(y); }); }\n");
  EXPECT_THAT(symbols(e), ElementsAre("l function", "run function", "run/<anon:each#0> function"));
  EXPECT_THAT(calls(e), ElementsAre("l go -", "run each -", "run/<anon:each#0> use -"));
}

TEST(CCppExtractor, Includes) {
  struct Case {
    const char* source;
    std::optional<std::string> specifier;
    std::string stem;
  };
  const Case cases[] = {
      {"#include <sys/types.h>\n", "<sys/types.h>", "types"},
      {"#include \"config.h\"\n", "config.h", "config"},
      {"#include <vector>\n", "<vector>", "vector"},
      {"#include \"util.hpp\"\n", "util.hpp", "util"},
      {"#include \"x.hh\"\n", "x.hh", "x.hh"},
      {"#include \"net/socket.h\"\n", "net/socket.h", "socket"},
      {"#include \"a.h.h\"\n", "a.h.h", "a"},
      {"#include \"\"\n", std::nullopt, ""},
      {"#include HEADER\n", std::nullopt, ""},
  };
  for (Language lang : both()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.source);
      const FileExtraction e = extract_snippet(lang, c.source);
      if (!c.specifier) {
        EXPECT_TRUE(e.imports.empty());
        continue;
      }
      ASSERT_EQ(e.imports.size(), 1u);
      EXPECT_EQ(e.imports[0].specifier, *c.specifier);
      EXPECT_THAT(e.imports[0].imported_names, ElementsAre(c.stem));
      EXPECT_FALSE(e.imports[0].wildcard || e.imports[0].alias);
    }
  }
  const FileExtraction e = extract_snippet(Language::C, "int x;\n#ifdef A\n#include <a.h>\n#endif\n");
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{16, 3, 1}));
}

TEST(CCppInterface, DeclaresAndDefines) {
  struct Case {
    std::vector<Language> langs;
    const char* source;
    std::vector<std::string> declares, defines;
  };
  const Case cases[] = {
      {both(), "int add(int a, int b);\n", {"add"}, {}},
      {both(), "int f(int), g(int);\n", {"f", "g"}, {}},
      {both(), "int (*fp)(int);\nint x = 3;\nint *arr[4];\n", {}, {}},
      {both(), "static int f(int);\nstatic void tidy(void) { }\n", {}, {}},
      {both(), "char *dup(const char *s);\nchar *dup(const char *s) { return 0; }\n", {"dup"}, {"dup"}},
      {both(), "struct ops { int (*open)(const char *p); } table;\n", {}, {}},
      {both(), "typedef struct io { int flags; } io_t;\nvoid io_close(io_t *io) { }\n", {}, {"io_close"}},
      {{Language::Cpp}, "struct ops { int open(const char *p); };\n", {"ops::open"}, {}},
      {{Language::Cpp}, "class Parser { public: int parse(); };\n", {"Parser::parse"}, {}},
      {{Language::Cpp}, "int Parser::parse() { return 0; }\n", {}, {"Parser::parse"}},
      {{Language::Cpp}, "void ns::Parser::reset() { }\nvoid ns::init() { }\n", {}, {"Parser::reset", "ns::init"}},
      {{Language::Cpp}, "class Conn { void close() { } };\n", {}, {"Conn::close"}},
      {{Language::Cpp}, "class A { class B { void f(); }; void g(); };\n", {"B::f", "A::g"}, {}},
      {{Language::Cpp}, "namespace n { extern \"C\" { int api(void); } }\n", {"api"}, {}},
      {{Language::Cpp}, "template <class T> class Box { T get(); };\n", {"Box::get"}, {}},
      // A class named after an export macro declares its members as its own.
      {{Language::Cpp}, "class API logger {\n public:\n  void flush();\n  int level() const { return 0; }\n};\n",
       {"logger::flush"}, {"logger::level"}},
      // Defined functions are not walked: a class inside one is not part of the interface.
      {{Language::Cpp}, "void f() { struct L { void g(); }; }\n", {}, {"f"}},
  };
  for (const auto& c : cases) {
    for (Language lang : c.langs) {
      SCOPED_TRACE(std::string(to_text(lang)) + ": " + c.source);
      const FileExtraction e = extract_snippet(lang, c.source);
      EXPECT_EQ(e.c_interface.declares, c.declares);
      EXPECT_EQ(e.c_interface.defines, c.defines);
    }
  }
}

TEST(CCppInterface, DeclaratorHelpers) {
  struct Case {
    const char* source;
    std::string name;
    std::optional<std::string> qualified;
  };
  const Case cases[] = {
      {"int *f(int);", "f", "Cls::f"},
      {"int g(int);", "g", "Cls::g"},
      {"int a::b::c(int);", "a::b::c", "b::c"},
      {"int& r(int);", "", std::nullopt},
      {"int (*fp)(int);", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto p = testing::parse_snippet(Grammar::Cpp, c.source);
    const TSNode decl = field(testing::find_node(p.root(), "declaration"), "declarator");
    EXPECT_TRUE(contains_function_declarator(decl));
    EXPECT_EQ(c_declarator_name(decl, p.source), c.name);
    EXPECT_EQ(c_qualified_function_name(decl, p.source, "Cls"), c.qualified);
  }
  auto p = testing::parse_snippet(Grammar::C, "static inline int f(void);\nextern int g(void);\n");
  EXPECT_TRUE(has_static_storage(testing::find_node(p.root(), "declaration", 0), p.source));
  EXPECT_FALSE(has_static_storage(testing::find_node(p.root(), "declaration", 1), p.source));
}

// Generated code nests far deeper than any recursion could follow.
TEST(CCppExtractor, DeepNestingDoesNotOverflow) {
  constexpr int kDepth = 100000;
  std::string calls_src = "int x = ";
  for (int i = 0; i < kDepth; ++i) calls_src += "f(";
  calls_src += "0" + std::string(kDepth, ')') + ";\n";
  const FileExtraction e = extract_snippet(Language::C, calls_src);
  EXPECT_EQ(e.references.size() + e.builtin_calls.size(), static_cast<size_t>(kDepth));

  std::string decl_src = "int " + std::string(kDepth, '(') + "*g" + std::string(kDepth, ')') + "(int);\n";
  const FileExtraction d = extract_snippet(Language::C, decl_src);
  EXPECT_TRUE(d.c_interface.declares.empty());

  std::string ptr_src = "int " + std::string(kDepth, '*') + "h(int);\n";
  const FileExtraction q = extract_snippet(Language::C, ptr_src);
  EXPECT_THAT(q.c_interface.declares, ElementsAre("h"));
}

// A call carries its number of arguments (none when a pack is expanded
// into them); a definition the number it takes. Its defaults may be written
// in a declaration elsewhere, so out of its class's body a definition
// without any may take fewer; `(void)` takes none, and `...` or a pack any
// number more. C, without overloads, keeps no counts.
TEST(CCppExtractor, ArgumentsAndParameters) {
  const testing::CallFactsCase cases[] = {
      {"struct S { int get(int a, int b = 1) { return 0; } int all(int a) { return 0; } };\n"
       "int S2::put(int a, int b) { return 0; }\nint one(int a, int b = 2) { return 0; }\n"
       "void v(void) {}\nvoid w() {}\nvoid x(int n, ...) {}\n",
       {},
       {"get takes=1-2", "all takes=1", "S2::put takes=0-2", "one takes=1-2", "v takes=0", "w takes=0",
        "x takes=0+"}},
      {"template <class... T> void y(T... t) { f(t...); obj.m(1); p->q(); Maker().run(); }\n",
       {"f", "m args=1", "q args=0", "run args=0 new=Maker", "Maker args=0"},
       {"y takes=0+"}},
  };
  for (const auto& c : cases) testing::expect_call_facts(Grammar::Cpp, extract_c_cpp_file, c);
  // A function defined in its class beside overloads the class declares
  // (defined elsewhere) records what each of those takes.
  const FileExtraction declared = extract_snippet(
      Language::Cpp,
      "struct H {\n  void handle(const E& e);\n  void handle(int a, int b = 0);\n  void other(int a);\n"
      "  template <class T> void handle(const L<T>& l) { handle(l.make()); }\n  void lone(int a) { }\n};\n");
  ASSERT_EQ(declared.symbols.size(), 3u);
  EXPECT_EQ(declared.symbols[1].name, "handle");
  EXPECT_EQ(declared.symbols[1].declared_overloads, (std::vector<Arity>{{1, 1}, {1, 2}}));
  EXPECT_EQ(declared.symbols[2].name, "lone");
  EXPECT_TRUE(declared.symbols[2].declared_overloads.empty());
  // In a namespace, a declaration of the same parameters is the definition's own.
  const FileExtraction free = extract_snippet(
      Language::Cpp,
      "namespace c {\nvoid handle(const E& e);\nvoid walk(int n);\n"
      "template <class T> void handle(const L<T>& l) { handle(l.make()); }\nvoid walk(int m) { walk(m - 1); }\n}\n");
  ASSERT_EQ(free.symbols.size(), 3u);
  EXPECT_EQ(free.symbols[1].declared_overloads, (std::vector<Arity>{{0, 1}}));
  EXPECT_TRUE(free.symbols[2].declared_overloads.empty());
  const FileExtraction c = extract_snippet(Language::C, "int f(int a) { return g(a); }\n");
  ASSERT_EQ(c.symbols.size(), 1u);
  EXPECT_EQ(c.symbols[0].parameters, std::nullopt);
  ASSERT_EQ(c.references.size(), 1u);
  EXPECT_EQ(c.references[0].arguments, std::nullopt);
}

// Another declaration of a defined function's name is another overload
// only where it declares other parameters: not the same ones spelled
// apart (`(void)` and `()`, spaces, an array and its pointer), not in a
// file read as C, which has no overloads (its prototypes, the function's
// own however they spell their parameters, and its misread code), except
// where the C reading of a C++ header meets parameters only C++ writes.
TEST(CCppExtractor, DeclaredOverloadsAreOtherFunctions) {
  struct Case {
    Language language;
    const char* source;
    std::vector<Arity> overloads;  // of the last definition in the source
  };
  const Case cases[] = {
      {Language::Cpp, "void f(void);\nvoid f() { f(); }\n", {}},
      {Language::Cpp, "void f(int a[]);\nvoid f(int* a) { f(a); }\n", {}},
      {Language::Cpp, "void f(unsigned  int a);\nvoid f(unsigned int a) { f(a); }\n", {}},
      {Language::Cpp, "void f(const char* s);\nvoid f(const std::string& s) { f(s.c_str()); }\n", {{0, 1}}},
      {Language::C, "int f();\nint f(int a) { return f(a); }\n", {}},
      {Language::C, "static int f(long a);\nstatic int f(a) long a; { return f(a); }\n", {}},
      {Language::C, "int f(int a, int b) { return 0; }\nauto d = f(x, y);\nint g(void) { return f(1, 2); }\n"
                    "int f(int a, int b);\n", {}},
      // googletest's regular expressions, read as C: the `std::string`
      // overload calls the `const char*` one.
      {Language::C,
       "static bool FullMatch(const char* str, const RE& re);\n"
       "static bool FullMatch(const ::std::string& str, const RE& re) { return FullMatch(str.c_str(), re); }\n",
       {{0, 2}}},
      {Language::C,
       "GTEST_API_ void PrintTo(unsigned char c, ::std::ostream* os);\n"
       "inline void PrintTo(char c, ::std::ostream* os) { PrintTo(static_cast<unsigned char>(c), os); }\n",
       {{0, 2}}},
      // A mock macro in the class body declares a member of the name and
      // parameters in its arguments: googletest's older macros, by the
      // count they name, and the newer one, by its parameter list.
      {Language::Cpp,
       "struct B : std::streambuf {\n  MOCK_METHOD2(f, std::streamsize(const void* s, std::streamsize n));\n"
       "  auto f(const char* s, std::streamsize n) -> std::streamsize override { const void* v = s; return f(v, n); }\n"
       "};\n",
       {{2, 2}}},
      {Language::Cpp, "struct B {\n  MOCK_CONST_METHOD1(f, int(int));\n  MOCK_METHOD0_T(f, void());\n  void f(int, int) {}\n};\n",
       {{1, 1}, {0, 0}}},
      {Language::Cpp,
       "struct B {\n  MOCK_METHOD(int, f, (const char* s, (std::map<int, int>) m), (const, override));\n"
       "  MOCK_METHOD(void, f, ());\n  MOCK_METHOD((std::pair<int, int>), f, (void), (override));\n  void f(int) {}\n};\n",
       {{2, 2}, {0, 0}, {0, 0}}},
      // Another member's mock, a macro of another name, one left open, and
      // one outside a class body declare no overload of `f`.
      {Language::Cpp, "struct B {\n  MOCK_METHOD1(g, int(int));\n  MOCK_METHODS(f, int(int));\n  void f() {}\n};\n", {}},
      {Language::Cpp, "struct B {\n  MOCK_METHOD(int, f, (int);\n  void f() {}\n};\n", {}},
      {Language::Cpp, "MOCK_METHOD1(f, int(int));\nvoid f() {}\n", {}},
  };
  for (const Case& c : cases) {
    const FileExtraction e = extract_snippet(c.language, c.source);
    const auto definition = std::find_if(e.symbols.rbegin(), e.symbols.rend(),
                                         [](const ExtractedSymbol& s) { return s.name == "f" || s.name.ends_with("Match") || s.name == "PrintTo"; });
    ASSERT_NE(definition, e.symbols.rend()) << c.source;
    EXPECT_EQ(definition->declared_overloads, c.overloads) << c.source;
  }
}

}  // namespace
}  // namespace ostrel
