// The call decider's rules one by one, each a table of the cases its
// comment gives: the language rows, the receiver rules, the rules of each
// language family, and the overload fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexer/bare_calls.h"
#include "indexer/c_calls.h"
#include "indexer/call_item.h"
#include "indexer/call_reach.h"
#include "indexer/call_receivers.h"
#include "indexer/js_calls.h"
#include "indexer/module_calls.h"
#include "indexer/overload_fit.h"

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

}  // namespace
}  // namespace ostrel::indexer
