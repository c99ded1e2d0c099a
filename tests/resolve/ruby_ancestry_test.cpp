/*
 * Writes small Ruby sources into temporary directories, indexes them with RubyAncestry::build and
 * compares the answer for each call with a short expected text. The build helper writes the
 * sources and returns the model, check sends each row to the instance or the constant lookup, and
 * describe flattens the variant answer into the text a row spells out. One test indexes a fixture
 * tree instead, and the last one reads global counters around a build to measure stored names. A
 * row's answer depends on the whole set of sources in its model, so editing one Ruby snippet can
 * change the answers for other files.
 */
#include "resolve/ruby_ancestry.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ostrel {
namespace {

using namespace ruby_ancestry;
using testing::TempDir;
using testing::write_file;

// One answer as a short text: "found a.rb in A", "ambiguous a.rb, b.rb",
// "shadowed a.rb by X", "defined_without_node", "unknown_caller" ...
std::string describe(const RubyLookup& r) {
  if (const auto* f = std::get_if<Found>(&r)) return "found " + f->file + " in " + f->ns;
  if (const auto* a = std::get_if<Ambiguous>(&r)) {
    std::string out = "ambiguous";
    // The first file is preceded by a space and later ones by a comma and a space, so two files
    // give "ambiguous a.rb, b.rb".
    for (size_t i = 0; i < a->files.size(); ++i) out += (i ? ", " : " ") + a->files[i];
    return out;
  }
  // The target is printed as the model delivers it: several files arrive already joined by a bare
  // comma, unlike the list built above.
  if (const auto* s = std::get_if<Shadowed>(&r)) return "shadowed " + s->target + " by " + s->ancestor;
  // The outcomes left over are printed as their bare word, so a row cannot check any further
  // detail of them.
  return std::string(outcome_word(r));
}

// A call made in `file` inside `scope`; with a receiver it is a constant call.
struct Call {
  const char* file;
  // Holds a method name, "" or "<module>" for code outside a method, or a path such as
  // "save/<anon#0>" for a block inside one.
  const char* scope;
  const char* receiver;  // nullptr: no receiver or self
  const char* method;
  const char* answer;
};

// Runs each row against the model. The checks are EXPECT ones, so a wrong row is reported with its
// file, scope and call, and the rows after it still run.
void check(const RubyAncestry& model, const std::vector<Call>& calls) {
  for (const auto& c : calls) {
    // A null receiver picks the lookup through the caller's own class; any other text is resolved
    // as a constant first.
    const RubyLookup r = c.receiver ? model.resolve_method(c.file, c.scope, c.receiver, c.method)
                                    : model.resolve_receiver(c.file, c.scope, c.method);
    EXPECT_EQ(describe(r), c.answer) << c.file << " " << c.scope << " " << (c.receiver ? c.receiver : "")
                                     << "." << c.method;
  }
}

// Writes each source below the directory and indexes them in the order given. The paths handed to
// the model are relative to the root, which is why the expected answers name files without the
// temporary directory. The caller keeps ownership of the directory.
RubyAncestry build(const TempDir& t, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> paths;
  for (const auto& [path, text] : files) {
    write_file(t / path, text);
    paths.push_back(path);
  }
  return RubyAncestry::build(t.path(), paths);
}

TEST(RubyAncestry, InheritedReopenedAndCyclicClassesOfTheFixture) {
  const fs::path root = fs::path(OSTREL_FIXTURES) / "resolve/ruby_app";
  // The user_ext.rb file is listed before user.rb, yet the ambiguous answer below names user.rb
  // first, so the order of files in an answer must not follow the order of this list.
  const RubyAncestry model = RubyAncestry::build(root, {"app/user_ext.rb", "app/base.rb", "app/invoice.rb",
                                                        "app/user.rb", "app/cycle.rb", "app.gemspec"});
  // Six paths go in and five are counted, because the gemspec is not indexed.
  EXPECT_EQ(model.files_indexed(), 5u);
  // A missing method has two different endings here: foreign_ancestor when the search leaves the
  // indexed classes, and chain_exhausted for the cyclic classes, where the walk has to stop by
  // itself for the instance and the constant call alike.
  check(model, {
                   {"app/invoice.rb", "total", nullptr, "save", "found app/base.rb in Base"},
                   {"app/invoice.rb", "total", nullptr, "tax", "found app/invoice.rb in Invoice"},
                   {"app/invoice.rb", "total", nullptr, "missing", "foreign_ancestor"},
                   {"app/user.rb", "greet", nullptr, "full_name", "ambiguous app/user.rb, app/user_ext.rb"},
                   {"app/cycle.rb", "run", nullptr, "missing", "chain_exhausted"},
                   {"app/cycle.rb", "run", "Beta", "missing", "chain_exhausted"},
               });
}

TEST(RubyAncestry, ModulesPrependsAndShadowingAncestors) {
  TempDir t;
  // Dup and Pre are each opened in three files with the called method defined in two of them, so
  // they differ in whether the unindexed module is included or prepended.
  const RubyAncestry model = build(
      t,
      {
          {"formatting.rb", "module Formatting\n  def format_date; end\n  def render; end\nend\n"},
          {"loud.rb", "module Loud\n  def render; end\nend\n"},
          {"page.rb",
           "class Page\n  include Formatting\n  prepend Loud\n  def show; format_date; render; end\n"
           "  def render; end\nend\n"},
          {"report.rb", "class Report\n  include Formatting, External\n  def show; format_date; end\nend\n"},
          {"dup.rb", "class Dup\n  include Missing\n  def a; x; end\nend\nclass Dup\nend\n"},
          {"dup_x.rb", "class Dup\n  def x; end\nend\n"},
          {"dup_y.rb", "class Dup\n  def x; end\nend\n"},
          {"pre.rb", "class Pre\n  prepend Missing\n  def a; y; end\nend\n"},
          {"pre_y.rb", "class Pre\n  def y; end\nend\n"},
          {"pre_z.rb", "class Pre\n  def y; end\nend\n"},
      });
  // Ruby searches prepended modules, then the class itself, then included modules. Page has three
  // render methods, and the one in Loud wins. Dup's own x is met before the included Missing, so
  // the two defining files make it ambiguous. Missing is prepended to Pre and might define y
  // itself, so it shadows both files and the answer is no longer the plain ambiguity.
  check(model, {
                   {"page.rb", "show", nullptr, "format_date", "found formatting.rb in Formatting"},
                   {"page.rb", "show", nullptr, "render", "found loud.rb in Loud"},  // prepended before own
                   {"report.rb", "show", nullptr, "format_date", "shadowed formatting.rb by External"},
                   {"dup.rb", "a", nullptr, "x", "ambiguous dup_x.rb, dup_y.rb"},
                   {"pre.rb", "a", nullptr, "y", "shadowed pre_y.rb,pre_z.rb by Missing"},
               });
  // Included module text is the shadowing ancestor only when met before the answer.
  TempDir t2;
  const RubyAncestry later =
      build(t2, {
                    {"m.rb", "module M\n  def go; end\nend\n"},
                    {"c.rb", "class C < Unindexed\n  include M\n  def run; go; stop; end\nend\n"},
                    {"d.rb", "class D\n  include M, Missing\n  def run; nothing; end\nend\n"},
                });
  // M sits between C and its superclass, so go is answered before the unindexed superclass
  // matters, while stop passes M and ends there. In D no indexed file defines the method, so there
  // is no target to call shadowed and the answer is foreign_ancestor.
  check(later, {
                   {"c.rb", "run", nullptr, "go", "found m.rb in M"},
                   {"c.rb", "run", nullptr, "stop", "foreign_ancestor"},
                   {"d.rb", "run", nullptr, "nothing", "foreign_ancestor"},
               });
}

// Methods created by attr_accessor, attr_writer, delegate and alias_method exist without a def, so
// the lookup has to report them as defined yet can offer no place in a file.
TEST(RubyAncestry, SyntheticMethodsHaveNoNode) {
  TempDir t;
  const RubyAncestry model =
      build(t, {
                   {"user.rb",
                    "class User\n  attr_accessor :name\n  attr_writer :x\n  delegate :email, to: :account\n"
                    "  alias_method 'nick', \"name\"\n  def run; end\nend\n"},
               });
  // attr_accessor gives both name and name=, but attr_writer gives only x=, so reading x stays
  // unresolved. In the delegate line email is a method while account is just the value of the to:
  // option. User writes no superclass, and a miss still ends as foreign_ancestor, since every Ruby
  // class inherits from classes outside these sources.
  check(model, {
                   {"user.rb", "run", nullptr, "name", "defined_without_node"},
                   {"user.rb", "run", nullptr, "name=", "defined_without_node"},
                   {"user.rb", "run", nullptr, "x=", "defined_without_node"},
                   {"user.rb", "run", nullptr, "x", "foreign_ancestor"},
                   {"user.rb", "run", nullptr, "email", "defined_without_node"},
                   {"user.rb", "run", nullptr, "account", "foreign_ancestor"},
                   {"user.rb", "run", nullptr, "nick", "defined_without_node"},
                   {"user.rb", "run", "User", "name", "foreign_ancestor"},  // not on the class object
               });
}

// Calls on a constant search the class object: def self. methods, methods in class << self, and
// modules added with extend, followed by the same side of the superclass.
TEST(RubyAncestry, ConstantReceiversAndTheSingletonSide) {
  TempDir t;
  const RubyAncestry model =
      build(t, {
                   {"finders.rb", "module Finders\n  def find; end\nend\n"},
                   {"user.rb",
                    "class User\n  extend Finders\n  def initialize; end\n  def self.create; end\n"
                    "  class << self\n    def where; end\n  end\nend\n"},
                   {"repo.rb", "class Repo\n  extend Finders\n  extend Missing\nend\n"},
                   {"admin.rb", "class Admin < User\nend\n"},
                   {"tax.rb",
                    "class Tax\n  def self.rate; end\nend\nmodule Billing\n  class Tax\n    def self.rate; "
                    "end\n  end\n"
                    "  class Invoice\n    def total; Tax.rate; ::Tax.rate; end\n  end\nend\n"},
                   {"main.rb", "def helper; end\nUser.create\nhelper\n"},
                   {"point.rb", "class Point < Struct.new(:x, :y)\n  def norm; x; end\nend\n"},
               });
  // The file other.rb is not among the sources, so its constants are looked up from the top level.
  // A call to new leads to initialize, which Admin inherits from User. Repo extends Missing after
  // Finders, and Ruby searches the later module first, so Missing shadows find. A bare helper call
  // outside any class has no class to start from and gives unknown_caller, although main.rb
  // defines helper. Point's superclass is a call rather than a constant, so x cannot be settled.
  check(model, {
                   {"other.rb", "run", "User", "new", "found user.rb in User"},
                   {"other.rb", "run", "User", "create", "found user.rb in User"},
                   {"other.rb", "run", "User", "where", "found user.rb in User"},
                   {"other.rb", "run", "User", "find", "found finders.rb in Finders"},
                   {"other.rb", "run", "Admin", "create", "found user.rb in User"},
                   {"other.rb", "run", "Admin", "new", "found user.rb in User"},
                   {"other.rb", "run", "Admin", "nothing", "foreign_ancestor"},
                   {"other.rb", "run", "Repo", "find", "shadowed finders.rb by Missing"},
                   {"other.rb", "run", "Ghost", "find", "unknown_constant"},
                   {"tax.rb", "total", "Tax", "rate", "found tax.rb in Billing::Tax"},
                   {"tax.rb", "total", "Billing::Tax", "rate", "found tax.rb in Billing::Tax"},
                   {"main.rb", "", "User", "create", "found user.rb in User"},  // top level: top-level constants
                   {"main.rb", "", nullptr, "helper", "unknown_caller"},
                   {"main.rb", "<module>", nullptr, "helper", "unknown_caller"},
                   {"point.rb", "norm", nullptr, "x", "foreign_ancestor"},
               });
  // Inside Billing::Invoice, `Tax` is Billing::Tax; `::Tax` the top-level one.
  TempDir t2;
  // The two Tax classes now live in different files, so the file in the answer also shows which
  // one was chosen.
  const RubyAncestry nested =
      build(t2, {
                    {"billing.rb",
                     "module Billing\n  class Tax\n    def self.rate; end\n  end\n"
                     "  class Invoice\n    def total; end\n  end\nend\n"},
                    {"tax.rb", "class Tax\n  def self.rate; end\n  def self.only_top; end\nend\n"},
                });
  // Once Tax has resolved to Billing::Tax the choice is final: only_top exists on the top-level
  // Tax, but the search does not go back to try it.
  check(nested, {
                    {"billing.rb", "total", "Tax", "rate", "found billing.rb in Billing::Tax"},
                    {"billing.rb", "total", "::Tax", "rate", "found tax.rb in Tax"},
                    {"billing.rb", "total", "Tax", "only_top", "foreign_ancestor"},
                });
}

// `class Shop::Cart` and `class Cart` inside `module Shop` open one
// namespace; a path's prefix that no file opens (Store of Store::Shelf)
// leads to the namespaces named in it but is no namespace itself; a method
// defined on both sides of one class lists the class once for its name.
TEST(RubyAncestry, CompactPathsAndNestingOpenOneNamespace) {
  TempDir t;
  const RubyAncestry model =
      build(t, {
                   {"cart.rb", "class Shop::Cart\n  def total; price; end\nend\n"},
                   {"cart_ext.rb", "module Shop\n  class Cart\n    def price; total; end\n  end\nend\n"},
                   {"shelf.rb", "class Store::Shelf\n  def a; b; Shelf.make; Store.x; end\n  def b; end\n"
                                "  def self.make; end\nend\n"},
                   {"twin.rb", "class Twin\n  def go; run; end\n  def self.go; end\n  def run; end\nend\n"},
               });
  // The two Cart rows run in opposite directions, so each spelling of the class has to see the
  // methods of the other. Shelf is found from inside itself by its short name and by its full
  // path, while the bare prefix Store gives unknown_constant.
  check(model, {
                   {"cart.rb", "total", nullptr, "price", "found cart_ext.rb in Shop::Cart"},
                   {"cart_ext.rb", "price", nullptr, "total", "found cart.rb in Shop::Cart"},
                   {"shelf.rb", "a", nullptr, "b", "found shelf.rb in Store::Shelf"},
                   {"shelf.rb", "a", "Shelf", "make", "found shelf.rb in Store::Shelf"},
                   {"shelf.rb", "a", "Store::Shelf", "make", "found shelf.rb in Store::Shelf"},
                   {"shelf.rb", "a", "Store", "x", "unknown_constant"},
                   {"twin.rb", "go", nullptr, "run", "found twin.rb in Twin"},
               });
  // The sources contain eight defs, so the expected four shows that this figure follows the
  // namespaces opened by files and not the methods in them.
  EXPECT_EQ(model.method_count(), 4u);  // Shop, Shop::Cart, Store::Shelf, Twin
  EXPECT_EQ(model.find_namespace("Store"), nullptr);
  EXPECT_NE(model.find_namespace("Store::Shelf"), nullptr);
  EXPECT_NE(model.find_namespace("Shop::Cart"), nullptr);
}

// The caller's class is found from the file and the scope, so a scope that fits no class, or more
// than one, must give no answer.
TEST(RubyAncestry, CallerScopes) {
  TempDir t;
  const RubyAncestry model = build(
      t,
      {
          {"two.rb",
           "class A\n  def run; helper; end\n  def helper; end\nend\n"
           "class B\n  def run; helper; end\nend\n"},
          {"anon.rb", "class C\n  def save\n    cb = lambda { persist }\n  end\n  def persist; end\nend\n"},
      });
  // Both A and B define run in two.rb, so that scope cannot be tied to one class, even though only
  // A has a helper. The scope helper occurs once and leads to A. A lambda inside save belongs to
  // the class of save, and a scope without a def is unknown.
  check(model, {
                   {"two.rb", "run", nullptr, "helper", "unknown_caller"},
                   {"two.rb", "helper", nullptr, "helper", "found two.rb in A"},
                   {"anon.rb", "save/<anon#0>", nullptr, "persist", "found anon.rb in C"},
                   {"anon.rb", "missing", nullptr, "persist", "unknown_caller"},
               });
}

// The walk up the superclasses has a fixed limit, and this pins both sides of it: 32 steps are
// followed and the 33rd is not.
TEST(RubyAncestry, AncestryDeeperThan32IsForeign) {
  TempDir t;
  std::string src;
  // Writes C0 < C1 up to C39 < C40, so the chain goes on well past the limit and its end plays no
  // part in the result.
  for (int i = 0; i < 40; ++i)
    src += "class C" + std::to_string(i) + " < C" + std::to_string(i + 1) + "\nend\n";
  // Reopens three classes without repeating their superclass, which must leave the links written
  // above intact. From C0, at32 is 32 steps away and at33 is 33, so the second is foreign although
  // C33 is indexed.
  src += "class C32\n  def at32; end\nend\nclass C33\n  def at33; end\nend\nclass C0\n  def run; end\nend\n";
  const RubyAncestry model = build(t, {{"chain.rb", src}});
  check(model, {
                   {"chain.rb", "run", nullptr, "at32", "found chain.rb in C32"},
                   {"chain.rb", "run", nullptr, "at33", "foreign_ancestor"},
               });
}

TEST(RubyAncestry, OnlyReadableRbFilesInsideTheRootAreRead) {
  TempDir t, outside;
  write_file(outside / "evil.rb", "class Evil\n  def x; end\nend\n");
  // The link has a .rb name and lies inside the root, but its target lies outside, so a check of
  // the path text alone would let it in.
  fs::create_symlink(outside / "evil.rb", t / "link.rb");
  // Builds a valid array literal nested 5000 levels deep inside a method; the file must still be
  // indexed despite that depth.
  std::string deep = "class Deep\n  def run\n    ";
  for (int i = 0; i < 5000; ++i) deep += "[";
  for (int i = 0; i < 5000; ++i) deep += "]";
  deep += "\n  end\nend\n";
  write_file(t / "x.RB", "class Upper\nend\n");
  write_file(t / "tasks.rake", "class Rake\nend\n");
  write_file(t / "app.gemspec", "class Spec\nend\n");
  // The byte 0xff never occurs in UTF-8, so this file is left out even though its class is well
  // formed and the byte stands in a comment.
  write_file(t / "bad.rb", "class Bad\nend\n# \xff\n");
  write_file(t / "deep.rb", deep);
  // The name gone.rb was never written: a listed path that does not exist is passed over and does
  // not make the build fail.
  const RubyAncestry model = RubyAncestry::build(
      t.path(), {"x.RB", "tasks.rake", "app.gemspec", "bad.rb", "deep.rb", "link.rb", "gone.rb"});
  // Of the seven paths only deep.rb counts. The upper-case extension, the .rake and .gemspec
  // files, the invalid byte, the link and the absent file each rule one out.
  EXPECT_EQ(model.files_indexed(), 1u);
  EXPECT_EQ(model.method_count(), 1u);
  EXPECT_NE(model.find_namespace("Deep"), nullptr);
  EXPECT_TRUE(RubyAncestry::build(t.path(), {}).empty());
}

// Classes nested in one another, each with a superclass written inside it
// and a method, as generated code may nest them: each class's nesting holds
// the one around it instead of a copy of all the names around it, and each
// class its own name instead of its full path, so the names the model
// stores grow with the depth, in number and in bytes (the copies grew with
// its square, and a 48 KB file took 1.7 GB; the full paths, 234 MB for
// 12,500 levels), and a constant written at the deepest level is still
// looked up through every level around it.
TEST(RubyAncestry, NestedClassesStoreTheirNestingsInProportionToTheDepth) {
  struct Stored {
    uint64_t names, bytes;
  };
  // Builds a model with the given number of nested classes, checks lookups at the innermost one
  // and returns what the build added to the counters.
  const auto stored_for = [](int depth) {
    std::string nested;
    for (int i = 0; i < depth; ++i) nested += "class K < B\ndef m\nm\nend\n";
    for (int i = 0; i < depth; ++i) nested += "end\n";
    TempDir t;
    // The counters are global and may already hold counts from earlier models, so only the
    // difference across this build is used. The second reading is taken while the model is still
    // alive.
    const uint64_t names_before = detail::ruby_nesting_names;
    const uint64_t bytes_before = detail::ruby_namespace_name_bytes();
    const RubyAncestry model = build(t, {{"b.rb", "class B\n  def initialize; end\nend\n"}, {"k.rb", nested}});
    const Stored stored{detail::ruby_nesting_names - names_before, detail::ruby_namespace_name_bytes() - bytes_before};
    // Every level has the same name, so the path is K repeated depth times; a depth of 3 gives
    // "K::K::K".
    std::string innermost = "K";
    for (int i = 1; i < depth; ++i) innermost += "::K";
    // The innermost K has no initialize, so new goes to its superclass B, which exists only at the
    // top level. The text from c_str() on the temporary string stays valid because the temporary
    // lives until the whole check call has finished.
    check(model, {{"k.rb", "<module>", innermost.c_str(), "new", "found b.rb in B"},
                  {"k.rb", "<module>", ("::" + innermost).c_str(), "new", "found b.rb in B"}});
    EXPECT_NE(model.find_namespace(innermost), nullptr);
    // One level too many must find nothing, which shows that the lookup counts the levels although
    // all the names are equal.
    EXPECT_EQ(model.find_namespace(innermost + "::K"), nullptr);
    return stored;
  };
  const Stored control = stored_for(500);
  const Stored doubled = stored_for(1000);
  // Guards the comparison below: if the counter never moved, zero against zero would pass and
  // prove nothing.
  EXPECT_GT(control.names, 0u);
  // Doubling the depth should about double the names, while copying the surrounding names would
  // make them about four times as many. The limit of 2.5 lies between: 1000 names at 500 levels
  // allow 2500 at 1000, so 2000 passes and 4000 fails.
  EXPECT_LE(doubled.names, control.names * 5 / 2) << control.names << " names at 500, " << doubled.names << " at 1000";
  // Each of the 500 classes has to store at least its one-byte name K, so a smaller figure would
  // mean the byte counter misses some.
  EXPECT_GE(control.bytes, 500u);
  EXPECT_LE(doubled.bytes, control.bytes * 5 / 2) << control.bytes << " bytes at 500, " << doubled.bytes << " at 1000";
}

}  // namespace
}  // namespace ostrel
