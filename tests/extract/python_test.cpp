#include "extract/python.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/extraction_check.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::extract_snippet;

FileExtraction extract(std::string_view source) { return extract_snippet(Language::Python, source); }

const ExtractedSymbol* symbol(const FileExtraction& e, std::string_view name) {
  for (const auto& s : e.symbols) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Calls in the order they were found, whether or not the builtin capture
// moved them: caller, target and qualified path (or "-").
std::vector<std::string> calls(const FileExtraction& e) {
  std::vector<const ExternalReference*> all;
  for (const auto& r : e.references) {
    if (r.kind == EdgeType::Calls && !r.metadata.contains("route_registration")) all.push_back(&r);
  }
  for (const auto& r : e.builtin_calls) all.push_back(&r);
  std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->position.byte < b->position.byte; });
  std::vector<std::string> out;
  for (const auto* r : all) out.push_back(r->caller + " " + r->target + " " + r->qualified_path.value_or("-"));
  return out;
}

TEST(PythonExtractor, Imports) {
  struct Case {
    const char* source;
    const char* specifier;
    std::vector<std::string> names;
    bool wildcard;
    // A from-import's aliases, each with the name the module defines, and
    // a plain import's, each with the module.
    std::vector<std::pair<std::string, std::string>> aliased = {};
    // Written inside a function's or class's body.
    bool local = false;
  };
  const Case cases[] = {
      {"import os.path, json\n", "os.path", {"os", "json"}, false},
      {"from .models import User as U, Group\n", ".models", {"U", "Group"}, false, {{"U", "User"}}},
      {"from . import _types as _t\n", ".", {"_t"}, false, {{"_t", "_types"}}},
      {"from m import (a as b, c as d)\n", "m", {"b", "d"}, false, {{"b", "a"}, {"d", "c"}}},
      {"from .app import Flask as Flask\n", ".app", {"Flask"}, false},
      {"from m import *\n", "m", {}, true},
      // A plain import's alias binds the module itself, which the import
      // keeps with the alias.
      {"import a.b as c\n", "a.b", {"c"}, false, {{"c", "a.b"}}},
      {"import json as json\n", "json", {"json"}, false},
      {"from . import x\n", ".", {"x"}, false},
      {"from m import (a, b)\n", "m", {"a", "b"}, false},
      {"from ..pkg.mod import f\n", "..pkg.mod", {"f"}, false},
      {"def f():\n    import json\n", "json", {"json"}, false, {}, true},
      {"class C:\n    from m import a\n", "m", {"a"}, false, {}, true},
      {"def f():\n    from ._impl import getchar as f\n", "._impl", {"f"}, false, {{"f", "getchar"}}, true},
      {"if TYPE_CHECKING:\n    from m import a\n", "m", {"a"}, false},
      {"try:\n    import json\nexcept ImportError:\n    json = None\n", "json", {"json"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const FileExtraction e = extract(c.source);
    ASSERT_EQ(e.imports.size(), 1u);
    const ExtractedImport& imp = e.imports[0];
    EXPECT_EQ(imp.specifier, c.specifier);
    EXPECT_EQ(imp.imported_names, c.names);
    EXPECT_EQ(imp.aliased_names, c.aliased);
    EXPECT_EQ(imp.wildcard, c.wildcard);
    EXPECT_EQ(imp.local, c.local);
    EXPECT_FALSE(imp.alias);
  }
  const FileExtraction e = extract("x = 1\nfrom m import a\n");
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{6, 2, 1}));
}

// A bare call of a name an import in the calling function's body binds
// calls what that import brings: the call carries the import's name.
TEST(PythonExtractor, CallsOfANameTheFunctionImportsCarryTheImport) {
  const FileExtraction e = extract(
      "def get_pager_file():\n    from ._impl import get_pager_file, getchar as _g\n    _g()\n"
      "    return get_pager_file()\n\ndef echo():\n    get_pager_file()\n");
  std::vector<std::string> calls;
  for (const ExternalReference& r : e.references) calls.push_back(r.caller + " " + r.target + " " + r.written_alias);
  EXPECT_EQ(calls, (std::vector<std::string>{"get_pager_file getchar _g", "get_pager_file get_pager_file get_pager_file",
                                             "echo get_pager_file "}));
}

