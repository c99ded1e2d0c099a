// The call decider's rules one by one, each a table of the cases its
// comment gives: the language rows, the receiver rules, the rules of each
// language family, and the overload fit.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "indexer/bare_calls.h"
#include "indexer/c_calls.h"
#include "indexer/call_item.h"
#include "indexer/call_reach.h"
#include "indexer/call_receivers.h"
#include "indexer/call_reexports.h"
#include "indexer/js_calls.h"
#include "indexer/jvm_calls.h"
#include "indexer/module_calls.h"
#include "indexer/overload_fit.h"
#include "indexer/php_calls.h"
#include "indexer/rust_paths.h"

namespace ostrel::indexer {
namespace {

// A call item of `language` made by `caller_id`, written as `qualified`
// (none: a bare call) with the name after its last separator.
Item call_item(Language language, std::string caller_id, std::optional<std::string> qualified, std::string name,
               std::string& caller_keep) {
  caller_keep = std::move(caller_id);
  Item item;
  item.caller_id = caller_keep;
  item.caller_file = std::string_view(caller_keep).substr(0, caller_keep.find("::"));
  item.qualified_path = std::move(qualified);
  item.name = std::move(name);
  item.language = language;
  return item;
}

TEST(CallLanguage, EachRowStatesItsLanguagesFacts) {
  struct Case {
    Language language;
    std::vector<std::string_view> own;  // words naming the own object
    bool skips_members;
    bool nested_local;
  };
  const std::vector<Case> cases = {
      {Language::Python, {"self", "cls"}, true, true},
      {Language::JavaScript, {"this"}, true, true},
      {Language::TypeScript, {"this"}, true, true},
      {Language::Go, {}, true, true},
      {Language::Rust, {"self", "Self"}, true, true},
      {Language::Php, {"this", "self", "static"}, true, false},
      {Language::Java, {"this"}, false, true},
      {Language::Kotlin, {"this"}, false, true},
      {Language::CSharp, {"this"}, false, true},
      {Language::Cpp, {"this"}, false, true},
      {Language::C, {"this"}, false, true},
      {Language::Ruby, {"self"}, false, false},
      {Language::Unknown, {}, false, false},
  };
  ASSERT_EQ(cases.size(), kLanguageCount);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_text(c.language)));
    const CallLanguage& row = call_language(c.language);
    // The row found for a language is that language's own: a row put out
    // of its place in the table would answer for its neighbour.
    EXPECT_EQ(row.language, c.language);
    EXPECT_EQ(row.bare_call_skips_members, c.skips_members);
    EXPECT_EQ(row.nested_functions_are_local, c.nested_local);
    for (const std::string_view word : {"self", "cls", "this", "static", "Self", "me", ""}) {
      const bool own = std::find(c.own.begin(), c.own.end(), word) != c.own.end();
      EXPECT_EQ(is_own_receiver(c.language, word, {}), own) << word;
    }
    // The caller's own type, named for a static call, in every language.
    EXPECT_TRUE(is_own_receiver(c.language, "Config", "Config"));
    EXPECT_FALSE(is_own_receiver(c.language, "Config", "Other"));
  }
}

TEST(CallReceiver, TheObjectBeforeTheLastSeparator) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"self.__dict__.get", "self.__dict__"}, {"this->flush", "this"}, {"fmt::detail::write", "fmt::detail"},
      {"a.b::c->d", "a.b::c"},               {"plain", "plain"},
  };
  for (const auto& [path, receiver] : cases) EXPECT_EQ(call_receiver(path), receiver) << path;
  EXPECT_TRUE(is_path_call("mod::T"));
  EXPECT_TRUE(is_path_call("Outer::Inner"));
  EXPECT_FALSE(is_path_call("a::b.c"));
  EXPECT_FALSE(is_path_call("x.f"));
}

