// Rust import resolution over a generated Cargo workspace of a few hundred
// files: several library crates and a binary, nested modules in both file
// styles (x.rs beside x/, and x/mod.rs), crate-root re-exports, a glob
// re-export, preludes, inline modules, item-level macros, integration tests,
// and use paths of every common shape (crate::, super::, self::, other
// crates, groups, globs, enum variants, module imports, std and external).
//
// The generator knows which file defines what each use path names, so the
// program first prints how many use paths into the workspace resolve to the
// right file (as the import pass would store them: candidates kept when
// indexed, the importing file itself dropped, the first one the edge's
// target), by shape of path; then it times resolution of the whole workspace.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "extract/rust.h"
#include "extract/syntax.h"
#include "resolve/paths.h"
#include "resolve/rust.h"

namespace {

namespace fs = std::filesystem;
using ostrel::RustResolver;

// ---- Generator ---------------------------------------------------------------------------

class Rng {
 public:
  // The sequence of draws is the whole source of variety, so adding, removing or reordering one
  // draw anywhere changes everything generated after it, and figures from before and after such a
  // change describe different workspaces.
  explicit Rng(uint32_t seed) : gen_(seed) {}
  // mt19937's raw output is fixed by the standard, so the workspace is the same everywhere.
  size_t below(size_t n) { return n == 0 ? 0 : gen_() % n; }
  // True for remainders below percent: chance(35) accepts 0 to 34 of 0 to 99. It uses up one draw
  // whatever the outcome.
  bool chance(unsigned percent) { return gen_() % 100 < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // The vector must not be empty: below(0) returns 0, and v[0] would then be out of range. The
    // result is a reference into the vector, valid as long as the vector is not changed.
    return v[below(v.size())];
  }