// Calls and bases written with a from-import's alias name what the alias
// stands for, in every form of the import.
TEST(PythonExtractor, AliasesAreFollowedToTheImportedName) {
  struct Case {
    const char* source;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"from ._types import is_prepared as _is_prepared\ndef f(x):\n    return _is_prepared(x)\n",
       {"f is_prepared -"}},
      {"from pkg.util import helper as _helper\ndef f():\n    _helper()\n", {"f helper -"}},
      {"from . import _types as _t\ndef f():\n    _t.check()\n", {"f check _types.check"}},
      {"from .. import models as m\ndef f():\n    m.User.get()\n", {"f get models.User.get"}},
      // An import after the use, inside a function, still binds the name.
      {"def f():\n    _h()\nfrom .h import helper as _h\n", {"f helper -"}},
      // `import a.b as c` binds c to the module itself; an alias of two
      // names is followed to neither; other names are left as written.
      {"import pkg.util as u\ndef f():\n    u.run()\n", {"f run u.run"}},
      {"from a import x as y\nfrom b import z as y\ndef f():\n    y()\n", {"f y -"}},
      {"from a import x as y\ndef f():\n    yy()\n    self.y()\n", {"f yy -", "f y self.y"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calls(extract(c.source)), c.calls) << c.source;
  }
  const FileExtraction e = extract("from .base import Model as M\nclass User(M):\n    pass\n");
  ASSERT_EQ(e.references.size(), 1u);
  EXPECT_EQ(e.references[0].target, "Model");
  // The base keeps the alias it was written with, which resolution follows.
  EXPECT_EQ(e.references[0].written_alias, "M");
}

TEST(PythonExtractor, FunctionsMethodsAndClasses) {
  const FileExtraction e = extract(
      "def top():\n    pass\n"
      "def _hidden():\n    pass\n"
      "class A:\n"
      "    def __init__(self):\n        pass\n"
      "    def run(self):\n"
      "        def helper():\n            work()\n"
      "        helper()\n");
  struct Expected {
    const char* name;
    NodeType kind;
    std::optional<std::string> qualified, parent;
    Visibility visibility;
  };
  const Expected expected[] = {
      {"top", NodeType::Function, std::nullopt, std::nullopt, Visibility::Public},
      {"_hidden", NodeType::Function, std::nullopt, std::nullopt, Visibility::Private},
      {"A", NodeType::Class, std::nullopt, std::nullopt, Visibility::Public},
      {"__init__", NodeType::Method, "A.__init__", "A", Visibility::Private},
      {"run", NodeType::Method, "A.run", "A", Visibility::Public},
      {"helper", NodeType::Method, "A.helper", "A", Visibility::Public},
  };
  ASSERT_EQ(e.symbols.size(), std::size(expected));
  for (size_t i = 0; i < e.symbols.size(); ++i) {
    const ExtractedSymbol& s = e.symbols[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.name, expected[i].name);
    EXPECT_EQ(s.kind, expected[i].kind);
    EXPECT_EQ(s.qualified_name, expected[i].qualified);
    EXPECT_EQ(s.parent, expected[i].parent);
    EXPECT_EQ(s.visibility, expected[i].visibility);
    EXPECT_FALSE(s.signature);
    EXPECT_FALSE(s.description);
  }
  EXPECT_THAT(calls(e), ElementsAre("helper work -", "run helper -"));
  // The span is the whole definition.
  EXPECT_EQ(symbol(e, "top")->span, (SourceSpan{0, 1, 1, 19, 2, 9}));
}

TEST(PythonExtractor, DecoratedAndAsyncDefinitionsAreSymbols) {
  const FileExtraction e = extract(
      "@cache\nasync def load():\n    await fetch()\n"
      "class C:\n    @staticmethod\n    def make():\n        pass\n");
  ASSERT_NE(symbol(e, "load"), nullptr);
  EXPECT_EQ(symbol(e, "load")->kind, NodeType::Function);
  EXPECT_EQ(symbol(e, "make")->qualified_name, "C.make");
  EXPECT_THAT(calls(e), ElementsAre("load fetch -"));
}

// The names of the functions and methods, in order.
std::vector<std::string> function_names(const FileExtraction& e) {
  std::vector<std::string> out;
  for (const auto& s : e.symbols) {
    if (s.kind == NodeType::Function || s.kind == NodeType::Method) out.push_back(s.qualified_name.value_or(s.name));
  }
  return out;
}

