/*
 * Checks what extraction reports for small snippets in several languages: node spans, functions
 * and methods used as values, marks on declarations, and the class of an object constructed where
 * it is called. The tests of value uses and marks flatten the relevant part of a FileExtraction
 * into short strings such as "notOne@8:33" and compare whole lists, so a surplus entry fails as
 * surely as a missing one. Expected positions follow the snippet text, so editing a snippet shifts
 * them. The tests share no state and can run in any order.
 */
#include "extract/extraction.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extract/grammars.h"
#include "extract/markers.h"
#include "extract/value_uses.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

// The tree and source are real Python, so the call gets a usable tree and must still leave these
// five lists empty when the language is Unknown.
TEST(Extraction, UnknownLanguageGivesEmptyLists) {
  auto p = testing::parse_snippet(Grammar::Python, "x = 1\n");
  const FileExtraction e = extract_symbols(Language::Unknown, p.tree.get(), p.source);
  EXPECT_TRUE(e.symbols.empty());
  EXPECT_TRUE(e.imports.empty());
  EXPECT_TRUE(e.references.empty());
  EXPECT_TRUE(e.builtin_calls.empty());
  EXPECT_TRUE(e.c_interface.empty());
}

TEST(Extraction, SpanIsOneBasedWithExclusiveEnd) {
  auto p = testing::parse_snippet(Grammar::Go, "package p\n\nfunc f() {\n\tx()\n}\n");
  TSNode fn = testing::find_node(p.root(), "function_declaration");
  const SourceSpan s = node_span(fn);
  EXPECT_EQ(s.start_byte, 11u);
  EXPECT_EQ(s.start_line, 3u);
  EXPECT_EQ(s.start_column, 1u);
  EXPECT_EQ(s.end_line, 5u);
  EXPECT_EQ(s.end_column, 2u);
  EXPECT_EQ(node_text(fn, p.source).substr(0, 4), "func");
  TSNode file = p.root();
  EXPECT_EQ(node_span(file).start_byte, 0u);
  EXPECT_EQ(node_position(file), (SourcePosition{0, 1, 1}));
}

// A function of the file passed as an argument, held in a literal, bound
// by an assignment or a keyword argument is used as a value; a call, a
// declaration and a name no function of the file carries are not.
TEST(Extraction, FunctionsUsedAsValuesInTheirOwnFile) {
  const auto uses = [](Language lang, std::string_view source) {
    std::vector<std::string> out;
    // Gives one entry per function name, at its first use, and in name order rather than source
    // order. The expected lists below depend on both, since nothing is sorted here.
    for (const auto& [name, at] : testing::extract_snippet(lang, source).value_uses) {
      out.push_back(name + "@" + std::to_string(at.line) + ":" + std::to_string(at.column));
    }
    return out;
  };
  using Uses = std::vector<std::string>;
  EXPECT_EQ(uses(Language::Go, "package p\n"
                               "func notOne() bool { return true }\n"
                               "func formatAsDate() string { return \"\" }\n"
                               "func called() {}\n"
                               "func unused() {}\n"
                               "func setup(e E) {\n"
                               "\tcalled()\n"
                               "\te.RegisterValidation(\"notone\", notOne)\n"
                               "\tm := template.FuncMap{\"formatAsDate\": formatAsDate}\n"
                               "\tother(notOne, unknown)\n"
                               "}\n"),
            (Uses{"formatAsDate@9:40", "notOne@8:33"}));
  // The position is that of the function's name, not of the keyword or the statement: `view_func=`
  // ends at column 32, so index is at 33. hook comes first although its line is the later one,
  // because the names are ordered.
  EXPECT_EQ(uses(Language::Python, "def index():\n    pass\n\n"
                                   "def hook():\n    pass\n\n"
                                   "def skipped():\n    pass\n\n"
                                   "app.add_url_rule('/', view_func=index)\n"
                                   "handler = hook\n"
                                   "skipped()\n"),
            (Uses{"hook@11:11", "index@10:33"}));
  EXPECT_EQ(uses(Language::JavaScript, "function onClick() {}\nfunction run() {}\n"
                                       "button.addEventListener('click', onClick);\nrun();\n"),
            (Uses{"onClick@3:34"}));
  // The left side of an assignment binds names; only the right side and
  // arguments use a function as a value.
  EXPECT_EQ(uses(Language::Go, "package p\n"
                               "func f() {}\n"
                               "func g() {}\n"
                               "func h() {}\n"
                               "func open() (int, error) { return 0, nil }\n"
                               "func run() {\n"
                               "\tf, err := open()\n"
                               "\tg, _ = open()\n"
                               "\tfor h := range xs {}\n"
                               "\thandler, cb := h, f\n"
                               "}\n"),
            (Uses{"f@10:20", "h@10:17"}));
  // The arguments are the node's field in its parent, the parent's kind, the parent's own field,
  // and the grandparent's kind. Go wraps both sides of `:=` in an expression_list, so the parent's
  // kind alone cannot tell them apart and the parent's field has to decide.
  EXPECT_FALSE(is_value_position("", "expression_list", "left", "short_var_declaration"));
  EXPECT_TRUE(is_value_position("", "expression_list", "right", "short_var_declaration"));
  EXPECT_TRUE(is_value_position("", "argument", "", "argument_list"));
  EXPECT_TRUE(is_value_position("value", "pair", "", "dictionary"));
  EXPECT_FALSE(is_value_position("key", "pair", "", "dictionary"));
  EXPECT_FALSE(is_value_position("function", "call_expression", "", "block"));
}

