#include "extract/rust.h"

#include <gtest/gtest.h>

#include "extract/builtins.h"
#include "support/extraction_check.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::find_node;
using testing::parse_snippet;
using Case = testing::ExtractionCase;

// The extractor's own output, before the dispatcher moves builtin calls.
FileExtraction extract(std::string_view source) {
  return testing::run_extractor(Grammar::Rust, extract_rust_file, source);
}

void check(const Case& c) { testing::expect_extraction(Grammar::Rust, extract_rust_file, c); }

TEST(RustExtractor, FunctionsAndTypeItems) {
  const Case cases[] = {
      {"/// Adds.\npub fn add(a: i32, b: i32) -> i32 { sum(a, b) }",
       {"function add sig=fn add(a: i32, b: i32) -> i32 doc=Adds."},
       {},
       {"calls add->sum"}},
      // Generics, qualifiers and where-clauses are not part of the signature.
      {"pub async fn get<T>(id: u64) -> Option<T> where T: Clone { None }\nfn run() {}",
       {"function get sig=fn get(id: u64) -> Option<T>", "function run sig=fn run() private"},
       {},
       {}},
      {"pub(crate) struct S;\npub(in crate::a) struct T;\npub(super) enum E { A }\n"
       "pub(self) trait Tr {}\nstruct U;",
       {"struct S publiccrate", "struct T private", "enum E publicsuper", "trait Tr private",
        "struct U private"},
       {},
       {}},
      // Only the comment right before the item counts; an attribute in
      // between leaves the item without one; an empty comment is present.
      {"/// first\n/// second\nfn f() {}\n/// lost\n#[derive(Debug)]\nstruct S;\n//\nenum E {}",
       {"function f sig=fn f() doc=second private", "struct S private", "enum E doc= private"},
       {},
       {}},
      // Default methods of a trait are functions; signatures without a body
      // are not items of their own.
      {"pub trait Shape { fn area(&self) -> f64 { zero() } fn name(&self); }",
       {"trait Shape", "function area sig=fn area(&self) -> f64 private"},
       {},
       {"calls area->zero"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RustExtractor, ImplBlocks) {
  const Case cases[] = {
      {"impl fmt::Display for Point {\n"
       "  fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result { todo!() }\n}",
       {"method fmt parent=Point sig=fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result private "
        "impl_trait=fmt::Display"},
       {},
       {"implements Point->fmt::Display"}},
      // Only the function items of an impl body are walked.
      {"impl Point { const ORIGIN: Point = Point::new(); }", {}, {}, {}},
      {"impl<T> Stack<T> { pub fn push(&mut self, v: T) { self.grow(); } }",
       {"method push parent=Stack<T> sig=fn push(&mut self, v: T)"},
       {},
       {"calls push->grow q=self.grow"}},
      // A method on `self` is named by the method; one on a field of self,
      // or on another object, by its whole callee.
      {"impl S { fn a(&self) { self.b(); self.inner.c(); (self.f)(); Self::d(); } }",
       {"method a parent=S sig=fn a(&self) private"},
       {},
       {"calls a->b q=self.b", "calls a->self.inner.c", "calls a->(self.f)", "calls a->d q=Self::d"}},
      // The implementing type is named without its generic arguments and
      // lifetimes, so the reference starts at the type's node.
      {"impl<'a, T: Write> Sink for Writer<'a, T> {}", {}, {}, {"implements Writer->Sink"}},
      {"impl<M: Matcher> crate::sink::Sink for StandardSink<'_, M> {}",
       {},
       {},
       {"implements StandardSink->crate::sink::Sink"}},
      // So is the trait: its node bears no arguments either.
      {"impl<T> From<T> for Wrapper<Vec<T>> {}", {}, {}, {"implements Wrapper->From"}},
      {"impl<'a> Read<'a> for SliceRead<'a> { fn peek(&mut self) {} }",
       {"method peek parent=SliceRead<'a> sig=fn peek(&mut self) private impl_trait=Read"},
       {},
       {"implements SliceRead->Read"}},
      {"impl<'de> de::Deserialize<'de> for Value {}", {}, {}, {"implements Value->de::Deserialize"}},
      {"impl Sink for &mut Writer {}", {}, {}, {"implements &mut Writer->Sink"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RustExtractor, UseDeclarationsAndModules) {
  const Case cases[] = {
      {"use std::collections::{HashMap, hash_map::Entry as E, self};",
       {},
       {"std::collections::HashMap [HashMap]", "std::collections::hash_map::Entry [E] as E",
        "std::collections [collections]"},
       {}},
      {"use {HashMap, Entry as E, self};", {}, {"HashMap [HashMap]", "Entry [E] as E"}, {}},
      {"use crate::prelude::*;\nuse foo as _;\nuse self::b::C;\nuse super::x;",
       {},
       {"crate::prelude [] *", "foo []", "self::b::C [C]", "super::x [x]"},
       {}},
      // Relative paths inside inline modules: what stays inside the file is
      // dropped, the rest is rebased on the file's own module.
      {"mod tests { use super::*; use self::a::B; }\n"
       "mod inner { use super::super::x::Y; }\n"
       "mod a { mod b { use super::super::super::z; use crate::c::D; } }",
       {},
       {"super::x::Y [Y]", "super::z [z]", "crate::c::D [D]"},
       {}},
      {"mod parser;\n#[cfg(test)]\n// helpers\nmod helpers;\n#[path = \"p.rs\"]\nmod moved;\n"
       "#[cfg(feature = \"xpath\")]\nmod gated;\nmod a { mod nested; }\n"
       "#[path = \"q.rs\"]\nfn f() {}\nmod after_fn;",
       {"function f sig=fn f() private"},
       {"self::parser []", "self::helpers []", "self::after_fn []"},
       {}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RustExtractor, CallsAndScope) {
  const Case cases[] = {
      {"fn m() { Option::Some(1); Vec::<u8>::new(); self.compute(); v.iter(); parse::<u32>(s); "
       "println!(\"{}\", f(x)); }",
       {"function m sig=fn m() private"},
       {},
       {"calls m->Some q=Option::Some", "calls m->new q=Vec::<u8>::new", "calls m->compute q=self.compute",
        "calls m->v.iter", "calls m->parse", "calls m->f"}},
      // A turbofish calls the function named before it, by the path as written.
      {"fn m() { try_downcast::<Self, _>(service); mem::take::<T>(x); it.collect::<Vec<_>>(); "
       "crate::a::B::<u8>::c::<i32>(); }",
       {"function m sig=fn m() private"},
       {},
       {"calls m->try_downcast", "calls m->take q=mem::take", "calls m->it.collect",
        "calls m->c q=crate::a::B::<u8>::c"}},
      // Leaving a nested function or an impl's method gives the enclosing
      // function its scope back: calls after them are recorded.
      {"fn outer() { fn inner() { a(); } run(); }\nfn other() { impl A { fn m() {} } later(); }",
       {"function outer sig=fn outer() private", "function inner sig=fn inner() private",
        "function other sig=fn other() private", "method m parent=A sig=fn m() private"},
       {},
       {"calls inner->a", "calls outer->run", "calls other->later"}},
      {"const X: u32 = compute();\nfn f() {}\nstatic Y: u32 = later();",
       {"function f sig=fn f() private"},
       {},
       {"calls <module>->compute", "calls <module>->later"}},
      // Closures get their own scope and give the outer one back.
      {"fn main() { let f = |x| g(x); run(|y| h(y)); done(); }",
       {"function main sig=fn main() private", "function f q=f",
        "function main/<anon:run#0> q=main/<anon:run#0>"},
       {},
       {"calls f->g", "calls main->run", "calls main/<anon:run#0>->h", "calls main->done"}},
      {"fn a() {}\nstatic H: fn() = || { b() };",
       {"function a sig=fn a() private", "function <module>/<anon#0> q=<module>/<anon#0>"},
       {},
       {"calls <module>/<anon#0>->b"}},
  };
  for (const auto& c : cases) check(c);
}

// The calls written in a macro's arguments are read from its tokens, as a
// call expression of the same text gives them; a macro that writes code
// (`quote!`), a definition in a macro and a macro at item level give none.
TEST(RustExtractor, CallsInMacroArguments) {
  const Case cases[] = {
      {"fn f(&self) { let v = tri!(helper()); assert_eq!(a.len(), g(x)); vec![h(1)]; "
       "format!(\"{}\", self.m()); }",
       {"function f sig=fn f(&self) private"},
       {},
       {"calls f->helper", "calls f->a.len", "calls f->g", "calls f->h", "calls f->m q=self.m"}},
      // Paths, calls on what the tokens do not name, nested macros, in the
      // order they are written.
      {"fn f() { m!(a::b::c(1), k(x).g(), x.y.z(), tri!(format!(\"{}\", inner(1))), u32::from(2)); }",
       {"function f sig=fn f() private"},
       {},
       {"calls f->c q=a::b::c", "calls f->k", "calls f->().g", "calls f->().z", "calls f->inner",
        "calls f->from q=u32::from"}},
      {"fn f() { quote! { #name(x) }; m!(fn g() {}); m!(if (a) {} else (b)); m!($f(x)); }",
       {"function f sig=fn f() private"},
       {},
       {}},
      {"lazy! { static X: u8 = f(); }\nfn g() {}", {"function g sig=fn g() private"}, {}, {}},
  };
  for (const auto& c : cases) check(c);
  // A call's position is its callee's first token's.
  const FileExtraction out = extract("fn f() {\n  tri!(  a::b(1));\n}");
  ASSERT_EQ(out.references.size(), 1u);
  EXPECT_EQ(out.references[0].position.line, 2u);
  EXPECT_EQ(out.references[0].position.column, 10u);
}

// A call written with a name of the standard library (a path from std,
// core or alloc, or a name a `use` of one binds where that `use` holds)
// carries the name as its alias: no import of the project brings it, so
// the call reaches nothing in the project.
TEST(RustExtractor, CallsWrittenWithANameOfTheStandardLibrary) {
  struct Marked {
    const char* source;
    std::vector<std::string> calls;  // "target alias" of every call, "-" for none
  };
  const Marked cases[] = {
      {"fn now() -> Instant { std::time::Instant::now() }", {"now std"}},
      {"use std::io::Error as IoError;\nfn new() -> IoError { IoError::new(k, m) }", {"new IoError"}},
      {"use std::io::{self, Read};\nfn f() { io::stdin(); Read::read(r, b); }", {"stdin io", "read Read"}},
      // A `use` in a function's body holds in that body only.
      {"fn symlink(a: P, b: Q) {\n  use std::os::unix::fs::symlink;\n  symlink(a, b);\n}\nfn t() { symlink(x, y); }",
       {"symlink symlink", "symlink -"}},
      {"fn f() { ::core::mem::swap(a, b); ::tokio::spawn(t); Vec::new(); self.run(); helper(); }",
       {"swap core", "spawn -", "new -", "run -", "helper -"}},
      // A module of the file, or a `use` of the project's, is no crate of
      // the standard library.
      {"mod core;\nfn f() { core::Cell::new(); alloc::vec::Vec::new(); }", {"new -", "new alloc"}},
      {"use crate::loom::std;\nfn f() { std::sync::Arc::new(x); }", {"new -"}},
      // The innermost `use` decides; two under opposite cfg attributes must
      // both be of the standard library.
      {"use std::sync::Arc;\nfn f() { use crate::sync::Arc; Arc::new(1); }\nfn g() { Arc::new(2); }",
       {"new -", "new Arc"}},
      {"#[cfg(loom)]\nuse loom::sync::Arc;\n#[cfg(not(loom))]\nuse std::sync::Arc;\nfn f() { Arc::new(1); }",
       {"new -"}},
  };
  for (const Marked& c : cases) {
    std::vector<std::string> calls;
    for (const ExternalReference& r : extract(c.source).references) {
      calls.push_back(r.target + " " + (r.written_alias.empty() ? "-" : r.written_alias));
    }
    EXPECT_EQ(calls, c.calls) << c.source;
  }
}

// Through the dispatcher: a builtin called by path stays a reference; the
// bare call moves to the builtin calls once the name set knows it.
TEST(RustExtractor, QualifiedBuiltinStaysAReference) {
  const FileExtraction out =
      testing::extract_snippet(Language::Rust, "fn m() { Option::Some(1); Some(2); }");
  const bool known = is_builtin_name(Language::Rust, "Some");
  const std::vector<std::string> qualified{"calls m->Some q=Option::Some"};
  const std::vector<std::string> bare{"calls m->Some"};
  EXPECT_EQ(testing::describe_all(out.builtin_calls), known ? bare : std::vector<std::string>{});
  auto refs = qualified;
  if (!known) refs.push_back(bare[0]);
  EXPECT_EQ(testing::describe_all(out.references), refs);
}

TEST(RustExtractor, Positions) {
  const FileExtraction out = extract("fn a() {}\n  use x::y;\nfn b() { c(); }\nimpl T for U {}");
  ASSERT_EQ(out.symbols.size(), 2u);
  EXPECT_EQ(out.symbols[0].span, (SourceSpan{0, 1, 1, 9, 1, 10}));
  ASSERT_EQ(out.imports.size(), 1u);
  EXPECT_EQ(out.imports[0].position, (SourcePosition{12, 2, 3}));
  ASSERT_EQ(out.references.size(), 2u);
  EXPECT_EQ(out.references[0].position, (SourcePosition{31, 3, 10}));
  EXPECT_EQ(out.references[1].position, (SourcePosition{38, 4, 1}));
}

TEST(RustUseLeaves, FlattensTheUseTree) {
  struct LeafCase {
    const char* source;
    std::vector<RustUseLeaf> leaves;
  };
  const LeafCase cases[] = {
      {"use a::{b, c::d as e, f::*, self};",
       {{"a::b", "b", std::nullopt, false},
        {"a::c::d", "e", "e", false},
        {"a::f", std::nullopt, std::nullopt, true},
        {"a", "a", std::nullopt, false}}},
      {"use x as _;", {{"x", std::nullopt, std::nullopt, false}}},
      {"use a::{b::{c, d::*}, /* note */ e};",
       {{"a::b::c", "c", std::nullopt, false},
        {"a::b::d", std::nullopt, std::nullopt, true},
        {"a::e", "e", std::nullopt, false}}},
      {"use super::*;", {{"super", std::nullopt, std::nullopt, true}}},
  };
  for (const auto& c : cases) {
    auto p = parse_snippet(Grammar::Rust, c.source);
    TSNode use = find_node(p.root(), "use_declaration");
    std::vector<RustUseLeaf> leaves;
    rust_use_leaves(field(use, "argument"), p.source, "", leaves);
    EXPECT_EQ(leaves, c.leaves) << c.source;
  }
}

TEST(RustHelpers, ReadTheItemOnItsOwn) {
  auto p = parse_snippet(Grammar::Rust, "/* Block. */\npub(crate) fn f(a: u8) -> u8 { a }\n");
  TSNode item = find_node(p.root(), "function_item");
  EXPECT_EQ(rust_visibility(item, p.source), Visibility::PublicCrate);
  EXPECT_EQ(rust_doc_comment(item, p.source), "Block.");
  auto sym = rust_function_symbol(item, p.source);
  ASSERT_TRUE(sym);
  EXPECT_EQ(testing::describe(*sym), "function f sig=fn f(a: u8) -> u8 doc=Block. publiccrate");
  EXPECT_EQ(join_rust_path("", "a"), "a");
  EXPECT_EQ(join_rust_path("a", ""), "a");
  EXPECT_EQ(join_rust_path("a", "b"), "a::b");
}

TEST(RustExtractor, DeepNestingDoesNotOverflow) {
  constexpr int kDepth = 100000;
  const std::string source =
      "fn f() { let x = " + std::string(kDepth, '(') + "g()" + std::string(kDepth, ')') + "; }";
  const FileExtraction out = extract(source);
  ASSERT_EQ(out.symbols.size(), 1u);
  EXPECT_EQ(out.symbols[0].name, "f");
}

}  // namespace
}  // namespace ostrel