// `@overload` stubs give no node when their implementation follows, so the
// name and its calls reach the implementation; without one only the first
// stub stands for the function.
TEST(PythonExtractor, OverloadStubsLeaveTheImplementation) {
  struct Case {
    std::string_view source;
    std::vector<std::string> functions;
  };
  // Many stubs of two names, interleaved; only the second is implemented.
  std::string many;
  for (int i = 0; i < 500; ++i) many += "@overload\ndef f(x: int) -> int: ...\n@overload\ndef g(x: int) -> int: ...\n";
  many += "def g(x):\n    return x\n";
  const Case cases[] = {
      {"from typing import overload\n@overload\ndef f(x: int) -> int: ...\n@overload\ndef f(x: str) -> str: ...\n"
       "def f(x):\n    return g(x)\n",
       {"f"}},
      {"import typing\nclass C:\n    @typing.overload\n    def m(self, x: int) -> int: ...\n"
       "    @typing.overload\n    def m(self, x: str) -> str: ...\n    @cache\n    def m(self, x):\n        pass\n",
       {"C.m"}},
      // A stub file: every definition is a stub.
      {"@overload\ndef f(x: int) -> int: ...\n@overload\ndef f(x: str) -> str: ...\n", {"f"}},
      // Only a definition of the same name, in the same block, implements.
      {"@overload\ndef f(x: int) -> int: ...\ndef g(): pass\nclass K:\n    def f(self): pass\n",
       {"f", "g", "K.f"}},
      // Other decorators and plain redefinitions are left as they are.
      {"@cache\ndef h(): pass\ndef h(): pass\n", {"h", "h"}},
      // A stub after the implementation gives no node either.
      {"@overload\ndef f(x: int) -> int: ...\ndef f(x):\n    pass\n@overload\ndef f(x: str) -> str: ...\n", {"f"}},
      {many, {"f", "g"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(function_names(extract(c.source)), c.functions) << c.source;
  }
  // A call inside the implementation is the implementation's.
  EXPECT_THAT(calls(extract(cases[0].source)), ElementsAre("f g -"));
  // Of many stubs, the node kept is the first stub, or the implementation.
  const FileExtraction e = extract(many);
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[0].span.start_line, 2u);
  EXPECT_EQ(e.symbols[1].span.start_line, 2001u);
}

TEST(PythonExtractor, BaseClassesAreExtendsReferences) {
  const FileExtraction e = extract("x = 1\nclass B(base.Model, Mixin, metaclass=Meta):\n    pass\n");
  std::vector<const ExternalReference*> extends;
  for (const auto& r : e.references) {
    if (r.kind == EdgeType::Extends) extends.push_back(&r);
  }
  ASSERT_EQ(extends.size(), 2u);
  EXPECT_EQ(extends[0]->caller, "B");
  EXPECT_EQ(extends[0]->target, "Model");
  EXPECT_EQ(extends[0]->qualified_path, "base.Model");
  EXPECT_EQ(extends[1]->target, "Mixin");
  EXPECT_FALSE(extends[1]->qualified_path);
  EXPECT_EQ(extends[1]->position, (SourcePosition{6, 2, 1}));
  EXPECT_THAT(extends[1]->metadata, IsEmpty());
}

TEST(PythonExtractor, CallsRecordCallerAndPath) {
  const FileExtraction e = extract(
      "setup()\n"
      "class Store:\n"
      "    registry.add(1)\n"
      "    def store(self):\n"
      "        self.save(load(x))\n"
      "        a.b.c()\n");
  EXPECT_THAT(calls(e), ElementsAre("<module> setup -", "<module> add registry.add",
                                    "store save self.save", "store load -", "store c a.b.c"));
  const ExternalReference& first = e.references.front();
  EXPECT_EQ(first.position, (SourcePosition{0, 1, 1}));
  EXPECT_EQ(first.kind, EdgeType::Calls);
}

// A call through the base keeps its receiver, which tells the resolution
// pass to look in the base class.
TEST(PythonExtractor, BaseCallsKeepTheirReceiver) {
  const FileExtraction e = extract(
      "class B(A):\n"
      "    def save(self):\n"
      "        super().save()\n"
      "        super(B, self).save()\n");
  EXPECT_THAT(calls(e), ElementsAre("save save super().save", "save super -", "save save super(B, self).save",
                                    "save super -"));
}

// A lambda assigned to a class attribute is named by the attribute.
TEST(PythonExtractor, ClassAttributeLambdaIsNamed) {
  const FileExtraction e = extract("class A:\n    handler = lambda self: go()\n");
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[1].name, "handler");
  EXPECT_THAT(calls(e), ElementsAre("handler go -"));
}