// A method taken as a value through its receiver (a Go method value, a
// bound method, a member passed on) is used as a value; the same access
// called, or a member no method of the file carries, is not.
TEST(Extraction, MethodValuesAreValueUses) {
  struct Case {
    Language lang;
    std::string_view source;
    std::vector<std::string> uses;
  };
  // The column is that of the member name, not of the receiver: in `r.On("x", t.cb, t.other)`
  // after one tab, `t` is at 12 and `cb` at 14. In the JavaScript row `start` is both called and
  // stored; the call at column 17 is passed over and only the stored one at 73 counts.
  const std::vector<Case> cases = {
      {Language::Go,
       "package p\n"
       "type T struct{}\n"
       "func (t *T) cb() {}\n"
       "func (t *T) direct() {}\n"
       "func (t *T) run(r R) {\n"
       "\tt.direct()\n"
       "\tr.On(\"x\", t.cb, t.other)\n"
       "}\n",
       {"cb@7:14"}},
      {Language::Python,
       "class W:\n"
       "    def done(self):\n        pass\n"
       "    def step(self):\n        pass\n"
       "    def run(self, loop):\n"
       "        self.step()\n"
       "        loop.call_soon(self.done)\n",
       {"done@8:29"}},
      {Language::JavaScript,
       "class B {\n  onDone() {}\n  start() {}\n"
       "  run(e) { this.start(); e.on('end', this.onDone); const h = { fn: this.start }; }\n}\n",
       {"onDone@4:43", "start@4:73"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    for (const auto& [name, at] : testing::extract_snippet(c.lang, c.source).value_uses) {
      out.push_back(name + "@" + std::to_string(at.line) + ":" + std::to_string(at.column));
    }
    // The source is printed on failure, since the loop would not otherwise show which row went
    // wrong.
    EXPECT_EQ(out, c.uses) << c.source;
  }
}

// Annotations, attributes, decorators and override keywords are kept on the
// declaration they mark, by their last name segment and without arguments.
TEST(Extraction, DeclarationsKeepTheirMarks) {
  struct Case {
    Language lang;
    std::string_view source;
    std::vector<std::string> marked;  // "<symbol>=<marks>" of every marked symbol
  };
  // Annotations, attributes and decorators are kept with a leading "@", C# brackets included,
  // while the keyword `override` stands bare. Other modifiers are no marks: `public` beside
  // `@Override` or `override` leaves no trace in the expected text.
  const std::vector<Case> cases = {
      {Language::Java,
       "@RestController\nclass Owners extends Base {\n"
       "  @Override public String toText() { return \"\"; }\n"
       "  @org.springframework.context.annotation.Bean(name = \"x\") Foo foo() { return null; }\n"
       "  void plain() {}\n}\n",
       {"Owners=@RestController", "toText=@Override", "foo=@Bean"}},
      {Language::CSharp,
       "class C : B {\n  [HttpGet(\"/x\")] public void Get() {}\n"
       "  public override string ToString() { return \"\"; }\n  void Plain() {}\n}\n",
       {"Get=@HttpGet", "ToString=override"}},
      {Language::Kotlin, "class K : B() {\n  override fun greet() {}\n  fun plain() {}\n}\n", {"greet=override"}},
      {Language::Python,
       "@app.route(\"/\")\ndef index():\n    pass\n\nclass W:\n    @property\n    def size(self):\n"
       "        return 1\n    def plain(self):\n        pass\n",
       {"index=@route", "size=@property"}},
      {Language::TypeScript,
       "class S extends B {\n  @Get('x')\n  list() {}\n  override run() {}\n  plain() {}\n}\n",
       {"list=@Get", "run=override"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> marked;
    for (const auto& symbol : testing::extract_snippet(c.lang, c.source).symbols) {
      // Symbols without marks are dropped here, so a `plain` method that wrongly gained one would
      // show up as an extra entry.
      if (symbol.marks.empty()) continue;
      std::string joined;
      for (const auto& m : symbol.marks) joined += (joined.empty() ? "" : ",") + m;
      marked.push_back(symbol.name + "=" + joined);
    }
    EXPECT_EQ(marked, c.marked) << c.source;
  }
  // mark_name returns the bare name whether or not an "@" leads the text: the arguments go first
  // from `app.route("/")`, then the qualifier `app`, which leaves "route".
  EXPECT_EQ(mark_name("@app.route(\"/\")"), "route");
  EXPECT_EQ(mark_name("HttpGet(\"/x\")"), "HttpGet");
  EXPECT_EQ(mark_name("@Override"), "Override");
  // Go's grammar has no kind of node that marks: its files are not searched.
  EXPECT_FALSE(grammar_has_marks(ts_language(Grammar::Go)));
  for (const Grammar g : {Grammar::Java, Grammar::CSharp, Grammar::Kotlin, Grammar::Python, Grammar::TypeScript}) {
    EXPECT_TRUE(grammar_has_marks(ts_language(g)));
  }
}

// A call on an object constructed on the spot carries the object's class;
// a call on anything else (a variable, what a path's call returns, a field
// of a new object) carries none.
TEST(Extraction, CallsOnObjectsConstructedOnTheSpot) {
  struct Case {
    Language lang;
    const char* source;
    const char* constructed;  // of the call of `m`
  };
  // Parentheses and `&` around the object do not hide its class, and `C()` counts without `new`
  // even in TypeScript. A qualified class such as `a.C` or `pkg.C` gives the empty string, not the
  // last segment, and so does `C().x.m()`, where `m` is called on a field.
  const Case cases[] = {
      {Language::Python, "def f():\n    C().m()\n", "C"},
      {Language::Python, "def f():\n    (C(1, k=2)).m()\n", "C"},
      {Language::Python, "def f():\n    a.C().m()\n", ""},
      {Language::Python, "def f():\n    C().x.m()\n", ""},
      {Language::Python, "def f(c):\n    c.m()\n", ""},
      {Language::TypeScript, "function f() { new C().m(); }\n", "C"},
      {Language::TypeScript, "function f() { (new C(1)).m(); }\n", "C"},
      {Language::TypeScript, "function f() { C().m(); }\n", "C"},
      {Language::TypeScript, "function f() { new a.C().m(); }\n", ""},
      {Language::JavaScript, "function f() { new C().m(); }\n", "C"},
      {Language::Go, "package p\nfunc f() { (&C{}).m() }\n", "C"},
      {Language::Go, "package p\nfunc f() { C{x: 1}.m() }\n", "C"},
      {Language::Go, "package p\nfunc f() { pkg.C{}.m() }\n", ""},
      {Language::Go, "package p\nfunc f(c C) { c.m() }\n", ""},
      {Language::Kotlin, "fun f() { C().m() }\n", "C"},
      {Language::Kotlin, "fun f(c: C) { c.m() }\n", ""},
      {Language::Cpp, "void f() { C().m(); }\n", "C"},
      {Language::Cpp, "void f() { C{}.m(); }\n", "C"},
      {Language::Cpp, "void f(C* c) { c->m(); }\n", ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = testing::extract_snippet(c.lang, c.source);
    // The constructor call may be a reference of its own, so the call is looked up by its target
    // and not by its index.
    const auto call = std::find_if(e.references.begin(), e.references.end(),
                                   [](const ExternalReference& r) { return r.target == "m"; });
    // ASSERT leaves the whole test, so the iterator is not dereferenced at the end of the list;
    // the rows after a failing one are then not run.
    ASSERT_NE(call, e.references.end()) << c.source;
    EXPECT_EQ(call->constructed_class, c.constructed) << c.source;
  }
}

TEST(Extraction, PushSymbolReturnsTheName) {
  std::vector<ExtractedSymbol> symbols;
  // The name must still be readable from the return value after the symbol, a temporary here, has
  // been handed over to the list.
  EXPECT_EQ(push_symbol(symbols, ExtractedSymbol{.name = "save"}), "save");
  EXPECT_EQ(symbols.size(), 1u);
  EXPECT_EQ(default_http_method(), "GET");
}

}  // namespace
}  // namespace ostrel
