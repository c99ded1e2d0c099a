#include "extract/ruby.h"

#include <gtest/gtest.h>

#include "extract/builtins.h"
#include "support/extraction_check.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using Case = testing::ExtractionCase;

// The extractor's own output, before the dispatcher moves builtin calls.
FileExtraction extract(std::string_view source) {
  return testing::run_extractor(Grammar::Ruby, extract_ruby_file, source);
}

void check(const Case& c) { testing::expect_extraction(Grammar::Ruby, extract_ruby_file, c); }

TEST(RubyExtractor, ClassesModulesAndMethods) {
  const Case cases[] = {
      {"class User < ApplicationRecord\n  def save\n    validate(attrs)\n  end\nend\n",
       {"class User", "method save q=User.save parent=User"},
       {},
       {"implements User->ApplicationRecord", "calls save->validate"}},
      // Methods are qualified by the innermost class, not the full nesting.
      {"module Admin\n  class User\n    def x; end\n  end\nend\n",
       {"module Admin", "class User parent=Admin", "method x q=User.x parent=User"},
       {},
       {}},
      {"class Foo\n  class << self\n    def build; end\n  end\n  def self.create; end\nend\n",
       {"class Foo", "method build q=Foo.build parent=Foo",
        "method create q=Foo.create parent=Foo"},
       {},
       {}},
      {"class Admin::User < Base; end\ndef helper; end\nprivate\ndef secret; end\n",
       {"class Admin::User", "method helper", "method secret"},
       {},
       {"implements Admin::User->Base"}},
      // An endless method's body is its one expression; parameters are not walked.
      {"class A\n  def total = sum(items)\n  def m(a = compute()); end\nend\n",
       {"class A", "method total q=A.total parent=A", "method m q=A.m parent=A"},
       {},
       {"calls total->sum"}},
      // `super` names no method of its own: a bare super is no call.
      {"class B < A\n  def save\n    super\n    super(1)\n  end\nend\n",
       {"class B", "method save q=B.save parent=B"},
       {},
       {"implements B->A", "calls save->super"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RubyExtractor, RequireImports) {
  const Case cases[] = {
      {"require 'json'\nrequire_relative 'lib/util'\nrequire_relative '../x'\n",
       {},
       {"json [json]", "./lib/util [util]", "../x [x]"},
       {}},
      {"require 'a', \"b/c\"", {}, {"a [a]", "b/c [c]"}, {}},
      // require_dependency is an import and a call.
      {"require_dependency 'models/user'\nconfig.require 'x'",
       {},
       {"models/user [user]", "x [x]"},
       {"calls <module>->require_dependency"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RubyExtractor, CallReceivers) {
  const Case cases[] = {
      {"def show\n  User.find(1)\n  @repo.save\n  items.map(&:id).compact\n  Admin::User.all\n"
       "  self.helper\n  @@count.inc\n  [1].first\nend\n",
       {"method show"},
       {},
       {"calls show->find q=User.find", "calls show->save q=@repo.save",
        "calls show->compact q=<call>.compact", "calls show->map q=items.map",
        "calls show->all q=Admin::User.all", "calls show->helper q=self.helper",
        "calls show->inc q=@@count.inc", "calls show->first q=<array>.first"}},
      // Blocks of ordinary calls are no functions: their calls keep the scope.
      {"def run\n  items.each { |i| process(i) }\nend\n",
       {"method run"},
       {},
       {"calls run->each q=items.each", "calls run->process"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RubyExtractor, LambdasAndProcBlocks) {
  const Case cases[] = {
      {"square = lambda { |x| x * x }",
       {"function square q=square"},
       {},
       {"calls <module>->lambda"}},
      {"handler = proc { a() }\nhandler = proc { b() }\n",
       {"function handler q=handler", "function handler#1 q=handler#1"},
       {},
       {"calls <module>->proc", "calls handler->a", "calls <module>->proc", "calls handler#1->b"}},
      // Binding names come from the nearest assignment, key or declaration
      // among the call's three nearest ancestors; an attribute assignment's
      // left side is a write, never a call of the attribute's name.
      {"opts = { :save => proc { go() }, load: lambda do run() end }\n"
       "self.handler = lambda { x() }\n"
       "@cb = proc { y() }\n",
       {"function save q=save", "function load q=load", "function handler q=handler",
        "function <module>/<anon#0> q=<module>/<anon#0>"},
       {},
       {"calls <module>->proc", "calls save->go", "calls <module>->lambda", "calls load->run",
        "calls <module>->lambda", "calls handler->x",
        "calls <module>->proc", "calls <module>/<anon#0>->y"}},
      // Anonymous names count per prefix: the callback of each does not
      // advance the plain "load/<anon#" count.
      {"def load\n  f = ->(x) { g(x) }\n  items.each(->(y) { h(y) })\n  proc { i() }\nend\n",
       {"method load", "function f q=f", "function load/<anon:each#0> q=load/<anon:each#0>",
        "function load/<anon#0> q=load/<anon#0>"},
       {},
       {"calls f->g", "calls load->each q=items.each", "calls load/<anon:each#0>->h",
        "calls load->proc", "calls load/<anon#0>->i"}},
  };
  for (const auto& c : cases) check(c);
}

// Through the dispatcher: $stdout.puts stays a reference; the bare puts
// moves to the builtin calls once the name set knows it.
TEST(RubyExtractor, ReceiverKeepsBuiltinAsReference) {
  const FileExtraction out =
      testing::extract_snippet(Language::Ruby, "puts 'hi'\n$stdout.puts 'hi'\n");
  const bool known = is_builtin_name(Language::Ruby, "puts");
  const std::vector<std::string> bare{"calls <module>->puts"};
  const std::vector<std::string> qualified{"calls <module>->puts q=$stdout.puts"};
  EXPECT_EQ(testing::describe_all(out.builtin_calls), known ? bare : std::vector<std::string>{});
  auto refs = known ? qualified : std::vector<std::string>{bare[0], qualified[0]};
  EXPECT_EQ(testing::describe_all(out.references), refs);
}

TEST(RubyExtractor, Positions) {
  const FileExtraction out = extract("require 'x'\nclass A < B\n  def m\n    run()\n  end\nend\n");
  ASSERT_EQ(out.imports.size(), 1u);
  EXPECT_EQ(out.imports[0].position, (SourcePosition{0, 1, 1}));
  ASSERT_EQ(out.symbols.size(), 2u);
  EXPECT_EQ(out.symbols[0].span, (SourceSpan{12, 2, 1, 51, 6, 4}));
  ASSERT_EQ(out.references.size(), 2u);
  EXPECT_EQ(out.references[0].position, (SourcePosition{20, 2, 9}));  // the superclass node
  EXPECT_EQ(out.references[1].position, (SourcePosition{36, 4, 5}));
}

TEST(RubyExtractor, DeepNestingDoesNotOverflow) {
  constexpr int kDepth = 100000;
  const std::string source =
      "def f\n  x = " + std::string(kDepth, '[') + std::string(kDepth, ']') + "\nend\n";
  const FileExtraction out = extract(source);
  ASSERT_EQ(out.symbols.size(), 1u);
  EXPECT_EQ(out.symbols[0].name, "f");
}

}  // namespace
}  // namespace ostrel