TEST(PythonExtractor, LambdasAreAnonymousFunctions) {
  struct Case {
    const char* source;
    std::vector<std::string> names;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // The keyword token `lambda` inside the node is not a second lambda.
      {"f = lambda: 0\nf = lambda: 1\nf = lambda: 2\n", {"f", "f#1", "f#2"}, {}},
      {"map(lambda a: g(a), xs)\n", {"<module>/<anon:map#0>"}, {"<module> map -", "<module>/<anon:map#0> g -"}},
      {"sorted(xs, key=lambda a: k(a))\n", {"<module>/<anon#0>"}, {"<module> sorted -", "<module>/<anon#0> k -"}},
      {"def load():\n    run(lambda: 1)\n    run(lambda: 2)\n",
       {"load", "load/<anon:run#0>", "load/<anon:run#1>"}, {"load run -", "load run -"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const FileExtraction e = extract(c.source);
    std::vector<std::string> names;
    for (const auto& s : e.symbols) names.push_back(s.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(calls(e), c.calls);
    for (const auto& s : e.symbols) {
      if (s.name == "load") continue;
      EXPECT_EQ(s.qualified_name, s.name);
      EXPECT_EQ(s.kind, NodeType::Function);
      EXPECT_EQ(s.visibility, Visibility::Public);
    }
  }
}

TEST(PythonExtractor, StartsFromTheGivenContext) {
  auto p = testing::parse_snippet(Grammar::Python, "def m():\n    go()\nrun()\n");
  FileExtraction e;
  extract_python(p.root(), p.source, e, std::nullopt, "Outer");
  ASSERT_EQ(e.symbols.size(), 1u);
  EXPECT_EQ(e.symbols[0].qualified_name, "Outer.m");
  // Without an enclosing name top-level calls are not references.
  EXPECT_THAT(calls(e), ElementsAre("m go -"));
}

// A variable the calling function assigns a construction of a class, or
// annotates with one, and binds to nothing else, gives the calls on it that
// class; any other binding in reach leaves them untyped.
TEST(PythonExtractor, ReceiversOfAWrittenType) {
  struct Case {
    std::string_view name;
    std::string source;
    std::string written;  // the written type of the last call, "" for none
  };
  const Case cases[] = {
      {"a construction", "def f(req):\n    r = Mock(req)\n    r.go()\n", "Mock"},
      {"an annotated parameter", "def f(r: Mock):\n    r.go()\n", "Mock"},
      {"an annotated parameter with a default", "def f(r: Mock = None):\n    r.go()\n", "Mock"},
      {"a string annotation", "def f(r: \"Mock\"):\n    r.go()\n", "Mock"},
      {"a module's class", "def f(r: mod.Mock):\n    r.go()\n", "Mock"},
      {"an annotated local", "def f():\n    r: Mock = make()\n    r.go()\n", "Mock"},
      {"None first, then the class", "def f():\n    r = None\n    if x:\n        r = Mock()\n    r.go()\n", "Mock"},
      {"read by a nested function", "def f():\n    r = Mock()\n    def g():\n        r.go()\n", "Mock"},
      {"read by a lambda", "def f():\n    r = Mock()\n    h(lambda: r.go())\n", "Mock"},
      {"a method's variable", "class C:\n    def f(self):\n        p = Prepared()\n        p.prepare()\n", "Prepared"},
      {"then something else", "def f():\n    r = Mock()\n    r = make()\n    r.go()\n", ""},
      {"two classes", "def f():\n    r = Mock()\n    r = Fake()\n    r.go()\n", ""},
      {"an untyped parameter assigned the class", "def f(r=None):\n    if r is None:\n        r = Mock()\n    r.go()\n", ""},
      {"an optional annotation", "def f(r: Optional[Mock]):\n    r.go()\n", "Mock"},
      {"a union with None", "def f(r: Mock | None = None):\n    r.go()\n", "Mock"},
      {"a union of two classes", "def f(r: Mock | Fake):\n    r.go()\n", "Mock|Fake"},
      {"a union with a subscripted type", "def f(r: Mock | list[Fake]):\n    r.go()\n", ""},
      {"a class object", "def f(r: type[Mock]):\n    r.go()\n", ""},
      {"a container", "def f(r: list[Mock]):\n    r.go()\n", ""},
      {"a loop variable", "def f(xs):\n    r = Mock()\n    for r in xs:\n        r.go()\n", ""},
      {"a with target", "def f():\n    r = Mock()\n    with open(p) as r:\n        r.go()\n", ""},
      {"a walrus", "def f():\n    r = Mock()\n    if (r := make()):\n        r.go()\n", ""},
      {"a tuple target", "def f():\n    r = Mock()\n    r, s = make()\n    r.go()\n", ""},
      {"an augmented assignment", "def f():\n    r = Mock()\n    r += 1\n    r.go()\n", ""},
      {"a global", "def f():\n    global r\n    r = Mock()\n    r.go()\n", ""},
      {"bound again in a nested function", "def f():\n    r = Mock()\n    def g(r):\n        pass\n    r.go()\n", ""},
      {"a nested function's own variable", "def f():\n    def g():\n        r = Mock()\n    r.go()\n", ""},
      {"a module variable", "r = Mock()\ndef f():\n    r.go()\n", ""},
      {"top-level code", "r = Mock()\nr.go()\n", ""},
      {"a field of the variable", "def f():\n    r = Mock()\n    r.inner.go()\n", ""},
      {"the class itself", "def f():\n    r = Mock\n    r.go()\n", ""},
      {"an attribute assigned on it", "def f():\n    r = Mock()\n    r.x = 1\n    r.go()\n", "Mock"},
      {"what a module function's annotation returns", "def make() -> Mock:\n    pass\ndef f():\n    r = make()\n    r.go()\n",
       "Mock"},
      {"what a method of the class returns",
       "class C:\n    def make(self) -> \"Mock\":\n        pass\n    def f(self):\n        r = self.make()\n        r.go()\n",
       "Mock"},
      {"what a method of a base in the file returns",
       "class B:\n    def make(self) -> Mock:\n        pass\nclass C(B):\n    def f(self):\n        r = self.make()\n"
       "        r.go()\n",
       "Mock"},
      {"what a function without a return annotation returns", "def make():\n    pass\ndef f():\n    r = make()\n    r.go()\n",
       "make"},
      {"what another object's method returns",
       "class C:\n    def make(self) -> Mock:\n        pass\n    def f(self, o):\n        r = o.make()\n        r.go()\n", ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract(c.source);
    ASSERT_FALSE(e.references.empty()) << c.name;
    EXPECT_EQ(e.references.back().written_type, c.written) << c.name;
  }
}

// A bare call of a name that the calling function, or one around it, binds
// to a parameter or a variable calls that value; a name it binds to a
// function it defines or imports, declares global, or does not bind at all
// is the project's to resolve. Python binds a name over the whole function,
// a comprehension's loop names inside it only.
TEST(PythonExtractor, BareCallsOfANameTheFunctionBinds) {
  struct Case {
    std::string_view name;
    std::string source;
    bool bound;  // of the last call of cb
  };
  const Case cases[] = {
      {"a parameter", "def f(cb):\n    cb(1)\n", true},
      {"a parameter with a default", "def f(x, cb=None):\n    cb(1)\n", true},
      {"a typed parameter", "def f(cb: Callable):\n    cb(1)\n", true},
      {"a splat parameter", "def f(*cb):\n    cb(1)\n", true},
      {"a default's own name", "def f(x=cb):\n    cb(1)\n", false},
      {"a loop variable", "def f(xs):\n    for cb in xs:\n        cb(1)\n", true},
      {"an assignment after the call", "def f():\n    cb(1)\n    cb = make()\n", true},
      {"a tuple target", "def f():\n    a, cb = make()\n    cb(1)\n", true},
      {"a with target", "def f():\n    with open(p) as cb:\n        cb(1)\n", true},
      {"a walrus", "def f():\n    if (cb := make()):\n        cb(1)\n", true},
      {"a parameter of the function around", "def f(cb):\n    def g():\n        cb(1)\n", true},
      {"a parameter of the function around, in a lambda", "def f(cb):\n    return map(lambda x: cb(x), xs)\n",
       true},
      {"a lambda's own parameter", "h = lambda cb: cb(1)\n", true},
      {"a parameter of the function around, in a class body", "def f(cb):\n    class A:\n        x = cb(1)\n",
       true},
      {"a comprehension's loop name", "def f(fs):\n    return [cb(1) for cb in fs]\n", true},
      {"a comprehension's loop name outside it", "def f(fs):\n    xs = [cb for cb in fs]\n    cb(1)\n", false},
      {"a nested function", "def f():\n    def cb():\n        pass\n    cb(1)\n", false},
      {"a lambda bound to the name", "def f():\n    cb = lambda: 1\n    cb(1)\n", false},
      {"a class", "def f():\n    class cb:\n        pass\n    cb(1)\n", false},
      {"a name imported in the function", "def f():\n    from m import cb\n    cb(1)\n", false},
      {"a global", "def f():\n    global cb\n    cb = make()\n    cb(1)\n", false},
      {"a nonlocal of a nested function",
       "def f():\n    def cb():\n        pass\n    def g():\n        nonlocal cb\n        cb(1)\n", false},
      {"a parameter of a nested function only", "def f():\n    def g(cb):\n        pass\n    cb(1)\n", false},
      {"a parameter and a nested function of the name",
       "def f(cb=None):\n    if cb is None:\n        def cb():\n            pass\n    cb(1)\n", true},
      {"a module's name", "cb = make()\ndef f():\n    cb(1)\n", false},
      {"top-level code", "cb = make()\ncb(1)\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileExtraction e = extract(c.source);
    const ExternalReference* call = testing::last_call_to(e, "cb");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->bound_locally, c.bound);
  }
  // A call through a receiver is never bound so.
  const FileExtraction e = extract("def f(cb):\n    self.cb(1)\n");
  ASSERT_NE(testing::last_call_to(e, "cb"), nullptr);
  EXPECT_FALSE(testing::last_call_to(e, "cb")->bound_locally);
}

// A function defined in the body of another is that function's local;
// one of a class or of the module is not, nor one the file sets as an
// attribute of its name.
TEST(PythonExtractor, FunctionsDefinedInFunctionsAreLocals) {
  const FileExtraction e = extract(
      "def top():\n"
      "    def inner():\n"
      "        pass\n"
      "    if x:\n"
      "        def branch():\n"
      "            pass\n"
      "    class Local:\n"
      "        def method(self):\n"
      "            def deep():\n"
      "                pass\n"
      "class C:\n"
      "    def m(self):\n"
      "        @wrap\n"
      "        def decorated():\n"
      "            pass\n"
      "def install(app):\n"
      "    def hook():\n"
      "        pass\n"
      "    app.hook = hook\n");
  EXPECT_THAT(testing::local_names(e), ElementsAre("inner", "branch", "deep", "decorated"));
}

// The fields a class types for its objects (an annotation in its body or on
// `self.x` in a method, a construction, a typed parameter, None) give the
// calls on `self.x` that class, on `self.x[k]` and on a loop over `self.x`
// the class of the container's items; so do the fields of its bases in the
// file. An assignment of anything else, anywhere in the class, leaves the
// field untyped.
TEST(PythonExtractor, FieldsOfAWrittenType) {
  struct Case {
    std::string_view name;
    std::string source;
    std::string written;  // the written type of the last call, "" for none
  };
  const Case cases[] = {
      {"annotated in the class body", "class C:\n    x: Mock\n    def f(self):\n        self.x.go()\n", "Mock"},
      {"annotated in __init__", "class C:\n    def __init__(self):\n        self.x: Mock | None = None\n"
       "    def f(self):\n        self.x.go()\n", "Mock"},
      {"constructed in __init__", "class C:\n    def __init__(self):\n        self.x = Mock()\n"
       "    def f(self):\n        self.x.go()\n", "Mock"},
      {"a typed parameter of __init__", "class C:\n    def __init__(self, x: Mock):\n        self.x = x\n"
       "    def f(self):\n        self.x.go()\n", "Mock"},
      {"None first, then the class", "class C:\n    x = None\n    def f(self):\n        self.x = Mock()\n"
       "        self.x.go()\n", "Mock"},
      {"set in a base of the file", "class B:\n    def __init__(self, s: Mock):\n        self.s = s\n"
       "class C(B):\n    def f(self):\n        self.s.go()\n", "Mock"},
      {"the class's own assignment over its base's", "class B:\n    s: Mock\nclass C(B):\n    def g(self):\n"
       "        self.s = 1\n    def f(self):\n        self.s.go()\n", ""},
      {"an item of a mapping", "class C:\n    def __init__(self):\n        self.m: dict[str, Mock] = {}\n"
       "    def put(self, k, v):\n        self.m[k] = v\n    def f(self, k):\n        self.m[k].go()\n", "Mock"},
      {"an item of a list", "class C:\n    xs: t.List[Mock]\n    def f(self):\n        self.xs[0].go()\n", "Mock"},
      {"a loop over a list", "class C:\n    xs: list[Mock]\n    def f(self):\n        for x in self.xs:\n"
       "            x.go()\n", "Mock"},
      {"a loop over a tuple of one type", "class C:\n    xs: tuple[Mock, ...]\n    def f(self):\n"
       "        for x in self.xs:\n            x.go()\n", "Mock"},
      {"a loop over a mapping's keys", "class C:\n    m: dict[str, Mock]\n    def f(self):\n"
       "        for x in self.m:\n            x.go()\n", ""},
      {"a loop variable bound again", "class C:\n    xs: list[Mock]\n    def f(self):\n        for x in self.xs:\n"
       "            x = make()\n            x.go()\n", ""},
      {"the field itself of a list", "class C:\n    xs: list[Mock]\n    def f(self):\n        self.xs.go()\n", ""},
      {"assigned something else too", "class C:\n    def __init__(self):\n        self.x = Mock()\n"
       "    def reset(self):\n        self.x = make()\n    def f(self):\n        self.x.go()\n", ""},
      {"assigned two classes", "class C:\n    def __init__(self):\n        self.x = Mock()\n"
       "    def reset(self):\n        self.x = Fake()\n    def f(self):\n        self.x.go()\n", ""},
      {"updated in place", "class C:\n    x: Mock\n    def g(self):\n        self.x += 1\n"
       "    def f(self):\n        self.x.go()\n", ""},
      {"a target of a tuple assignment", "class C:\n    x: Mock\n    def g(self):\n        self.x, y = make()\n"
       "    def f(self):\n        self.x.go()\n", ""},
      {"an untyped parameter", "class C:\n    def __init__(self, x):\n        self.x = x\n"
       "    def f(self):\n        self.x.go()\n", ""},
      {"a class attribute's value", "class C:\n    x = Mock()\n    def f(self):\n        self.x.go()\n", ""},
      {"a field of a nested class", "class C:\n    x: Mock\n    class D:\n        def f(self):\n"
       "            self.x.go()\n", ""},
      {"a field of another object", "class C:\n    x: Mock\n    def f(self, o):\n        o.x.go()\n", ""},
      {"a field of a field", "class C:\n    x: Mock\n    def f(self):\n        self.x.y.go()\n", ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract(c.source);
    ASSERT_FALSE(e.references.empty()) << c.name;
    EXPECT_EQ(e.references.back().written_type, c.written) << c.name;
  }
}

// An isinstance test narrows a variable to the class it checks in the body
// of its `if` or `elif` and on the right of its `and`, unless the body binds
// the variable again; nowhere else.
TEST(PythonExtractor, ReceiversNarrowedByIsinstance) {
  struct Case {
    std::string_view name;
    std::string source;
    std::string written;  // the written type of the last call, "" for none
  };
  const Case cases[] = {
      {"in the if's body", "def f(x):\n    if isinstance(x, Mock):\n        x.go()\n", "Mock"},
      {"a module's class", "def f(x):\n    if isinstance(x, mod.Mock):\n        x.go()\n", "Mock"},
      {"in an elif's body", "def f(x):\n    if a:\n        pass\n    elif isinstance(x, Mock):\n        x.go()\n", "Mock"},
      {"a part of an and", "def f(x):\n    if ok and isinstance(x, Mock):\n        x.go()\n", "Mock"},
      {"over a written type", "def f(x: Fake):\n    if isinstance(x, Mock):\n        x.go()\n", "Mock"},
      {"the right of an and", "def f(x):\n    return isinstance(x, Mock) and x.go()\n", "Mock"},
      {"the else branch", "def f(x):\n    if isinstance(x, Mock):\n        pass\n    else:\n        x.go()\n", ""},
      {"a negated test", "def f(x):\n    if not isinstance(x, Mock):\n        x.go()\n", ""},
      {"a test of either", "def f(x):\n    if a or isinstance(x, Mock):\n        x.go()\n", ""},
      {"a tuple of classes", "def f(x):\n    if isinstance(x, (Mock, Fake)):\n        x.go()\n", ""},
      {"another variable", "def f(x, y):\n    if isinstance(y, Mock):\n        x.go()\n", ""},
      {"bound again in the body", "def f(x):\n    if isinstance(x, Mock):\n        x = make()\n        x.go()\n", ""},
      {"inside a function of the body", "def f(x):\n    if isinstance(x, Mock):\n        def g():\n            x.go()\n",
       ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract(c.source);
    ASSERT_FALSE(e.references.empty()) << c.name;
    EXPECT_EQ(e.references.back().written_type, c.written) << c.name;
  }
}

// A builtin's name that the file imports or defines at its top level
// names the file's own: its calls stay references to resolve.
TEST(PythonExtractor, BuiltinNamesTheFileBindsAreItsOwn) {
  struct Case {
    std::string_view name;
    std::string source;
    std::vector<std::string> builtin;  // targets moved aside as builtins
  };
  const Case cases[] = {
      {"imported from a module", "from .exceptions import ConnectionError\ndef f():\n    ConnectionError(x)\n    len(x)\n",
       {"len"}},
      {"imported under an alias", "from .compat import opener as open\ndef f():\n    open(p)\n", {}},
      {"a class of the module", "class TimeoutError(Exception):\n    pass\ndef f():\n    TimeoutError()\n", {}},
      {"a decorated function of the module", "@cache\ndef format(x):\n    pass\ndef f():\n    format(1)\n", {}},
      {"a function nested in another", "def g():\n    def format(x):\n        pass\ndef f():\n    format(1)\n",
       {"format"}},
      {"a method of a class", "class C:\n    def format(self):\n        pass\ndef f():\n    format(1)\n", {"format"}},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract(c.source);
    std::vector<std::string> builtin;
    for (const auto& r : e.builtin_calls) builtin.push_back(r.target);
    EXPECT_EQ(builtin, c.builtin) << c.name;
  }
}

// The objects a module makes at its top level, with their class: a call on
// one that another module imports reaches a method of that class.
TEST(PythonExtractor, ObjectsTheModuleMakes) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::pair<std::string, std::string>> objects;
  };
  const std::vector<Case> cases = {
      {"a construction", "ctx = Ctx()\n", {{"ctx", "Ctx"}}},
      {"an annotation", "current_app: \"Flask\" = LocalProxy(_cv_app)\n", {{"current_app", "Flask"}}},
      {"a dotted annotation", "app: web.Flask = make()\n", {{"app", "Flask"}}},
      {"None first", "ctx = None\nctx = Ctx()\n", {{"ctx", "Ctx"}}},
      {"in an if and a try", "if X:\n    a = A()\ntry:\n    b = B()\nexcept E:\n    b = B()\n",
       {{"a", "A"}, {"b", "B"}}},
      {"two classes", "ctx = Ctx()\nctx = Other()\n", {}},
      {"then another value", "ctx = Ctx()\nctx = make().x\n", {}},
      {"a function of the name", "ctx = Ctx()\ndef ctx(): pass\n", {}},
      {"a class of the name", "ctx = Ctx()\nclass ctx: pass\n", {}},
      {"unpacked", "ctx, n = Ctx(), 1\n", {}},
      {"a union", "ctx: A | B = make()\n", {}},
      {"inside a function", "def f():\n    ctx = Ctx()\n", {}},
      {"inside a class", "class K:\n    ctx = Ctx()\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract(c.source).module_objects, c.objects) << c.name;
  }
}

TEST(PythonExtractor, BrokenCodeYieldsWhatItCan) {
  const FileExtraction e = extract("def (:\n    pass\nclass :\nimport\nfrom import x\ndef ok(): fine()\n");
  ASSERT_NE(symbol(e, "ok"), nullptr);
  EXPECT_THAT(calls(e), ::testing::Contains("ok fine -"));
  for (const auto& imp : e.imports) EXPECT_FALSE(imp.specifier.empty());
}

TEST(PythonExtractor, DeepNestingDoesNotOverflow) {
  constexpr int kDepth = 100000;
  std::string src;
  for (int i = 0; i < kDepth; ++i) src += "f(";
  src += "x";
  src += std::string(kDepth, ')');
  src += "\n";
  const FileExtraction e = extract(src);
  EXPECT_EQ(e.references.size() + e.builtin_calls.size(), static_cast<size_t>(kDepth));
}

// A generated condition chaining many `and`s still narrows by the
// isinstance test at its end, and a generated annotation nested far deeper
// than any hand-written type is read as no class, not followed down.
TEST(PythonExtractor, LongConditionsAndDeepAnnotationsDoNotOverflow) {
  constexpr int kParts = 100000;
  std::string chained = "def f(x):\n    if ";
  for (int i = 0; i < kParts; ++i) chained += "ok and ";
  chained += "isinstance(x, Mock):\n        x.go()\n";
  const FileExtraction narrowed = extract(chained);
  ASSERT_FALSE(narrowed.references.empty());
  EXPECT_EQ(narrowed.references.back().written_type, "Mock");

  std::string nested = "def f(x: ";
  for (int i = 0; i < kParts; ++i) nested += "Optional[";
  nested += "Mock" + std::string(kParts, ']') + "):\n    x.go()\n";
  const FileExtraction deep = extract(nested);
  ASSERT_FALSE(deep.references.empty());
  EXPECT_EQ(deep.references.back().written_type, "");
}

}  // namespace
}  // namespace ostrel