TEST(NamesModule, StemOrPackageFile) {
  struct Case {
    const char* file;
    const char* receiver;
    bool names;
  };
  const std::vector<Case> cases = {
      {"pkg/helpers.py", "helpers", true}, {"pkg/__init__.py", "pkg", true}, {"src/util/index.ts", "util", true},
      {"src/net/mod.rs", "net", true},     {"pkg/helpers.py", "pkg", false}, {"__init__.py", "pkg", false},
      {"pkg/helpers.py", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_module(c.file, c.receiver), c.names) << c.file << " " << c.receiver;
}

TEST(MethodCallForm, CallsThatNeverConstruct) {
  struct Case {
    Language language;
    std::optional<std::string> path;
    const char* name;
    bool method_form;
  };
  const std::vector<Case> cases = {
      {Language::Java, std::nullopt, "Config", true},  // a construction takes `new`
      {Language::CSharp, "a.Config", "Config", true},
      {Language::Python, "()." "Config", "Config", true},  // on an unnamed receiver
      {Language::Cpp, "x.f", "f", true},
      {Language::Cpp, "p->f", "f", true},
      {Language::C, "p->f", "f", true},
      {Language::Cpp, "ns::T", "T", false},
      {Language::Python, "mod.Config", "Config", false},
      {Language::Python, std::nullopt, "Config", false},
  };
  for (const auto& c : cases) {
    std::string keep;
    const Item item = call_item(c.language, "a.x::main", c.path, c.name, keep);
    EXPECT_EQ(is_method_call_form(item), c.method_form) << c.path.value_or("-") << " " << to_text(c.language);
  }
}

TEST(CCalls, HeadersAndClassNames) {
  for (const auto& [path, header] : std::vector<std::pair<const char*, bool>>{
           {"src/a.h", true}, {"src/a.hpp", true}, {"src/a.c", false}, {"src/a.cc", false},
           {"src/a.cpp", false}, {"src/a.py", false}}) {
    EXPECT_EQ(is_c_header(path), header) << path;
  }
  EXPECT_EQ(c_type_name("a.h::detail::scanner<tm>#2"), "scanner");
  EXPECT_EQ(c_type_name("a.h::Parser"), "Parser");
  EXPECT_EQ(without_template_arguments("basic<T>"), "basic");
}

// A "::" path names what the project declares in a C or C++ file.
TEST(CCalls, PathsNameDeclaredNamespacesAndTypes) {
  Indexes idx;
  idx.names = SymbolIndex{
      {"detail", {{"src/f.h::detail", "src/f.h", false, true}}},
      {"scanner<tm>", {{"src/s.h::scanner<tm>", "src/s.h", false, true}}},
      {"std", {{"src/hash.h::std", "src/hash.h", false, true}}},
      {"py", {{"src/py.py::py", "src/py.py", false, true}}},
  };
  struct Case {
    const char* path;
    const char* candidate_file;
    bool names;
  };
  const std::vector<Case> cases = {
      {"detail::format_to", "src/f.cc", true},   // a namespace the project declares
      {"fs::path", "src/f.cc", false},           // a namespace alias
      {"T::f", "src/f.cc", false},               // a template parameter
      {"scanner<tm>::scan", "src/f.cc", true},   // a specialisation by its arguments
      {"::f", "src/f.cc", true},                 // a global name
      {"std::hash", "src/hash.h", true},         // a specialisation the file adds
      {"std::hash", "src/f.cc", false},
      {"py::f", "src/f.cc", false},              // a type of another family
      {"x.f", "src/f.cc", true},                 // no path
  };
  for (const auto& c : cases) {
    std::string keep;
    const Item item = call_item(Language::Cpp, "src/main.cc::main", c.path, "f", keep);
    SymbolIndex files{{"f", {{"id", c.candidate_file}}}};
    EXPECT_EQ(c_path_names(idx, item, files.find("f").front()), c.names) << c.path << " " << c.candidate_file;
  }
}

TEST(JsCalls, PrivateNamesAssignedMembersAndExports) {
  EXPECT_TRUE(is_private_name_call(Language::JavaScript, "c.#forward", "c"));
  EXPECT_TRUE(is_private_name_call(Language::TypeScript, "this.#x", "this"));
  EXPECT_FALSE(is_private_name_call(Language::JavaScript, "c.forward", "c"));
  EXPECT_FALSE(is_private_name_call(Language::Python, "c.#forward", "c"));

  const SymbolIndex entries{
      {"get", {{"lib/response.js::res.get", "lib/response.js"}}},
      {"next", {{"src/sub.ts::Subscriber.prototype.next#2", "src/sub.ts"}}},
      {"links", {{"lib/response.js::res.links/<anon:map#0>", "lib/response.js"}}},
      {"run", {{"app.py::runner.run", "app.py"}}},
      {"save", {{"lib/m.js::Model.save", "lib/m.js", true}}},
  };
  const std::vector<std::pair<const char*, std::string_view>> cases = {
      {"get", "res"}, {"next", "Subscriber.prototype"}, {"links", ""}, {"run", ""}, {"save", ""},
  };
  for (const auto& [name, object] : cases) EXPECT_EQ(assigned_object_of(entries.find(name).front()), object) << name;

  std::string keep;
  // A bare call never names a method, an object literal's included; a
  // call through a receiver may, and so may a bare one in Java.
  const SymbolEntry& method = entries.find("save").front();
  const SymbolEntry& function = entries.find("get").front();
  for (const auto& [language, qualified, candidate, misses] :
       std::vector<std::tuple<Language, bool, const SymbolEntry*, bool>>{{Language::TypeScript, false, &method, true},
                                                                         {Language::JavaScript, false, &method, true},
                                                                         {Language::TypeScript, true, &method, false},
                                                                         {Language::TypeScript, false, &function, false},
                                                                         {Language::Java, false, &method, false}}) {
    const Item item =
        call_item(language, "lib/m.js::build", qualified ? std::optional<std::string>("o.save") : std::nullopt,
                  "save", keep);
    EXPECT_EQ(bare_call_misses_method(item, *candidate), misses) << candidate->id.view() << " " << qualified;
  }

  for (const auto& [language, receiver, names] : std::vector<std::tuple<Language, const char*, bool>>{
           {Language::JavaScript, "exports", true},
           {Language::TypeScript, "module.exports", true},
           {Language::JavaScript, "module", false},
           {Language::Python, "exports", false}}) {
    const Item item = call_item(language, "a.js::f", std::string(receiver) + ".f", "f", keep);
    EXPECT_EQ(names_commonjs_exports(item, receiver), names) << receiver;
  }
}

// A nested function is reached by a bare call from the function that holds
// it or one nested in that, and shadows a namesake where nested functions
// are locals.
TEST(BareCalls, NestedFunctionsAreLocals) {
  Indexes idx;
  idx.enclosing_functions = {{"a.py::outer.helper", "a.py::outer"}, {"a.py::outer.inner", "a.py::outer"}};
  const SymbolIndex entries{{"helper", {{"a.py::outer.helper", "a.py"}}}};
  const SymbolEntry& helper = entries.find("helper").front();
  struct Case {
    Language language;
    const char* caller;
    bool qualified;
    bool reaches;
    bool shadows;
  };
  const std::vector<Case> cases = {
      {Language::Python, "a.py::outer", false, true, true},
      {Language::Python, "a.py::outer.inner", false, true, true},
      {Language::Python, "a.py::other", false, false, false},
      {Language::Python, "b.py::outer", false, false, false},  // another file
      {Language::Python, "a.py::outer", true, true, false},    // a call through a receiver
      {Language::Php, "a.py::outer", false, true, false},      // nested functions are global
  };
  for (const auto& c : cases) {
    std::string keep;
    const Item item =
        call_item(c.language, c.caller, c.qualified ? std::optional<std::string>("x.helper") : std::nullopt,
                  "helper", keep);
    EXPECT_EQ(reaches_nested(idx, item, helper), c.reaches) << c.caller;
    EXPECT_EQ(shadows(idx, item, helper), c.shadows) << c.caller;
  }
}

// A Rust trait's default method (a function of no owner in its trait's
// body) is a member to a bare call; `Self::f` in an impl for a type the
// project does not define reaches only a default method of a trait the
// file implements for it.
TEST(RustCalls, TraitDefaultMethodsAndSelfOfForeignTypes) {
  Indexes idx;
  idx.names = SymbolIndex{{"Local", {{"src/l.rs::Local", "src/l.rs", false, true}}}};
  idx.owners = OwnerTable{{"src/l.rs::poll_accept", "tokio::net::TcpListener.poll_accept"},
                          {"src/l.rs::Local.poll_accept", "Local.poll_accept"},
                          {"src/l.rs::Local.poll_accept#2", "Local.poll_accept"},
                          {"src/l.rs::Vec.push", "std::vec::Vec<u8>.push"},
                          {"src/l.rs::Sleep.new", "Sleep.new"},
                          {"src/l.rs::Sleep.new_timeout", "Sleep.new_timeout"}};
  idx.trait_functions = {{"src/ext.rs::throttle", "StreamExt"}, {"src/l.rs::local_name", "Listener"}};
  idx.bases.by_class["src/l.rs::tokio::net::TcpListener"] = {BaseRef{"Listener", std::nullopt, std::nullopt}};
  idx.bases.by_class["src/l.rs::Local"] = {BaseRef{"Listener", std::nullopt, std::nullopt}};
  const SymbolIndex entries{
      {"throttle", {{"src/ext.rs::throttle", "src/ext.rs"}, {"src/ext/throttle.rs::throttle", "src/ext/throttle.rs"}}},
      {"poll_accept",
       {{"src/l.rs::poll_accept", "src/l.rs", true},
        {"src/l.rs::Local.poll_accept", "src/l.rs", true},
        {"src/l.rs::Local.poll_accept#2", "src/l.rs", true}}},
      {"local_name", {{"src/l.rs::local_name", "src/l.rs"}}},
      {"push", {{"src/l.rs::Vec.push", "src/l.rs", true}}},
      {"new_timeout", {{"src/l.rs::Sleep.new_timeout", "src/l.rs", true}}},
  };
  struct Case {
    const char* caller;
    std::optional<std::string> path;
    const char* name;
    size_t at;  // the candidate among the name's entries
    bool reaches;
    bool same_file;
  };
  const std::vector<Case> cases = {
      // A bare name: the `use`d function, never the trait's default method.
      {"src/ext.rs::throttle", std::nullopt, "throttle", 0, false, false},
      {"src/ext.rs::throttle", std::nullopt, "throttle", 1, true, false},
      // Self of tokio's type: its own poll_accept hides the impl's.
      {"src/l.rs::poll_accept", "Self::poll_accept", "poll_accept", 0, false, false},
      {"src/l.rs::poll_accept", "Self::poll_accept", "poll_accept", 1, false, false},
      // ... but the default method of the trait implemented is the project's.
      {"src/l.rs::poll_accept", "Self::local_name", "local_name", 0, true, true},
      // Self of a project type: its inherent method.
      {"src/l.rs::Local.poll_accept#2", "Self::poll_accept", "poll_accept", 1, true, true},
      {"src/l.rs::Local.poll_accept#2", "Self::poll_accept", "poll_accept", 0, false, false},
      // The type named, not Self: as before.
      {"src/l.rs::Local.poll_accept#2", "Local::poll_accept", "poll_accept", 1, true, true},
      // An impl for std's Vec<u8> implements no trait of the project here.
      {"src/l.rs::Vec.push", "Self::local_name", "local_name", 0, false, false},
      // A type named alone may be a project's declared in a macro: as before.
      {"src/l.rs::Sleep.new", "Self::new_timeout", "new_timeout", 0, true, true},
  };
  for (const auto& c : cases) {
    std::string keep;
    const Item item = call_item(Language::Rust, c.caller, c.path, c.name, keep);
    const SymbolEntry& candidate = entries.find(c.name)[c.at];
    SCOPED_TRACE(std::string(c.caller) + " " + c.path.value_or(c.name) + " -> " + std::string(candidate.id));
    EXPECT_EQ(reaches(idx, item, candidate), c.reaches);
    if (c.reaches) {
      EXPECT_EQ(reached_in_own_file(idx, item, candidate), c.same_file);
    }
  }
}

TEST(ModuleCalls, ModuleFileOfAnImport) {
  Indexes idx;
  for (const char* path : {"src/pkg/__init__.py", "src/pkg/sub.py", "src/pkg/deep/__init__.py", "web/index.ts",
                           "web/util.ts"}) {
    idx.files.insert(path);
  }
  struct Case {
    const char* imported;
    std::vector<std::string_view> segments;
    std::optional<std::string_view> module;
  };
  const std::vector<Case> cases = {
      {"src/pkg/__init__.py", {"pkg"}, "src/pkg/__init__.py"},
      {"src/pkg/__init__.py", {"pkg", "sub"}, "src/pkg/sub.py"},
      {"src/pkg/__init__.py", {"pkg", "deep"}, "src/pkg/deep/__init__.py"},
      {"src/pkg/__init__.py", {"pkg", "missing"}, std::nullopt},
      {"src/pkg/sub.py", {"pkg", "sub"}, "src/pkg/sub.py"},
      {"src/pkg/sub.py", {"other"}, std::nullopt},
      {"web/index.ts", {"web", "util"}, "web/util.ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(module_file(idx, c.imported, c.segments), c.module) << c.imported;
}

// A Go call through a variable of a type the function names (the method's
// receiver, a parameter, a variable declared with the type) reaches that
// type's method in the file, never a namesake of another type.
TEST(GoCalls, ReceiverReachesItsOwnTypesMethod) {
  Indexes idx;
  idx.names = SymbolIndex{
      {"MatchWithError",
       {{"route/match.go::MatchHost.MatchWithError", "route/match.go", true},
        {"route/match.go::MatchPath.MatchWithError", "route/match.go", true}}},
      {"Close",
       {{"route/match.go::Conn.Close", "route/match.go", true}, {"route/pool.go::Pool.Close", "route/pool.go", true}}},
  };
  idx.qualified = SymbolIndex{
      {"MatchHost.MatchWithError", {{"route/match.go::MatchHost.MatchWithError", "route/match.go", true}}},
      {"MatchPath.MatchWithError", {{"route/match.go::MatchPath.MatchWithError", "route/match.go", true}}},
      {"Conn.Close", {{"route/match.go::Conn.Close", "route/match.go", true}}},
      {"Pool.Close", {{"route/pool.go::Pool.Close", "route/pool.go", true}}},
      {"Server.Close", {{"other/server.go::Server.Close", "other/server.go", true}}},
  };
  idx.owners = OwnerTable{{"route/match.go::MatchHost.MatchWithError", "MatchHost.MatchWithError"},
                          {"route/match.go::MatchPath.MatchWithError", "MatchPath.MatchWithError"},
                          {"route/match.go::Conn.Close", "Conn.Close"},
                          {"route/pool.go::Pool.Close", "Pool.Close"}};
  struct Case {
    const char* why;
    bool own;          // through the calling method's own receiver
    const char* type;  // the type the receiver variable is declared with
    const char* candidate;
    bool reached;
  };
  const std::vector<Case> cases = {
      {"the receiver's own type", true, "MatchPath", "MatchPath.MatchWithError", true},
      {"another type of the file", true, "MatchPath", "MatchHost.MatchWithError", false},
      {"a type without it, which may embed one with it", true, "Route", "MatchHost.MatchWithError", true},
      {"a type with it in another file of its package", true, "Pool", "Conn.Close", false},
      {"a namesake type of another package", true, "Server", "Conn.Close", true},
      {"a receiver declared again: the one type with it", true, "", "Conn.Close", true},
      {"a receiver declared again: one of several", true, "", "MatchPath.MatchWithError", false},
      {"a parameter of the type", false, "MatchPath", "MatchPath.MatchWithError", true},
      {"a parameter of another type", false, "MatchPath", "MatchHost.MatchWithError", false},
      {"a parameter of an interface type", false, "Matcher", "MatchHost.MatchWithError", false},
      {"a value of no known type", false, "", "Conn.Close", false},
  };
  for (const auto& c : cases) {
    std::string keep;
    const std::string name = std::string(c.candidate).substr(std::string(c.candidate).find('.') + 1);
    Item item = call_item(Language::Go, "route/match.go::MatchPath.Match", "m." + name, name, keep);
    item.marks.own_receiver = c.own;
    item.marks.written_type = c.type;
    const auto entries = idx.names.find(name);
    const auto candidate = std::find_if(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
      return e.id.view() == "route/match.go::" + std::string(c.candidate);
    });
    ASSERT_NE(candidate, entries.end()) << c.why;
    EXPECT_EQ(reached_in_own_file(idx, item, *candidate), c.reached) << c.why;
  }
}

// A name a re-export passes on under another name (`export { jsxDEV as
// jsx } from './dev'`) arrives as that name in the file it comes from and
// in the files that one passes it on from, through named and every-name
// re-exports before and after the renaming; a cycle of re-exports ends.
TEST(CallReexports, RenamedReexportsFollowTheirAliases) {
  Indexes idx;
  // The import of `imported` by `importer` brings `names` (an alias's
  // target included, as the index reads it) and binds the aliases `pairs`.
  const auto import = [&](const char* importer, const char* imported, const char* names, const char* pairs) {
    const uint32_t path = idx.files.insert(imported).first;
    idx.imports[importer].push_back(ImportedFile{path, idx.import_names.insert(names).first});
    if (!*pairs) return;
    idx.import_aliases[importer].push_back(ImportedFile{path, idx.import_names.insert(pairs).first});
    idx.alias_names.insert(std::string_view(pairs).substr(0, std::string_view(pairs).find('=')));
  };
  import("app.ts", "runtime.ts", "jsx,render", "");
  import("runtime.ts", "dev.ts", "jsx,jsxDEV", "jsx=jsxDEV");
  import("dev.ts", "impl.ts", "*", "");
  import("index.ts", "runtime.ts", "*", "");
  import("app2.ts", "index.ts", "jsx", "");
  import("a.ts", "b.ts", "*", "");
  import("b.ts", "a.ts", "*", "");
  import("b.ts", "c.ts", "f,g", "f=g");
  import("app3.ts", "a.ts", "f", "");
  import("r2.ts", "runtime.ts", "h,jsx", "h=jsx");
  import("app4.ts", "r2.ts", "h", "");
  using Pairs = std::set<std::pair<std::string_view, std::string_view>>;
  struct Case {
    const char* caller;
    const char* name;
    Pairs renamed;
    std::set<std::string_view> as_written;
  };
  const std::vector<Case> cases = {
      {"app.ts", "jsx", {{"dev.ts", "jsxDEV"}, {"impl.ts", "jsxDEV"}}, {"runtime.ts"}},
      {"app.ts", "render", {}, {}},  // no import binds it as an alias: nothing to walk
      {"app2.ts", "jsx", {{"dev.ts", "jsxDEV"}, {"impl.ts", "jsxDEV"}}, {"index.ts", "runtime.ts"}},
      {"app3.ts", "f", {{"c.ts", "g"}}, {"a.ts", "b.ts"}},
      {"app4.ts", "h", {{"runtime.ts", "jsx"}, {"dev.ts", "jsxDEV"}, {"impl.ts", "jsxDEV"}}, {"r2.ts"}},
      {"app.ts", "missing", {}, {}},
  };
  for (const auto& c : cases) {
    const RenamedReexports reached = renamed_reexports(idx, c.caller, c.name);
    EXPECT_EQ(reached.renamed, c.renamed) << c.caller << " " << c.name;
    EXPECT_EQ(reached.as_written, c.as_written) << c.caller << " " << c.name;
  }
}

// A name an import brings from a file names the file's candidates where it
// is that module; in Python otherwise only the members of the class it
// names, never what the file defines beside the object a name brings.
TEST(ModuleCalls, ReceiverNamesItsModuleOrItsClass) {
  Indexes idx;
  idx.owners = {{"web/cli.py::FlaskGroup.make_context", "FlaskGroup.make_context"}};
  const SymbolIndex index{
      {"load", {{"web/cli.py::load", "web/cli.py"}}},
      {"make_context", {{"web/cli.py::FlaskGroup.make_context", "web/cli.py", true}}},
      {"getchar", {{"src/click/_impl.py::getchar", "src/click/_impl.py"},
                   {"src/click/__init__.py::getchar", "src/click/__init__.py"}}},
      {"fetchUser", {{"web/client.ts::fetchUser", "web/client.ts"}}},
  };
  struct Case {
    Language language;
    const char* receiver;
    const char* name;
    size_t at;  // the candidate among the name's entries
    bool names;
  };
  const std::vector<Case> cases = {
      {Language::Python, "cli", "load", 0, true},  // from web import cli
      {Language::Python, "FlaskGroup", "make_context", 0, true},
      // from web.cli import run_command: an object of a library's class
      {Language::Python, "run_command", "make_context", 0, false},
      {Language::Python, "run_command", "load", 0, false},
      // import click._impl binds the package click
      {Language::Python, "click", "getchar", 0, false},
      {Language::Python, "click", "getchar", 1, true},
      {Language::TypeScript, "api", "fetchUser", 0, true},  // a default export's members
  };
  for (const auto& c : cases) {
    std::string keep;
    const Item item = call_item(c.language, "t.py::f", std::string(c.receiver) + "." + c.name, c.name, keep);
    const SymbolEntry& candidate = index.find(c.name)[c.at];
    EXPECT_EQ(receiver_names(item, idx, c.receiver, imported_object_class(idx, item, c.receiver), candidate), c.names) << c.receiver << " " << candidate.id.view();
  }
}

// A call on an object a module makes at its top level, imported by name
// (`from m.models import ctx; ctx.name()`), reaches a method of the
// object's class: one the module defines, or imports by name; never
// another class's method of the module. In JavaScript and TypeScript, a
// value of a library's class (`new Set()`, an array) reaches no method of
// the project at all.
TEST(ModuleCalls, ObjectsAModuleMakes) {
  Indexes idx;
  const auto import = [&](const char* importer, const char* imported, const char* names) {
    const uint32_t path = idx.files.insert(imported).first;
    idx.imports[importer].push_back(ImportedFile{path, idx.import_names.insert(names).first});
  };
  import("app.py", "m/models.py", "ctx,proxy,other,unknown");
  import("m/models.py", "m/app.py", "Flask");
  import("use.ts", "util.ts", "util,keys");
  const ModuleObjects objects{{"m/models.py::ctx", "Ctx"},
                              {"m/models.py::proxy", "Flask"},
                              {"m/models.py::other", "Missing"},
                              {"util.ts::keys", "Set"},
                              {"util.ts::pattern", "RegExp"}};
  idx.module_objects = &objects;
  idx.names = SymbolIndex{
      {"Ctx", {{"m/models.py::Ctx", "m/models.py", false, true}}},
      {"Other", {{"m/models.py::Other", "m/models.py", false, true}}},
      {"Flask", {{"m/app.py::Flask", "m/app.py", false, true}}},
      {"name",
       {{"m/models.py::Ctx.name", "m/models.py", true},
        {"m/models.py::Other.name", "m/models.py", true},
        {"m/app.py::Flask.name", "m/app.py", true}}},
      {"has", {{"util.ts::has", "util.ts", true}, {"util.ts::Registry.has", "util.ts", true}}},
  };
  idx.owners = OwnerTable{{"m/models.py::Ctx.name", "Ctx.name"},
                          {"m/models.py::Other.name", "Other.name"},
                          {"m/app.py::Flask.name", "Flask.name"},
                          {"util.ts::Registry.has", "Registry.has"}};
  idx.files.insert("m/app.py");
  struct Case {
    const char* receiver;
    const char* candidate;
    bool names;
  };
  const std::vector<Case> python = {
      {"ctx", "m/models.py::Ctx.name", true},
      {"ctx", "m/models.py::Other.name", false},
      {"proxy", "m/app.py::Flask.name", true},  // its class imported by its module
      {"proxy", "m/models.py::Ctx.name", false},
      {"other", "m/models.py::Ctx.name", false},  // a class the project does not define
      {"unknown", "m/models.py::Ctx.name", false},
  };
  std::string keep;
  for (const auto& c : python) {
    const Item item = call_item(Language::Python, "app.py::use", std::string(c.receiver) + ".name", "name", keep);
    const auto entries = idx.names.find("name");
    const auto candidate = std::find_if(entries.begin(), entries.end(),
                                        [&](const SymbolEntry& e) { return e.id.view() == c.candidate; });
    ASSERT_NE(candidate, entries.end());
    EXPECT_EQ(receiver_names(item, idx, c.receiver, imported_object_class(idx, item, c.receiver), *candidate), c.names) << c.receiver << " " << c.candidate;
  }
  const std::vector<std::pair<const char*, bool>> javascript = {
      {"util.keys", true}, {"keys", true}, {"util.pattern", true}, {"util.handler", false}, {"this", false}};
  for (const auto& [receiver, misses] : javascript) {
    const Item item = call_item(Language::TypeScript, "use.ts::check", std::string(receiver) + ".has", "has", keep);
    EXPECT_EQ(names_other_module_object(idx, item, idx.names.find("has")[0]), misses) << receiver;
  }
  // The method of the class the value holds is its own.
  const Item typed = call_item(Language::TypeScript, "use.ts::check", "registry.has", "has", keep);
  const ModuleObjects registry{{"util.ts::registry", "Registry"}};
  idx.module_objects = &registry;
  EXPECT_FALSE(names_other_module_object(idx, typed, idx.names.find("has")[1]));
  EXPECT_TRUE(names_other_module_object(idx, typed, idx.names.find("has")[0]));
}

// Of a class's overloads, the one the counted arguments fit.
TEST(OverloadFit, ByTheCountOfArguments) {
  const SymbolIndex index{
      {"add",
       {{"A.java::Calc.add", "A.java", true, false, Arity{1, 1}},
        {"A.java::Calc.add#2", "A.java", true, false, Arity{2, 2}},
        {"A.java::Calc.add#3", "A.java", true, false, Arity{2, std::nullopt}},
        {"B.java::Other.add", "B.java", true, false, Arity{1, 1}},
        {"C.py::add", "C.py"}}},
  };
  const OwnerTable owners = {{"A.java::Calc.add", "Calc.add"},
                             {"A.java::Calc.add#2", "Calc.add"},
                             {"A.java::Calc.add#3", "Calc.add"},
                             {"B.java::Other.add", "Other.add"}};
  const auto entries = index.find("add");
  struct Case {
    size_t at;
    std::optional<uint32_t> arguments;
    OverloadFit fit;
  };
  const std::vector<Case> cases = {
      {0, 1, OverloadFit::Chosen},           // add(x): the one-argument overload
      {1, 1, OverloadFit::Unfit},
      {0, 3, OverloadFit::Unfit},            // add(a, b, c): only add(a, b...) fits
      {2, 3, OverloadFit::Chosen},
      {1, 2, OverloadFit::Unsure},           // two overloads take two
      {0, std::nullopt, OverloadFit::Unsure},  // not counted, several overloads
      {3, std::nullopt, OverloadFit::Alone},   // alone in its class
      {3, 5, OverloadFit::Unsure},           // fits none
      {4, 1, OverloadFit::Alone},            // records no arguments
  };
  for (const auto& c : cases) {
    OverloadGroups memo;
    EXPECT_EQ(overload_fit(entries, c.at, c.arguments, owners), c.fit) << c.at;
    EXPECT_EQ(overload_fit(entries, c.at, c.arguments, owners, memo), c.fit) << c.at;
  }
}

// Of the overloads the count leaves, the one whose parameters the types
// the call writes its arguments with fit; none when no argument's type is
// written, or when none or several fit.
TEST(OverloadFit, ByTheWrittenTypesOfArguments) {
  const SymbolIndex index{
      {"put",
       {{"A.java::Box.put", "A.java", true, false, Arity{1, 1}},
        {"A.java::Box.put#2", "A.java", true, false, Arity{1, 1}},
        {"A.java::Box.put#3", "A.java", true, false, Arity{1, 1}},
        {"A.java::Box.put#4", "A.java", true, false, Arity{2, 2}},
        {"A.java::Box.put#5", "A.java", true, false, Arity{2, 2}}}},
  };
  Indexes idx;
  idx.owners = {{"A.java::Box.put", "Box.put"},
                {"A.java::Box.put#2", "Box.put"},
                {"A.java::Box.put#3", "Box.put"},
                {"A.java::Box.put#4", "Box.put"},
                {"A.java::Box.put#5", "Box.put"}};
  idx.parameter_types = {{"A.java::Box.put", "string"},
                         {"A.java::Box.put#2", "int"},
                         {"A.java::Box.put#3", "Object"},
                         {"A.java::Box.put#4", "string,int"},
                         {"A.java::Box.put#5", "int,string"}};
  const auto entries = index.find("put");
  struct Case {
    size_t at;
    uint32_t arguments;
    const char* types;
    OverloadFit fit;
  };
  const std::vector<Case> cases = {
      {0, 1, "string", OverloadFit::Chosen},  // put("a")
      {1, 1, "string", OverloadFit::Unfit},
      {2, 1, "string", OverloadFit::Unfit},
      {2, 1, "Object", OverloadFit::Chosen},  // put((Object) x)
      {1, 1, "", OverloadFit::Unsure},        // put(x): no type written
      {0, 1, "long", OverloadFit::Unsure},    // fits none
      {0, 1, "null", OverloadFit::Unsure},    // fits put(String) and put(Object)
      {4, 2, ",string", OverloadFit::Chosen},  // put(x, "a"): put(int, String)
      {3, 2, ",string", OverloadFit::Unfit},
      {3, 2, ",", OverloadFit::Unsure},
  };
  for (const auto& c : cases) {
    std::string keep;
    Item item = call_item(Language::Java, "B.java::Main.run", "box.put", "put", keep);
    item.marks.arguments = c.arguments;
    item.marks.argument_types = c.types;
    OverloadGroups memo;
    EXPECT_EQ(fit_of(idx, item, entries, c.at, memo), c.fit) << c.at << " " << c.types;
  }
}

// A Kotlin function named like a class of the project: the call constructs
// the class where its arguments do not fit the function, and the
// function's own call of its name is no recursion to be sure of.
TEST(OverloadFit, KotlinFunctionBesideAClassOfItsName) {
  const SymbolIndex index{
      {"Reader",
       {{"src/Reader.kt::Reader", "src/Reader.kt", false, true},
        {"src/Test.kt::Reader", "src/Test.kt", false, false, Arity{1, 1}}}},
      {"parse", {{"src/Test.kt::parse", "src/Test.kt", false, false, Arity{1, 1}}}},
  };
  struct Case {
    Language language;
    const char* caller;
    const char* name;
    std::optional<uint32_t> arguments;
    OverloadFit fit;  // of the function
  };
  const std::vector<Case> cases = {
      {Language::Kotlin, "src/Test.kt::Reader", "Reader", 1, OverloadFit::Unsure},  // its own name
      {Language::Kotlin, "src/Test.kt::Reader", "Reader", std::nullopt, OverloadFit::Unsure},
      {Language::Kotlin, "src/Test.kt::header", "Reader", 1, OverloadFit::Chosen},  // fits the function
      {Language::Kotlin, "src/Test.kt::header", "Reader", 2, OverloadFit::Unfit},   // only the class's
      {Language::Kotlin, "src/Test.kt::Reader", "Reader", 2, OverloadFit::Unfit},
      {Language::Kotlin, "src/Test.kt::parse", "parse", 1, OverloadFit::Chosen},     // no class of the name
      {Language::Python, "src/Test.kt::Reader", "Reader", 1, OverloadFit::Chosen},   // another language's row
  };
  for (const auto& c : cases) {
    std::string keep;
    Item item = call_item(c.language, c.caller, std::nullopt, c.name, keep);
    item.family = "jvm";
    item.marks.arguments = c.arguments;
    const auto entries = index.find(c.name);
    const size_t at = entries.size() - 1;
    OverloadGroups memo;
    EXPECT_EQ(fit_of(Indexes{}, item, entries, at, memo), c.fit) << c.caller << " " << c.arguments.value_or(99);
  }
}

// A PHP call through the caller's own object reaches the method its class
// inherits from a class of another file, up the bases placed in the project;
// never where the class has the method, a trait may supply it, the climb
// leaves the project first, or the call is made on another object.
TEST(PhpCalls, OwnReceiverClimbsPlacedHeritage) {
  Indexes idx;
  idx.names = SymbolIndex{
      {"getRecord",
       {{"src/TestCase.php::TestCase.getRecord", "src/TestCase.php", true},
        {"src/Base.php::Base.getRecord", "src/Base.php", true}}},
      {"handle",
       {{"src/HandlerInterface.php::handle", "src/HandlerInterface.php", true},
        {"src/TestCase.php::TestCase.handle", "src/TestCase.php", true}}},
      {"process",
       {{"src/ProcessTrait.php::process", "src/ProcessTrait.php", true},
        {"src/TestCase.php::TestCase.process", "src/TestCase.php", true}}},
      {"near", {{"tests/A.php::Near.near", "tests/A.php", true}}},
      {"own",
       {{"tests/A.php::ATest.own", "tests/A.php", true}, {"src/TestCase.php::TestCase.own", "src/TestCase.php", true}}},
      {"HandlerInterface", {{"src/HandlerInterface.php::HandlerInterface", "src/HandlerInterface.php", false, true}}},
  };
  idx.qualified = SymbolIndex{
      {"TestCase.getRecord", {{"src/TestCase.php::TestCase.getRecord", "src/TestCase.php", true}}},
      {"TestCase.handle", {{"src/TestCase.php::TestCase.handle", "src/TestCase.php", true}}},
      {"TestCase.process", {{"src/TestCase.php::TestCase.process", "src/TestCase.php", true}}},
      {"TestCase.own", {{"src/TestCase.php::TestCase.own", "src/TestCase.php", true}}},
      {"Base.getRecord", {{"src/Base.php::Base.getRecord", "src/Base.php", true}}},
      {"Near.near", {{"tests/A.php::Near.near", "tests/A.php", true}}},
      {"ATest.own", {{"tests/A.php::ATest.own", "tests/A.php", true}}},
  };
  idx.owners = OwnerTable{{"tests/A.php::ATest.test", "ATest.test"},
                          {"tests/A.php::ATest.own", "ATest.own"},
                          {"tests/B.php::BTest.test", "BTest.test"},
                          {"tests/V.php::VTest.test", "VTest.test"},
                          {"src/TestCase.php::TestCase.getRecord", "TestCase.getRecord"},
                          {"src/TestCase.php::TestCase.handle", "TestCase.handle"},
                          {"src/TestCase.php::TestCase.process", "TestCase.process"},
                          {"src/TestCase.php::TestCase.own", "TestCase.own"},
                          {"src/Base.php::Base.getRecord", "Base.getRecord"},
                          {"tests/A.php::Near.near", "Near.near"}};
  // ATest extends Near (its own file) extends TestCase; BTest extends
  // ATest; VTest extends a Base its namespace places outside the project.
  const auto base = [](std::string name, std::string file) {
    return BaseRef{name, file, file + "::" + name};
  };
  idx.bases.by_class = {
      {"tests/A.php::ATest", {BaseRef{"HandlerInterface", std::nullopt, std::nullopt}, base("Near", "tests/A.php")}},
      {"tests/A.php::Near", {base("TestCase", "src/TestCase.php")}},
      {"tests/B.php::BTest", {base("ATest", "tests/A.php")}},
      {"tests/V.php::VTest", {BaseRef{"Base", std::nullopt, std::nullopt}}},
  };
  struct Case {
    Language language;
    const char* caller;
    std::optional<std::string> path;
    const char* name;
    const char* reached;  // empty: none
  };
  const std::vector<Case> cases = {
      {Language::Php, "tests/A.php::ATest.test", "this.getRecord", "getRecord", "src/TestCase.php::TestCase.getRecord"},
      {Language::Php, "tests/A.php::ATest.test", "self.getRecord", "getRecord", "src/TestCase.php::TestCase.getRecord"},
      {Language::Php, "tests/A.php::ATest.test", "static.getRecord", "getRecord",
       "src/TestCase.php::TestCase.getRecord"},
      {Language::Php, "tests/A.php::ATest.test", "ATest.getRecord", "getRecord",
       "src/TestCase.php::TestCase.getRecord"},                                                       // its own name
      {Language::Php, "tests/B.php::BTest.test", "this.getRecord", "getRecord",
       "src/TestCase.php::TestCase.getRecord"},                                                       // two levels up
      {Language::Php, "tests/A.php::ATest.test", "this.handle", "handle", "src/TestCase.php::TestCase.handle"},  // an interface's declaration
      {Language::Php, "tests/A.php::ATest.test", "this.process", "process", ""},  // a trait may supply it
      {Language::Php, "tests/A.php::ATest.test", "this.own", "own", ""},          // its own method wins
      {Language::Php, "tests/B.php::BTest.test", "this.own", "own", "tests/A.php::ATest.own"},  // the nearest's
      {Language::Php, "tests/A.php::ATest.test", "this.near", "near", ""},        // the caller's file's tier
      {Language::Php, "tests/V.php::VTest.test", "this.getRecord", "getRecord", ""},  // an unresolved base
      {Language::Php, "tests/A.php::ATest.test", "this.helper.getRecord", "getRecord", ""},  // a field's method
      {Language::Php, "tests/A.php::ATest.test", "other.getRecord", "getRecord", ""},
      {Language::Php, "tests/A.php::ATest.test", std::nullopt, "getRecord", ""},
      {Language::Php, "tests/A.php::free", "this.getRecord", "getRecord", ""},  // no class
      {Language::Java, "tests/A.php::ATest.test", "this.getRecord", "getRecord", ""},
  };
  for (const auto& c : cases) {
    std::string keep;
    const Item item = call_item(c.language, c.caller, c.path, c.name, keep);
    const SymbolEntry* reached = php_inherited_method(idx, item);
    EXPECT_EQ(reached ? std::string(reached->id) : std::string(), c.reached) << c.caller << " " << c.path.value_or("");
  }
}

// A bare Java or Kotlin call of a name its file imports from a library
// class as well cannot tell the project's method from the library's.
TEST(JvmCalls, LibraryRivalMakesTheProjectsMethodUnsure) {
  Indexes idx;
  idx.jvm_library_imports = {{"src/CallTest.java", {"Truth.assertThat"}},
                             {"src/CallTest.kt", {".assertThat"}},
                             // A class of the project the imports did not place.
                             {"src/Placed.java", {"Subject.assertThat"}}};
  idx.qualified = SymbolIndex{{"Subject.assertThat", {{"src/Subject.java::Subject.assertThat", "src/Subject.java"}}}};
  const SymbolIndex entries{{"assertThat",
                             {{"src/Subject.java::Subject.assertThat", "src/Subject.java", true, false, Arity{1, 1}},
                              {"src/CallTest.java::CallTest.assertThat", "src/CallTest.java", true, false,
                               Arity{1, 1}}}}};
  const SymbolEntry& other_file = entries.find("assertThat")[0];
  const SymbolEntry& own_file = entries.find("assertThat")[1];
  struct Case {
    Language language;
    const char* caller;
    std::optional<std::string> path;
    const char* name;
    const SymbolEntry& candidate;
    OverloadFit fit;
    OverloadFit expected;
  };
  const std::vector<Case> cases = {
      {Language::Java, "src/CallTest.java::CallTest.t", std::nullopt, "assertThat", other_file, OverloadFit::Chosen,
       OverloadFit::Unsure},
      {Language::Java, "src/CallTest.java::CallTest.t", std::nullopt, "assertThat", other_file, OverloadFit::Alone,
       OverloadFit::Unsure},
      {Language::Kotlin, "src/CallTest.kt::t", std::nullopt, "assertThat", other_file, OverloadFit::Chosen,
       OverloadFit::Unsure},
      // An overload the arguments do not fit stays out of reach.
      {Language::Java, "src/CallTest.java::CallTest.t", std::nullopt, "assertThat", other_file, OverloadFit::Unfit,
       OverloadFit::Unfit},
      // The caller's class declares the name: chosen before any import.
      {Language::Java, "src/CallTest.java::CallTest.t", std::nullopt, "assertThat", own_file, OverloadFit::Chosen,
       OverloadFit::Chosen},
      // Through a class's name, or from a file importing only the project's.
      {Language::Java, "src/CallTest.java::CallTest.t", "Subject.assertThat", "assertThat", other_file,
       OverloadFit::Chosen, OverloadFit::Chosen},
      {Language::Java, "src/Other.java::Other.t", std::nullopt, "assertThat", other_file, OverloadFit::Chosen,
       OverloadFit::Chosen},
      {Language::Java, "src/Placed.java::Placed.t", std::nullopt, "assertThat", other_file, OverloadFit::Chosen,
       OverloadFit::Chosen},
      {Language::Java, "src/CallTest.java::CallTest.t", std::nullopt, "hasLength", other_file, OverloadFit::Chosen,
       OverloadFit::Chosen},
      {Language::Python, "src/CallTest.java::CallTest.t", std::nullopt, "assertThat", other_file, OverloadFit::Chosen,
       OverloadFit::Chosen},
  };
  for (const auto& c : cases) {
    std::string keep;
    const Item item = call_item(c.language, c.caller, c.path, c.name, keep);
    EXPECT_EQ(with_library_rival(idx, item, c.candidate, c.fit), c.expected)
        << c.caller << " " << c.path.value_or("") << " " << c.name;
  }
}

}  // namespace
}  // namespace ostrel::indexer