 private:
  std::mt19937 gen_;
};

// Each name serves as a Rust module name, a file name and, through camel(), the start of type
// names, so it must be a lowercase identifier and not a Rust keyword. "inner" and "prelude" must
// stay out, since the generator writes modules of those names itself.
const std::vector<std::string> kModuleNames = {
    "config", "error",   "net",     "tcp",     "udp",      "http",     "client",  "server",   "codec",  "frame",
    "buffer", "pool",    "cache",   "store",   "index",    "query",    "plan",    "exec",     "auth",   "token",
    "session", "user",   "metrics", "trace",   "log",      "time",     "io",      "files",    "task",   "queue",
    "worker", "schema",  "model",   "types",   "handler",  "router",   "retry",   "backoff",  "shard",  "replica",
    "raft",   "wal",     "snapshot", "compaction", "encoding", "parser", "lexer",  "ast",      "eval",   "registry",
    "limits", "policy",  "audit",   "events",  "stream",   "batch",    "signal",  "health",   "admin",  "digest"};
// "Kind", "Detail" and "Id" are kept out of this list because the generator appends them itself,
// for the enum, the item of the inline module and the macro argument.
const std::vector<std::string> kTypeSuffixes = {"Config", "Error",  "Handle", "Builder", "State",
                                                "Client", "Options", "Stats", "Entry",   "Guard"};
// These must start in lowercase: module_text() tells functions from structs by the case of an
// item's first letter.
const std::vector<std::string> kFnPrefixes = {"open", "close", "read", "write", "parse", "check", "spawn", "flush"};

// "tcp" becomes "Tcp" and "rate_limit" would become "RateLimit". The arithmetic assumes that the
// first letter, and each one after an underscore, is in a to z.
std::string camel(const std::string& snake) {
  std::string out;
  bool up = true;
  for (char c : snake) {
    if (c == '_') {
      up = true;
    } else {
      out.push_back(up ? static_cast<char>(c - 'a' + 'A') : c);
      up = false;
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// A node of a crate's module tree. Parent and children are indices into Crate::modules and not
// pointers, because that vector grows while the tree is being built.
struct Module {
  std::string name;
  // Empty for the crate root, {"net", "tcp"} for a module two levels down. Joined with "::", it is
  // the middle part of the use paths that name the module's items.
  std::vector<std::string> path;  // segments from the crate root
  // dir is where the files of child modules go, whichever style the module's own file has: net.rs
  // and net/mod.rs both have a dir ending in /net.
  std::string file, dir;          // repository-relative
  int parent = -1;
  std::vector<int> children;
  std::vector<std::string> items;  // declared item names
  std::string enum_name;           // a declared enum and one of its variants
  std::string variant;
  std::string inner_item;  // an item inside `pub mod inner { ... }`, or empty
  bool item_macro = false;
  // The extractor must give back the path of each declaration exactly as the expectation was
  // keyed, or the path is not counted.
  std::vector<std::string> uses;  // use declarations, as written
  // Keeps one file from binding a name twice, which Rust rejects. It holds the module's own items,
  // its child modules and the names imported so far; glob imports add nothing to it.
  std::set<std::string> bound;    // names the file binds or declares
};

struct Crate {
  // package is the name in the manifest and name is the one use paths start with: "ws-core" is
  // written ws_core in code, and "ws-proto" is written proto because of its [lib] name.
  std::string package, name, dir;
  std::string lib_name;  // a [lib] name, or empty
  bool binary = false;
  std::vector<Module> modules;  // modules[0] is the crate root
  std::vector<size_t> deps;     // earlier library crates it uses
  std::vector<std::pair<std::string, int>> reexports;  // item name, defining module
  int glob_module = -1;         // re-exported at the root with `pub use m::*;`
  int prelude = 0;              // 0 none, 1 src/prelude.rs, 2 inline in the root file
  std::vector<std::pair<std::string, int>> prelude_items;
};

// One counted use path: where it stands, the specifier the extractor gives
// it, the file that defines what it names, and its shape.
struct Expectation {
  // Repository-relative, in the same form as the entries of Workspace::files, because Tally
  // compares the two as plain strings.
  std::string expected;
  std::string shape;
  std::string via;  // the file that re-exports it on the way, if any
};
using ExpectationKey = std::pair<std::string, std::string>;  // file, specifier

// Plans the whole workspace in memory, then writes it. Along with each use declaration it records
// the file that defines the named item, so the expected answers come from the plan and do not
// depend on the resolver under test. expectations() is complete only after generate() returns,
// since writing the integration tests adds more.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  void generate(const fs::path& root) {
    const std::vector<std::pair<std::string, std::string>> libs = {
        {"ws-util", ""},      {"ws-core", ""},    {"ws-proto", "proto"}, {"ws-net", ""},     {"ws-storage", ""},
        {"ws-auth", ""},      {"ws-query", ""},   {"ws-metrics", ""},    {"ws-api", ""}};
    // The order matters: a crate may depend only on crates added before it, so the dependency
    // graph has no cycles. The binary comes last so that no library can pick it as a dependency.
    for (const auto& [package, lib] : libs) add_crate(package, lib, false);
    add_crate("ws-cli", "", true);
    // Re-exports, globs and preludes are settled for the crates before any use is drawn, because
    // add_one_use() reads those of the dependency it picks.
    for (size_t i = 0; i < crates_.size(); ++i) plan_root(i);
    for (size_t i = 0; i < crates_.size(); ++i) {
      // Starts at 1 because the root has no parent and an empty path, and the uses drawn here rely
      // on both.
      for (size_t m = 1; m < crates_[i].modules.size(); ++m) add_uses(i, static_cast<int>(m));
    }
    write(root);
  }

  const std::map<ExpectationKey, Expectation>& expectations() const { return expectations_; }
  size_t crate_count() const { return crates_.size(); }

 private:
  void add_crate(const std::string& package, const std::string& lib, bool binary) {
    Crate c;
    c.package = package;
    c.name = lib.empty() ? package : lib;
    c.lib_name = lib;
    // Cargo makes the same change when it derives a crate's name from its package name, as a
    // hyphen is not allowed in a Rust identifier.
    std::replace(c.name.begin(), c.name.end(), '-', '_');
    // Cuts off the "ws-" prefix, so "ws-util" lives in crates/util. A package name without that
    // prefix would lose its first three letters.
    c.dir = "crates/" + package.substr(3);
    c.binary = binary;
    Module root;
    root.file = c.dir + (binary ? "/src/main.rs" : "/src/lib.rs");
    root.dir = c.dir + "/src";
    c.modules.push_back(root);
    const size_t index = crates_.size();
    for (size_t d = 0; d < index; ++d) {
      if (rng_.chance(binary ? 70 : 35)) c.deps.push_back(d);
    }
    // Gives at least one dependency to each crate but the first. The first has none, a case
    // add_one_use() has to handle.
    if (c.deps.empty() && index > 0) c.deps.push_back(rng_.below(index));
    crates_.push_back(std::move(c));
    // The crate is stored first and then filled in place. The reference stays valid through the
    // recursion because add_children() grows the crate's module list, not crates_.
    add_children(crates_.back(), 0, 0);
  }

  void add_children(Crate& c, int parent, int depth) {
    // The number of tries, 5 to 8 at the top and 2 to 5 below; repeated names are skipped, so
    // fewer modules may result. The first try cannot be a repeat, so at least one child is made,
    // and the later picks among non-root modules count on that.
    const size_t count = depth == 0 ? 5 + rng_.below(4) : 2 + rng_.below(4);
    std::set<std::string> taken;
    for (size_t i = 0; i < count; ++i) {
      std::string name = rng_.pick(kModuleNames);
      if (!taken.insert(name).second) continue;
      Module m;
      m.name = name;
      m.parent = parent;
      m.path = c.modules[static_cast<size_t>(parent)].path;
      m.path.push_back(name);
      // A reference into c.modules: it may be used only up to the push_back below, which can move
      // the elements.
      const std::string& pdir = c.modules[static_cast<size_t>(parent)].dir;
      m.dir = pdir + "/" + name;
      // At depth 2 the test fails before a number is drawn, so modules are at most three levels
      // deep, as in crate::a::b::c.
      const bool nested = depth < 2 && rng_.chance(depth == 0 ? 50 : 30);
      // The mod.rs form is kept for modules with children, about a third of them. With parent
      // directory src and name net, the file is src/net/mod.rs or src/net.rs, and children go to
      // src/net in either case.
      m.file = nested && rng_.chance(35) ? m.dir + "/mod.rs" : pdir + "/" + name + ".rs";
      const std::string type = camel(name);
      // The set drops repeated suffixes, so the 2 to 4 draws give between 1 and 4 struct names, in
      // sorted order.
      std::set<std::string> suffixes;
      for (size_t k = 0, n = 2 + rng_.below(3); k < n; ++k) suffixes.insert(rng_.pick(kTypeSuffixes));
      for (const auto& s : suffixes) m.items.push_back(type + s);
      m.items.push_back(rng_.pick(kFnPrefixes) + "_" + name);
      m.enum_name = type + "Kind";
      m.variant = "Primary";
      m.items.push_back(m.enum_name);
      // Left out of items on purpose: it lies one module deeper, so a path picked from items would
      // name it without its inner:: segment.
      if (rng_.chance(15)) m.inner_item = type + "Detail";
      m.item_macro = rng_.chance(10);
      for (const auto& item : m.items) m.bound.insert(item);
      // Taken before the push, when the size equals the index the module is about to get. After
      // the move m is spent, so the steps below use the index and the separate copy of the name.
      const int index = static_cast<int>(c.modules.size());
      c.modules.push_back(std::move(m));
      c.modules[static_cast<size_t>(parent)].children.push_back(index);
      c.modules[static_cast<size_t>(parent)].bound.insert(name);
      if (nested) add_children(c, index, depth + 1);
    }
  }

  // Re-exports and preludes of a library root.
  void plan_root(size_t ci) {
    Crate& c = crates_[ci];
    if (c.binary) return;
    std::set<std::string> names;
    for (size_t k = 0, n = 3 + rng_.below(5); k < n; ++k) {
      // Picks from index 1 up, since the root declares no items of its own to re-export.
      const int m = 1 + static_cast<int>(rng_.below(c.modules.size() - 1));
      const std::string& item = rng_.pick(c.modules[static_cast<size_t>(m)].items);
      // Modules under different parents can share a name and so declare items of the same name;
      // re-exporting two of them at the root would clash. The prelude below uses the same set, so
      // an item is offered at the root or in the prelude, not in both.
      if (names.insert(item).second) c.reexports.emplace_back(item, m);
    }
    // `pub use error::*;` for a top-level leaf module, in some crates.
    for (int top : c.modules[0].children) {
      const Module& m = c.modules[static_cast<size_t>(top)];
      // The first leaf that passes the draw is kept. Once one is chosen the first condition fails,
      // and no further numbers are drawn for the rest.
      if (c.glob_module < 0 && m.children.empty() && rng_.chance(40)) c.glob_module = top;
    }
    c.prelude = static_cast<int>(rng_.below(3));
    if (c.prelude != 0) {
      // At most four items. All four draws can hit names already taken, so a crate may have a
      // prelude with no items in it, and add_one_use() tests for that.
      for (size_t k = 0; k < 4; ++k) {
        const int m = 1 + static_cast<int>(rng_.below(c.modules.size() - 1));
        const std::string& item = rng_.pick(c.modules[static_cast<size_t>(m)].items);
        if (names.insert(item).second) c.prelude_items.emplace_back(item, m);
      }
    }
  }

  void expect(const std::string& file, const std::string& specifier, const std::string& expected,
              const std::string& shape, const std::string& via = {}) {
    // The first expectation for a file and specifier stays and a later one is ignored. `use
    // crate::net;` and `use crate::net::*;` share the key crate::net; they expect the same file,
    // and the path is counted under the shape that was drawn first.
    expectations_.emplace(ExpectationKey{file, specifier}, Expectation{expected, shape, via});
  }

  // A use of `name` (bound in the file) with path `spec`, unless the file binds that name already.
  bool add_use(Module& m, const std::string& name, const std::string& spec, const std::string& expected,
               const std::string& shape, const std::string& via = {}) {
    // The insertion is both test and reservation. When the name is taken, neither the use line nor
    // the expectation is added, so the two stay in step.
    if (!m.bound.insert(name).second) return false;
    m.uses.push_back("use " + spec + ";");
    expect(m.file, spec, expected, shape, via);
    return true;
  }

  // Skips the root, whose empty path would turn "crate::" + path + "::" into a malformed
  // specifier.
  int random_module(const Crate& c) { return 1 + static_cast<int>(rng_.below(c.modules.size() - 1)); }

  void add_uses(size_t ci, int mi) {
    Crate& c = crates_[ci];
    Module& m = c.modules[static_cast<size_t>(mi)];
    // The std and serde lines get no expectation, so report_figure() leaves them out of the score.
    // They are there as paths that name no file of the workspace.
    if (rng_.chance(50)) m.uses.push_back("use std::collections::HashMap;");
    if (rng_.chance(30)) m.uses.push_back("use std::sync::{Arc, Mutex};");
    if (rng_.chance(30)) m.uses.push_back("use serde::{Deserialize, Serialize};");
    for (size_t k = 0, n = 2 + rng_.below(5); k < n; ++k) add_one_use(ci, mi);
  }

  // Draws one use declaration, or none: a branch that finds its pick unsuitable returns without a
  // second try, so a module may end up with fewer uses than add_uses() asked for.
  void add_one_use(size_t ci, int mi) {
    Crate& c = crates_[ci];
    Module& m = c.modules[static_cast<size_t>(mi)];
    // The limits below are cumulative, so the first shape gets 28 of 100 and the second 22. A
    // branch whose extra condition fails passes the roll on: with no dependency, a roll of 30
    // falls through to super::sibling::Item.
    const size_t roll = rng_.below(100);
    // Points into crates_, which no longer grows at this stage. The draw is made even if the
    // chosen shape does not need a dependency.
    const Crate* dep = c.deps.empty() ? nullptr : &crates_[rng_.pick(c.deps)];
    if (roll < 28) {  // crate::path::Item
      const Module& t = c.modules[static_cast<size_t>(random_module(c))];
      // A module that imports from itself has no edge to check: targets() drops the importing
      // file, so the right answer could not appear.
      if (t.file == m.file) return;
      const std::string& item = rng_.pick(t.items);
      add_use(m, item, "crate::" + join(t.path, "::") + "::" + item, t.file, "crate::module::Item");
    } else if (roll < 50 && dep) {  // other_crate::path::Item
      const Module& t = dep->modules[static_cast<size_t>(1 + rng_.below(dep->modules.size() - 1))];
      const std::string& item = rng_.pick(t.items);
      add_use(m, item, dep->name + "::" + join(t.path, "::") + "::" + item, t.file, "other_crate::module::Item");
    } else if (roll < 60 && dep && !dep->reexports.empty()) {  // other_crate::Item, re-exported at its root
      const auto& [item, t] = rng_.pick(dep->reexports);
      // The defining module's file is the expected answer and the crate root goes in as via, so
      // that a resolver that stops at the `pub use` is tallied apart from one that is wrong.
      add_use(m, item, dep->name + "::" + item, dep->modules[static_cast<size_t>(t)].file,
              "other_crate::Item (root re-export)", dep->modules[0].file);
    } else if (roll < 64 && dep && dep->glob_module >= 0) {  // other_crate::Item through `pub use m::*`
      const Module& t = dep->modules[static_cast<size_t>(dep->glob_module)];
      const std::string& item = rng_.pick(t.items);
      // An explicit re-export of the same name shadows the glob.
      const auto& named = dep->reexports;
      // Such a path could lead to another module's item of that name, so the try is given up and
      // no expectation is recorded.
      if (std::any_of(named.begin(), named.end(), [&](const auto& r) { return r.first == item; })) return;
      add_use(m, item, dep->name + "::" + item, t.file, "other_crate::Item (root glob re-export)",
              dep->modules[0].file);
    } else if (roll < 68 && dep && dep->prelude != 0) {  // other_crate::prelude::*
      const std::string spec = dep->name + "::prelude";
      m.uses.push_back("use " + spec + "::*;");
      // Keyed without the trailing "::*", the form in which the extractor is expected to report a
      // glob. A prelude in its own file is expected there, an inline one in the root file that
      // contains it.
      expect(m.file, spec, dep->prelude == 1 ? dep->dir + "/src/prelude.rs" : dep->modules[0].file,
             "other_crate::prelude::*");
    } else if (roll < 71 && dep && !dep->prelude_items.empty()) {  // other_crate::prelude::Item
      const auto& [item, t] = rng_.pick(dep->prelude_items);
      add_use(m, item, dep->name + "::prelude::" + item, dep->modules[static_cast<size_t>(t)].file,
              "other_crate::prelude::Item", dep->prelude == 1 ? dep->dir + "/src/prelude.rs" : dep->modules[0].file);
    } else if (roll < 80) {  // super::sibling::Item
      const Module& parent = c.modules[static_cast<size_t>(m.parent)];
      // The parent's children include this module itself, and the file check below discards that
      // pick.
      const int s = rng_.pick(parent.children);
      const Module& t = c.modules[static_cast<size_t>(s)];
      if (t.file == m.file) return;
      const std::string& item = rng_.pick(t.items);
      add_use(m, item, "super::" + t.name + "::" + item, t.file, "super::sibling::Item");
    } else if (roll < 84 && !m.children.empty()) {  // self::child::Item
      const Module& t = c.modules[static_cast<size_t>(rng_.pick(m.children))];
      const std::string& item = rng_.pick(t.items);
      add_use(m, item, "self::" + t.name + "::" + item, t.file, "self::child::Item");
    } else if (roll < 89) {  // crate::path (a module)
      const Module& t = c.modules[static_cast<size_t>(random_module(c))];
      if (t.file == m.file) return;
      // Binds the module's own name. A child module of the same name is already in bound, so the
      // import cannot clash with its `pub mod` line.
      add_use(m, t.name, "crate::" + join(t.path, "::"), t.file, "crate::module");
    } else if (roll < 92) {  // crate::path::*
      const Module& t = c.modules[static_cast<size_t>(random_module(c))];
      if (t.file == m.file) return;
      const std::string spec = "crate::" + join(t.path, "::");
      m.uses.push_back("use " + spec + "::*;");
      expect(m.file, spec, t.file, "crate::module::*");
    } else if (roll < 95) {  // crate::path::Enum::Variant
      const Module& t = c.modules[static_cast<size_t>(random_module(c))];
      if (t.file == m.file) return;
      // The variant is called Primary in all modules, so a file can take at most one import of
      // this shape; add_use() turns down the second.
      add_use(m, t.variant, "crate::" + join(t.path, "::") + "::" + t.enum_name + "::" + t.variant, t.file,
              "crate::module::Enum::Variant");
    } else if (roll < 97) {  // crate::path::inner::Item (an inline module)
      const Module& t = c.modules[static_cast<size_t>(random_module(c))];
      if (t.file == m.file || t.inner_item.empty()) return;
      add_use(m, t.inner_item, "crate::" + join(t.path, "::") + "::inner::" + t.inner_item, t.file,
              "crate::module::inner::Item");
    } else {  // crate::path::{a::X, b::Y}
      const Module& t = c.modules[static_cast<size_t>(random_module(c))];
      if (t.children.size() < 2) return;
      const Module& a = c.modules[static_cast<size_t>(t.children[0])];
      const Module& b = c.modules[static_cast<size_t>(t.children[1])];
      const std::string& x = a.items.front();
      const std::string& y = b.items.front();
      // All checks come before either name is bound, because the two paths share one declaration
      // and must be written together or not at all. That is also why add_use(), which handles one
      // name per line, is not used here.
      if (a.file == m.file || b.file == m.file || m.bound.contains(x) || m.bound.contains(y)) return;
      m.bound.insert(x);
      m.bound.insert(y);
      const std::string base = "crate::" + join(t.path, "::");
      m.uses.push_back("use " + base + "::{" + a.name + "::" + x + ", " + b.name + "::" + y + "};");
      // The group is expected back as two full paths: `use crate::net::{tcp::TcpConfig,
      // udp::UdpError};` counts as crate::net::tcp::TcpConfig and crate::net::udp::UdpError.
      expect(m.file, base + "::" + a.name + "::" + x, a.file, "crate::module::{a::X, b::Y}");
      expect(m.file, base + "::" + b.name + "::" + y, b.file, "crate::module::{a::X, b::Y}");
    }
  }

  // ---- Writing ----

  static void put(const fs::path& root, const std::string& rel, const std::string& text) {
    const fs::path path = root / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Renders a planned module as source. What an item is follows from its name: the recorded enum
  // name gives an enum, another name with a capital first letter a struct, and the rest become
  // functions.
  std::string module_text(const Crate& c, const Module& m) const {
    std::string t = "//! The " + m.name + " module.\n\n";
    for (const auto& u : m.uses) t += u + "\n";
    t += "\n";
    for (int child : m.children) t += "pub mod " + c.modules[static_cast<size_t>(child)].name + ";\n";
    // An item-level macro call for the parser to get through. The macro is not defined in the
    // generated files, which is enough here because the workspace is parsed and resolved but not
    // compiled.
    if (m.item_macro) t += "\ndefine_id!(" + camel(m.name) + "Id);\n";
    t += "\n";
    for (const auto& item : m.items) {
      if (item == m.enum_name) {
        t += "#[derive(Debug, Clone, Copy)]\npub enum " + item + " {\n    Primary,\n    Secondary,\n}\n\n";
      } else if (std::isupper(static_cast<unsigned char>(item[0]))) {
        t += "/// One " + item + ".\n#[derive(Debug, Default)]\npub struct " + item +
             " {\n    pub id: u64,\n    pub name: String,\n}\n\nimpl " + item +
             " {\n    pub fn new(id: u64) -> Self {\n        Self { id, name: String::new() }\n    }\n}\n\n";
      } else {
        t += "pub fn " + item + "(input: &[u8]) -> usize {\n    input.iter().filter(|b| **b > 32).count()\n}\n\n";
      }
    }
    if (!m.inner_item.empty()) t += "pub mod inner {\n    pub struct " + m.inner_item + ";\n}\n\n";
    t += "#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n    fn works() {\n        assert_eq!(1, 1);\n    }\n}\n";
    return t;
  }

  std::string root_text(const Crate& c) const {
    std::string t = "//! The " + c.package + " crate.\n\n";
    for (int child : c.modules[0].children) t += "pub mod " + c.modules[static_cast<size_t>(child)].name + ";\n";
    if (c.prelude == 1) t += "pub mod prelude;\n";
    t += "\n";
    for (const auto& [item, m] : c.reexports) {
      t += "pub use " + join(c.modules[static_cast<size_t>(m)].path, "::") + "::" + item + ";\n";
    }
    if (c.glob_module >= 0) t += "pub use " + c.modules[static_cast<size_t>(c.glob_module)].name + "::*;\n";
    if (c.prelude == 2) {
      t += "\npub mod prelude {\n";
      for (const auto& [item, m] : c.prelude_items) {
        // Starts with super:: because the inline prelude is one level below the root. The prelude
        // written as its own file names the same items through crate:: instead.
        t += "    pub use super::" + join(c.modules[static_cast<size_t>(m)].path, "::") + "::" + item + ";\n";
      }
      t += "}\n";
    }
    if (c.binary) t += "\nfn main() {\n    println!(\"{}\", 1);\n}\n";
    return t;
  }

  void write(const fs::path& root) {
    std::string members;
    for (const auto& c : crates_) members += "    \"" + c.dir + "\",\n";
    put(root, "Cargo.toml", "[workspace]\nresolver = \"2\"\nmembers = [\n" + members + "]\n");
    for (const auto& c : crates_) {
      std::string manifest = "[package]\nname = \"" + c.package + "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
      if (!c.lib_name.empty()) manifest += "\n[lib]\nname = \"" + c.lib_name + "\"\n";
      manifest += "\n[dependencies]\n";
      // Dependencies are path entries relative to the crate's own directory: substr(7) removes
      // "crates/", so "crates/util" becomes "../util". The key is the package name, not the name
      // used in code.
      for (size_t d : c.deps) manifest += crates_[d].package + " = { path = \"../" + crates_[d].dir.substr(7) + "\" }\n";
      manifest += "serde = { version = \"1\", features = [\"derive\"] }\n";
      put(root, c.dir + "/Cargo.toml", manifest);
      put(root, c.modules[0].file, root_text(c));
      for (size_t i = 1; i < c.modules.size(); ++i) put(root, c.modules[i].file, module_text(c, c.modules[i]));
      // The prelude file is not in the module list, so the loop above does not write it. The
      // inline variant has already gone out as part of root_text().
      if (c.prelude == 1) {
        std::string t;
        for (const auto& [item, m] : c.prelude_items) {
          t += "pub use crate::" + join(c.modules[static_cast<size_t>(m)].path, "::") + "::" + item + ";\n";
        }
        put(root, c.dir + "/src/prelude.rs", t);
      }
      // Integration tests import the crate as a library, which a package with only a main.rs does
      // not offer.
      if (!c.binary) write_integration_test(root, c);
    }
  }

  // Cargo builds each file under tests/ as a crate of its own, so the paths begin with the crate's
  // name and not with crate::. The file is no Module, hence the local set that keeps names from
  // being bound twice.
  void write_integration_test(const fs::path& root, const Crate& c) {
    const std::string file = c.dir + "/tests/integration.rs";
    std::string t;
    std::set<std::string> bound;
    for (size_t k = 0; k < 3; ++k) {
      const Module& m = c.modules[1 + rng_.below(c.modules.size() - 1)];
      const std::string& item = rng_.pick(m.items);
      if (!bound.insert(item).second) continue;
      const std::string spec = c.name + "::" + join(m.path, "::") + "::" + item;
      t += "use " + spec + ";\n";
      expect(file, spec, m.file, "crate_name::module::Item (integration test)");
    }
    t += "\n#[test]\nfn round_trip() {\n    assert!(true);\n}\n";
    put(root, file, t);
  }

  Rng rng_;
  std::vector<Crate> crates_;
  std::map<ExpectationKey, Expectation> expectations_;
};

// ---- Measuring ---------------------------------------------------------------------------

// A scratch directory removed on exit.
struct Scratch {
  // The process id in the name keeps two runs at the same time from writing into, or deleting,
  // each other's workspace.
  fs::path path = fs::temp_directory_path() / ("ostrel-rust-workspace-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() {
    std::error_code ec;
    // The error_code form reports a failure without throwing, which matters in a destructor, where
    // an exception would end the program.
    fs::remove_all(path, ec);
  }
};

// Generates the workspace, lists its files and extracts their imports once, so that the report and
// the timed benchmark work on the same input. The scratch directory lives as long as this object,
// because each new resolver is given its path.
struct Workspace {
  Scratch scratch;
  Generator generator{20240611};
  std::vector<std::string> files;  // every .rs file, sorted
  // Every import of every file, as the extractor gives it.
  std::vector<std::pair<std::string, std::string>> imports;

  Workspace() {
    generator.generate(scratch.path);
    for (auto it = fs::recursive_directory_iterator(scratch.path); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file() && it->path().extension() == ".rs") {
        // Made relative to the workspace root to match the paths the generator recorded; absolute
        // paths would match no expectation.
        files.push_back(it->path().lexically_relative(scratch.path).native());
      }
    }
    // Directory iteration has no fixed order. Sorting makes the order of files, and so that of the
    // imports, the same in each run.
    std::sort(files.begin(), files.end());
    ostrel::ParserCache parsers;
    for (const auto& rel : files) {
      std::ifstream in(scratch.path / rel);
      // The extra parentheses around the first argument keep the line from being read as a
      // function declaration.
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto tree = ostrel::parse_with_language(parsers, "rust", text);
      ostrel::FileExtraction out;
      ostrel::extract_rust_file(ts_tree_root_node(tree.get()), text, out);
      for (const auto& imp : out.imports) imports.emplace_back(rel, imp.specifier);
    }
  }
};

Workspace& workspace() {
  // Built on the first call, which main makes through report_figure(), so no benchmark pays for
  // generating and parsing the files.
  static Workspace w;
  return w;
}

// The targets the import pass would give an import: indexed candidates, once
// each, without the importing file.
std::vector<std::string> targets(const RustResolver& r, const std::set<std::string>& indexed, const std::string& from,
                                 const std::string& specifier) {
  std::vector<std::string> out;
  for (const auto& candidate : r.resolve(specifier, from, {})) {
    // Candidates are normalized first, so that one written with "." or ".." segments still equals
    // its entry in the index and counts once.
    const std::string key = ostrel::normalize_lexically(candidate).native();
    // The order of the candidates is kept, because Tally treats the first target as the resolver's
    // answer.
    if (key != from && indexed.contains(key) && std::find(out.begin(), out.end(), key) == out.end()) {
      out.push_back(key);
    }
  }
  return out;
}

struct Tally {
  // Each path adds to exactly one of the five counters after paths, so together they equal it. The
  // counter more is separate and overlaps with them.
  size_t paths = 0, right_first = 0, right_among = 0, via = 0, wrong = 0, unresolved = 0;
  size_t more = 0;  // paths given further targets besides the first (the pass stores an edge to each)
  void add(const std::vector<std::string>& got, const Expectation& e) {
    ++paths;
    if (got.size() > 1) ++more;
    if (got.empty()) {
      ++unresolved;
    } else if (got.front() == e.expected) {
      ++right_first;
    } else if (std::find(got.begin(), got.end(), e.expected) != got.end()) {
      // Tested before the re-export case. With net.rs expected through lib.rs, the answer {lib.rs,
      // net.rs} counts here, while {lib.rs} alone counts under via.
      ++right_among;
    } else if (!e.via.empty() && got.front() == e.via) {
      ++via;
    } else {
      ++wrong;
    }
  }
};

void print_row(const std::string& label, const Tally& t) {
  // A shape with no paths prints 0.0 instead of dividing by zero.
  const double share = t.paths ? 100.0 * static_cast<double>(t.right_first) / static_cast<double>(t.paths) : 0.0;
  // The widths must match the header in report_figure(): the count and its percentage together
  // take 15 columns, the width of "right file" there.
  std::printf("  %-44s %5zu %6zu (%5.1f%%) %6zu %9zu %6zu %6zu %8zu\n", label.c_str(), t.paths, t.right_first,
              share, t.right_among, t.via, t.wrong, t.unresolved, t.more);
}

// Sorts each import into one of three groups: use paths with a recorded expectation, `mod`
// declarations, and the rest, which are counted but not scored.
void report_figure() {
  Workspace& w = workspace();
  RustResolver r(w.scratch.path);
  // The files are indexed before the first resolve call, as in the timed benchmark, so both
  // measure the resolver in the same state.
  r.index_files(ostrel::IndexedFiles{w.files, {}});
  const std::set<std::string> indexed(w.files.begin(), w.files.end());
  std::map<std::string, Tally> by_shape;
  Tally all, mods;
  size_t others = 0;
  for (const auto& [file, spec] : w.imports) {
    const auto got = targets(r, indexed, file, spec);
    const auto found = w.generator.expectations().find({file, spec});
    if (found != w.generator.expectations().end()) {
      by_shape[found->second.shape].add(got, found->second);
      all.add(got, found->second);
    } else if (spec.starts_with("self::") && spec.find("::", 6) == std::string::npos) {
      // `mod name;`: the module's file beside or below the declaring one.
      const auto dir = r.child_module_dir(file);
      const std::string name = spec.substr(6);
      const std::string flat = (*dir / (name + ".rs")).native();
      // The index decides which style the module has: name.rs if that file exists, else
      // name/mod.rs.
      mods.add(got, Expectation{indexed.contains(flat) ? flat : (*dir / name / "mod.rs").native(), "mod", {}});
    } else {
      ++others;
    }
  }
  std::printf("Rust workspace: %zu crates, %zu .rs files, %zu imports: %zu use paths into the workspace, %zu mod "
              "declarations, %zu use paths into std and external crates (not counted)\n",
              w.generator.crate_count(), w.files.size(), w.imports.size(), all.paths, mods.paths, others);
  std::printf("  %-44s %5s %15s %6s %9s %6s %6s %8s\n", "shape of the use path", "paths", "right file", "among",
              "re-export", "wrong", "none", "+targets");
  for (const auto& [shape, tally] : by_shape) print_row(shape, tally);
  print_row("all use paths into the workspace", all);
  print_row("mod declarations", mods);
  // Pushes the table out before the library starts printing its own results, so the two do not mix
  // when output is buffered.
  std::fflush(stdout);
}

// Builds the resolver (manifest discovery included) and resolves every import of the workspace.
void BM_ResolveWorkspaceImports(benchmark::State& state) {
  // Fetched before the loop, so that even a first call would build the workspace outside the
  // timing.
  Workspace& w = workspace();
  size_t resolved = 0;
  for (auto _ : state) {
    // A new resolver for each iteration, so that no pass profits from what an earlier one has
    // already found or stored.
    RustResolver r(w.scratch.path);
    r.index_files(ostrel::IndexedFiles{w.files, {}});
    // Calls resolve() directly and not targets(), which leaves the filtering against the index out
    // of the measured time. The sum gives the results a use, so the calls cannot be dropped.
    for (const auto& [file, spec] : w.imports) resolved += r.resolve(spec, file, {}).size();
  }
  benchmark::DoNotOptimize(resolved);
  // Counts imports over all iterations, so the library's items_per_second reads as imports
  // resolved per second, with the cost of building the resolver spread over them.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.imports.size()));
  state.counters["files"] = static_cast<double>(w.files.size());
  state.counters["imports"] = static_cast<double>(w.imports.size());
}
BENCHMARK(BM_ResolveWorkspaceImports)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs before the flags are read, so the accuracy table is printed even when a filter leaves no
  // benchmark to run.
  report_figure();
  benchmark::Initialize(&argc, argv);
  // Comes after Initialize, which has removed the flags it knows; anything still left is reported
  // as an error and ends the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
