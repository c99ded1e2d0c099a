/*
 * Indexes the classes and modules of Ruby sources and answers which file defines a called method.
 * Building parses the files in sorted order, and one walk per file adds to shared tables of
 * namespaces, nestings and method sites. Ancestors are stored as the text of a constant plus its
 * nesting and are resolved only when a query runs, so a class may be read before its parent. A
 * query first finds the caller's namespace, then searches the target's ancestors while noting the
 * first one the index does not know, because that one might define the method earlier.
 */
#include "resolve/ruby_ancestry.h"

#include <algorithm>
#include <atomic>

#include "extract/syntax.h"
#include "resolve/paths.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel {

namespace ruby_ancestry {

// The switch has no default, so the last return covers only a value outside the enumerators and
// gives it the word of ChainExhausted.
std::string_view decline_word(RubyDecline reason) {
  switch (reason) {
    case RubyDecline::OpaqueReceiver: return "opaque_receiver";
    case RubyDecline::UnknownCaller: return "unknown_caller";
    case RubyDecline::UnknownConstant: return "unknown_constant";
    case RubyDecline::ForeignAncestor: return "foreign_ancestor";
    case RubyDecline::ChainExhausted: return "chain_exhausted";
  }
  return "chain_exhausted";
}

// The visitor needs one overload for each alternative of RubyLookup, so a new alternative does not
// compile until it has a word here. A Declined result gives the word of its reason.
std::string_view outcome_word(const RubyLookup& lookup) {
  struct Word {
    std::string_view operator()(const Found&) const { return "found"; }
    std::string_view operator()(const Ambiguous&) const { return "ambiguous"; }
    std::string_view operator()(const DefinedWithoutNode&) const { return "defined_without_node"; }
    std::string_view operator()(const Shadowed&) const { return "shadowed"; }
    std::string_view operator()(const Declined& d) const { return decline_word(d.reason); }
  };
  return std::visit(Word{}, lookup);
}

}  // namespace ruby_ancestry

using ruby_ancestry::Ambiguous;
using ruby_ancestry::ConstantRef;
using ruby_ancestry::Declined;
using ruby_ancestry::DefinedWithoutNode;
using ruby_ancestry::Found;
using ruby_ancestry::NamespaceRecord;
using ruby_ancestry::Receiver;
using ruby_ancestry::RubyDecline;
using ruby_ancestry::RubyLookup;
using ruby_ancestry::Shadowed;

namespace {

// Ancestry deeper than this counts as foreign.
constexpr int kMaxAncestryDepth = 32;

// Matches the whole word, so a call such as `attr_accessor_with_default` is not taken for a maker.
bool is_synthetic_maker(std::string_view m) {
  for (std::string_view k : {"attr", "attr_reader", "attr_writer", "attr_accessor", "delegate",
                             "alias_method", "def_delegator", "def_delegators", "define_method"}) {
    if (m == k) return true;
  }
  return false;
}

// The method name a symbol or string argument gives (`:name`, `"name"`).
std::string_view synthetic_name(std::string_view arg) {
  while (arg.starts_with(':')) arg.remove_prefix(1);
  // The colons are gone by now, so quotes that stood behind a colon are at the edges where the
  // trims can reach them.
  return text::trim_chars(text::trim_chars(arg, "'"), "\"");
}

bool is_constant_path(TSNode n) {
  return is_named_kind(n, "constant") || is_named_kind(n, "scope_resolution");
}

// Results after which a lookup goes on with the next ancestor.
bool is_dead_end(const RubyLookup& r) {
  // ChainExhausted also comes from a namespace this query has already entered, so a module reached
  // twice is passed over the second time instead of ending the search.
  const auto* d = std::get_if<Declined>(&r);
  return d && (d->reason == RubyDecline::ForeignAncestor || d->reason == RubyDecline::ChainExhausted);
}

// Sets an ancestor that leaves the index apart from one searched to its end. Only the first kind
// can hide a definition, so only it becomes a shadow.
bool is_foreign(const RubyLookup& r) {
  const auto* d = std::get_if<Declined>(&r);
  return d && d->reason == RubyDecline::ForeignAncestor;
}

// Calls `segment` with each name of `path` split at every "::", from the
// left ("A::B" gives A then B; "::A" gives "" then A).
template <class Segment>
void for_each_segment(std::string_view path, Segment segment) {
  // The segment is called at least once, even for an empty path, which gives "". With no "::"
  // left, cut is npos and substr takes the whole rest.
  for (;;) {
    const size_t cut = path.find("::");
    segment(path.substr(0, cut));
    if (cut == std::string_view::npos) return;
    path.remove_prefix(cut + 2);
  }
}

// Shared by the builds of all threads, hence atomic. Relaxed order is enough because the total is
// only counted and guards no other data.
std::atomic<uint64_t> namespace_name_bytes{0};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

// What one file contributes: its classes and modules, their ancestors and
// methods. Frames of the walk carry the index of their nesting in the
// model's nestings (kTopLevel outside any class or module) and the
// singleton flag.
struct RubyAncestry::FileWalk {
  // The nesting is an index and not a pointer because the model's nestings vector grows during the
  // walk and may move its elements.
  struct Ctx {
    size_t nesting;
    bool singleton;
  };

  // The walk holds references and a view only, so the model, the file name and the source text
  // must outlive run().
  RubyAncestry& model;
  const std::string& file;
  std::string_view source;

  // The namespace of the class or module open at a nesting; kTopLevel at
  // the top.
  size_t innermost(size_t nesting) const {
    return nesting == ruby_ancestry::kTopLevel ? ruby_ancestry::kTopLevel : model.nestings_[nesting].ns;
  }

  // Each handler decides what is walked below its node: a class or method with a body passes on
  // just that body, so its superclass expression or parameters are not visited.
  void run(TSNode root) {
    walk_preorder(root, Ctx{ruby_ancestry::kTopLevel, false}, [&](TSNode node, const Ctx& ctx, const auto& descend) {
      if (is_named_kind(node, "class") || is_named_kind(node, "module")) {
        container(node, ctx, descend);
      } else if (is_named_kind(node, "method") || is_named_kind(node, "singleton_method")) {
        method(node, ctx, descend);
      } else if (is_named_kind(node, "singleton_class")) {
        const TSNode body = field(node, "body");
        // `class << self` opens no nesting of its own. It keeps the enclosing one and sets the
        // flag, which sends a plain `def` in its body to the singleton side.
        const bool on_self = is_named_kind(field(node, "value"), "self");
        if (!is_null(body)) descend(body, Ctx{ctx.nesting, on_self});
      } else {
        // A call is recorded and then still descended into, so that definitions inside its block
        // are found with the same nesting.
        if (is_named_kind(node, "call")) call(node, ctx);
        descend(node, ctx);
      }
    });
  }

  template <class Descend>
  void container(TSNode node, const Ctx& ctx, const Descend& descend) {
    const TSNode name = field(node, "name");
    // Without a name there is nothing to open, but the children are still walked as part of the
    // surrounding namespace.
    if (is_null(name)) {
      descend(node, ctx);
      return;
    }
    // `class B` in A names A::B, and so does `class A::B` at the top.
    const size_t ns = model.add_path(innermost(ctx.nesting), node_view(name, source));
    // Taken after add_path, which may grow namespaces_ and move its elements. Walking the body can
    // do the same, so neither this reference nor rec may be used after the descend below.
    Namespace& named = model.namespaces_[ns];
    // A namespace reopened in other files, or first known only as part of a path, is counted once,
    // when its flag turns true.
    if (!named.opened) ++model.opened_count_;
    named.opened = true;
    // One level is pushed per keyword and not per segment. Inside a top-level `class A::B` a
    // constant is looked for in A::B and then at the top, not in A, as Ruby does it.
    model.nestings_.push_back({ns, ctx.nesting});
    ++detail::ruby_nesting_names;
    const size_t inner = model.nestings_.size() - 1;
    NamespaceRecord& rec = named.record;
    if (is_named_kind(node, "module")) rec.is_module = true;
    if (is_named_kind(node, "class")) {
      // Only a constant path is kept as superclass; an expression such as `Struct.new(:id)` stores
      // none. Reopening a class without a superclass leaves the recorded one in place, while
      // another constant replaces it.
      const TSNode superclass = field(node, "superclass");
      const TSNode first = is_null(superclass) ? superclass : ts_node_named_child(superclass, 0);
      if (!is_null(first) && is_constant_path(first))
        rec.superclass = ConstantRef{node_text(first, source), inner};
    }
    const TSNode body = field(node, "body");
    if (is_null(body)) return;
    // The flag starts again as false, since a class opened inside `class << self` has an instance
    // side of its own.
    descend(body, Ctx{inner, false});
  }

  template <class Descend>
  void method(TSNode node, const Ctx& ctx, const Descend& descend) {
    const TSNode name = field(node, "name");
    if (is_null(name)) {
      descend(node, ctx);
      return;
    }
    // A method outside any class or module is not recorded, though its body is still walked.
    if (const size_t open = innermost(ctx.nesting); open != ruby_ancestry::kTopLevel) {
      const bool singleton = ctx.singleton || is_named_kind(node, "singleton_method");
      const std::string method_name = node_text(name, source);
      NamespaceRecord& rec = model.namespaces_[open].record;
      // The namespace is listed among the name's sites in this file once,
      // at its first definition there on either side.
      const auto defined_here = [&](const std::map<std::string, std::set<std::string>>& methods) {
        const auto it = methods.find(method_name);
        return it != methods.end() && it->second.contains(file);
      };
      // Must be read before the insert below, which would make it true every time. If one class
      // has `def run` and later `def self.run` in the same file, the site list gets a single
      // entry, with the Instance side.
      const bool listed = defined_here(rec.instance_methods) || defined_here(rec.singleton_methods);
      (singleton ? rec.singleton_methods : rec.instance_methods)[method_name].insert(file);
      auto& sites = model.method_sites_[{file, method_name}];
      if (!listed) sites.emplace_back(open, singleton ? Receiver::Singleton : Receiver::Instance);
    }
    const TSNode body = field(node, "body");
    // The body keeps the method's context, so a `def` nested in it is recorded for the same
    // namespace.
    if (!is_null(body)) descend(body, ctx);
  }

  // `include`, `prepend` and `extend` of constants and the method makers
  // (`attr_accessor :name`) called without receiver in a namespace body.
  void call(TSNode node, const Ctx& ctx) {
    const TSNode method_node = field(node, "method");
    const TSNode args = field(node, "arguments");
    const size_t open = innermost(ctx.nesting);
    // With an explicit receiver, as in `Other.include(Mod)`, the call changes another object and
    // says nothing about the open namespace.
    if (is_null(method_node) || is_null(args) || !is_null(field(node, "receiver")) ||
        open == ruby_ancestry::kTopLevel)
      return;
    const std::string_view m = node_view(method_node, source);
    const auto record = [&]() -> NamespaceRecord& { return model.namespaces_[open].record; };
    if (m == "include" || m == "prepend" || m == "extend") {
      std::vector<ConstantRef> refs;
      for_each_named_child(args, [&](TSNode a) {
        if (is_constant_path(a)) refs.push_back({node_text(a, source), ctx.nesting});
      });
      // Arguments that are not constant paths, such as `extend self`, leave refs empty, and the
      // record stays untouched.
      if (refs.empty()) return;
      auto& list = m == "include" ? record().includes : m == "prepend" ? record().prepends : record().extends;
      // Appending keeps the order of the source, which the backward scans of the lookup rely on:
      // after `include A` and a later `include B`, B is searched first.
      list.insert(list.end(), refs.begin(), refs.end());
    } else if (is_synthetic_maker(m)) {
      for_each_named_child(args, [&](TSNode a) {
        if (!is_named_kind(a, "simple_symbol") && !is_named_kind(a, "string")) return;
        const std::string name(synthetic_name(node_view(a, source)));
        if (name.empty()) return;
        // `attr_accessor :name` stores "name=" and "name", `attr_writer` just "name=" and every
        // other maker just the plain name. `alias_method :total, :sum` therefore stores both
        // names.
        if (m == "attr_writer" || m == "attr_accessor") record().synthetic_methods.insert(name + "=");
        if (m != "attr_writer") record().synthetic_methods.insert(name);
      });
    }
  }
};

RubyAncestry RubyAncestry::build(const fs::path& root, const std::vector<std::string>& files) {
  std::vector<std::string> ruby;
  for (const std::string& f : files) {
    if (path_extension(f) == "rb") ruby.push_back(f);
  }
  // Files are walked in one fixed order, since that order decides the namespace indices, the order
  // of included modules and which superclass is kept when files disagree.
  std::sort(ruby.begin(), ruby.end());
  RubyAncestry model;
  ParserCache cache;
  for (const std::string& file : ruby) {
    const fs::path path = root / file;
    const auto text = read_text_in_root(root, path);
    // A file that can't be read or parsed is left out of the model and of files_indexed_, and the
    // build goes on.
    if (!text) continue;
    const SyntaxTree tree = parse_with_language(cache, "ruby", *text, path.string());
    if (!tree) continue;
    ++model.files_indexed_;
    // The text and the tree are locals of this iteration and outlive the walk. The record keeps
    // copies of the names, so nothing points into them afterwards.
    FileWalk{model, file, *text}.run(ts_tree_root_node(tree.get()));
  }
  return model;
}

// On an empty model, "A::B" from the top level stores A at index 0 and B at index 1 with parent 0,
// and returns 1. Neither is marked opened; the caller does that for the last one.
size_t RubyAncestry::add_path(size_t from, std::string_view path) {
  size_t at = from;
  for_each_segment(path, [&](std::string_view segment) {
    // ChildQuery holds a view, so looking up a known name needs no string of its own; only a new
    // name is copied.
    const auto it = children_.find(ChildQuery{at, segment});
    if (it != children_.end()) {
      at = it->second;
      return;
    }
    namespaces_.push_back({at, std::string(segment), false, {}});
    namespace_name_bytes.fetch_add(segment.size(), std::memory_order_relaxed);
    children_.emplace(ChildKey{at, std::string(segment)}, namespaces_.size() - 1);
    at = namespaces_.size() - 1;
  });
  return at;
}

// After the first unknown segment, `at` is empty and the remaining ones are skipped. Unlike
// add_path, it changes nothing.
std::optional<size_t> RubyAncestry::find_path(size_t from, std::string_view path) const {
  std::optional<size_t> at = from;
  for_each_segment(path, [&](std::string_view segment) {
    if (!at) return;
    const auto it = children_.find(ChildQuery{*at, segment});
    at = it == children_.end() ? std::nullopt : std::optional<size_t>(it->second);
  });
  return at;
}

template <class NextOuter>
std::optional<size_t> RubyAncestry::constant_in(std::string_view text, NextOuter next_outer) const {
  const std::string_view t = text::trim(text);
  // A name that is just a step on the path to another class does not count as a hit, so the search
  // goes on outward past it.
  const auto opened_at = [&](size_t from, std::string_view path) -> std::optional<size_t> {
    const auto ns = find_path(from, path);
    return ns && opened(*ns) ? ns : std::nullopt;
  };
  // A leading "::" rules out the enclosing namespaces, so the rest is tried at the top level
  // alone.
  if (t.starts_with("::")) return opened_at(ruby_ancestry::kTopLevel, t.substr(2));
  // The whole path is tried in each outer namespace. `C` written in `class B` inside `module A` is
  // tried as A::B::C, then A::C, then C.
  while (const std::optional<size_t> outer = next_outer()) {
    if (auto ns = opened_at(*outer, t)) return ns;
  }
  return opened_at(ruby_ancestry::kTopLevel, t);
}

// The range check also turns away kTopLevel, the largest size_t. The pointer is good only until
// namespaces_ grows, so it suits queries on a finished model.
const NamespaceRecord* RubyAncestry::opened(size_t ns) const {
  if (ns >= namespaces_.size() || !namespaces_[ns].opened) return nullptr;
  return &namespaces_[ns].record;
}

// Climbs from the innermost name to the top and then joins in reverse. kTopLevel itself gives an
// empty string.
std::string RubyAncestry::full_name(size_t ns) const {
  std::vector<std::string_view> segments;
  for (size_t at = ns; at != ruby_ancestry::kTopLevel; at = namespaces_[at].parent)
    segments.push_back(namespaces_[at].segment);
  std::string out;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (it != segments.rbegin()) out += "::";
    out += *it;
  }
  return out;
}

// The name must be written as full_name gives it: it is neither trimmed nor freed of a leading
// "::".
const NamespaceRecord* RubyAncestry::find_namespace(std::string_view full_name) const {
  const auto ns = find_path(ruby_ancestry::kTopLevel, full_name);
  return ns ? opened(*ns) : nullptr;
}

std::optional<size_t> RubyAncestry::resolve_constant(std::string_view text, const Outers& outers) const {
  size_t next = 0;
  return constant_in(text, [&]() -> std::optional<size_t> {
    if (next < outers.size()) return outers[next++];
    return std::nullopt;
  });
}

// The parameter doubles as the cursor: each call hands out one level's namespace and moves on to
// the level around it.
std::optional<size_t> RubyAncestry::resolve_constant(std::string_view text, size_t nesting) const {
  return constant_in(text, [&]() -> std::optional<size_t> {
    if (nesting == ruby_ancestry::kTopLevel) return std::nullopt;
    const NestingLevel& level = nestings_[nesting];
    nesting = level.outer;
    return level.ns;
  });
}

std::optional<std::pair<size_t, Receiver>> RubyAncestry::calling_namespace(
    std::string_view caller_file, std::string_view caller_scope) const {
  // The method is the scope up to its first '/', so "save/inner" gives "save"; a scope without '/'
  // is used whole.
  const std::string_view method = caller_scope.substr(0, caller_scope.find('/'));
  const auto it = method_sites_.find({std::string(caller_file), std::string(method)});
  // Two classes in one file that both define `save` make the caller ambiguous, and then no
  // namespace is given rather than a guess.
  if (it == method_sites_.end() || it->second.size() != 1) return std::nullopt;
  return it->second.front();
}

// One query: the method looked for and the first unindexed ancestor met
// before the answer, which might define the method too.
struct RubyAncestry::Lookup {
  using Visited = std::set<size_t>;

  const RubyAncestry& model;
  std::string method;
  std::optional<std::string> shadow;

  // The first name stays. With User < Base < Ext and Ext not indexed, the inner step notes Ext
  // before the step for Base sees the same foreign result.
  void shadow_by(std::string_view ancestor) {
    if (!shadow) shadow = std::string(ancestor);
  }

  // A written definition comes before a generated one of the same name. Several defining files
  // give Ambiguous, in the ascending order of the set.
  std::optional<RubyLookup> own(size_t ns, const NamespaceRecord& rec, Receiver side) const {
    const auto& methods = side == Receiver::Instance ? rec.instance_methods : rec.singleton_methods;
    if (const auto it = methods.find(method); it != methods.end()) {
      if (it->second.size() == 1) return Found{*it->second.begin(), model.full_name(ns)};
      return Ambiguous{std::vector<std::string>(it->second.begin(), it->second.end())};
    }
    if (side == Receiver::Instance && rec.synthetic_methods.count(method) != 0) return DefinedWithoutNode{};
    return std::nullopt;
  }

  // Entering a namespace: nothing when the lookup may go on in its record.
  std::optional<RubyLookup> enter(size_t ns, Visited& visited, int depth, const NamespaceRecord*& rec) const {
    // Marking before anything else ends cycles such as two modules that include each other. rec
    // may be used only when the result is empty.
    if (!visited.insert(ns).second) return Declined{RubyDecline::ChainExhausted};
    rec = model.opened(ns);
    // The query starts at depth 0, so depth 32 is still searched and depth 33 is declined.
    if (depth > kMaxAncestryDepth || !rec) return Declined{RubyDecline::ForeignAncestor};
    return std::nullopt;
  }

  // The instance lookup through one prepended, included or superclass constant.
  RubyLookup through(const ConstantRef& ref, Visited& visited, int depth) {
    const auto ns = model.resolve_constant(ref.text, ref.nesting);
    // A constant that resolves to no opened namespace counts as foreign, the same as a chain that
    // leaves the index further up.
    RubyLookup r = ns ? instance(*ns, visited, depth) : RubyLookup{Declined{RubyDecline::ForeignAncestor}};
    if (is_foreign(r)) shadow_by(ref.text);
    return r;
  }

  // Modules from the last to the first; the first real answer wins.
  std::optional<RubyLookup> through_modules(const std::vector<ConstantRef>& refs, Visited& visited,
                                            int depth) {
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
      RubyLookup r = through(*it, visited, depth);
      if (!is_dead_end(r)) return r;
    }
    return std::nullopt;
  }

  RubyLookup instance(size_t ns, Visited& visited, int depth) {
    const NamespaceRecord* rec = nullptr;
    if (auto stop = enter(ns, visited, depth, rec)) return *stop;
    // Ruby's own order: prepended modules, the class itself, included modules, then the
    // superclass. The visited set is shared along the way, so each namespace is searched once.
    if (auto r = through_modules(rec->prepends, visited, depth + 1)) return *r;
    if (auto r = own(ns, *rec, Receiver::Instance)) return *r;
    if (auto r = through_modules(rec->includes, visited, depth + 1)) return *r;
    if (rec->superclass) return through(*rec->superclass, visited, depth + 1);
    // A module has no superclass, so its search ends as exhausted. A class without a recorded one
    // goes on to Object and ends as foreign.
    if (rec->is_module) return Declined{RubyDecline::ChainExhausted};
    shadow_by("Object");
    return Declined{RubyDecline::ForeignAncestor};
  }

  RubyLookup singleton(size_t ns, Visited& visited, int depth) {
    const NamespaceRecord* rec = nullptr;
    if (auto stop = enter(ns, visited, depth, rec)) return *stop;
    if (auto r = own(ns, *rec, Receiver::Singleton)) return *r;
    for (auto it = rec->extends.rbegin(); it != rec->extends.rend(); ++it) {
      const auto module = model.resolve_constant(it->text, it->nesting);
      if (!module) {
        shadow_by(it->text);
        continue;
      }
      // A fresh set is needed because the module is searched on its instance side. With `extend
      // Util` inside Util, the shared set already holds Util and its methods would be passed over.
      Visited own_visited;
      RubyLookup r = instance(*module, own_visited, depth + 1);
      if (!is_dead_end(r)) return r;
      if (is_foreign(r)) shadow_by(it->text);
    }
    // Modules end here too, since they never get a superclass. Class methods then come from Class,
    // which is noted as the shadow.
    if (!rec->superclass) {
      shadow_by("Class");
      return Declined{RubyDecline::ForeignAncestor};
    }
    const auto parent = model.resolve_constant(rec->superclass->text, rec->superclass->nesting);
    if (!parent) {
      shadow_by(rec->superclass->text);
      return Declined{RubyDecline::ForeignAncestor};
    }
    return singleton(*parent, visited, depth + 1);
  }

  // A definition behind an unindexed ancestor is only shadowed.
  RubyLookup finish(RubyLookup r) const {
    // With `prepend Ext` not indexed and the class's own `save` in a.rb, the result is Shadowed
    // with a.rb and Ext. Declined and DefinedWithoutNode pass through unchanged.
    if (!shadow) return r;
    if (const auto* f = std::get_if<Found>(&r)) return Shadowed{f->file, *shadow};
    if (const auto* a = std::get_if<Ambiguous>(&r)) return Shadowed{join(a->files, ","), *shadow};
    return r;
  }

  RubyLookup run(size_t ns, Receiver side) {
    // A Lookup serves one query: the visited set is new here, but the shadow would carry over into
    // a second run.
    Visited visited;
    return finish(side == Receiver::Singleton ? singleton(ns, visited, 0) : instance(ns, visited, 0));
  }
};

namespace detail {
uint64_t ruby_namespace_name_bytes() { return namespace_name_bytes.load(std::memory_order_relaxed); }
}  // namespace detail

RubyLookup RubyAncestry::resolve_receiver(std::string_view caller_file, std::string_view caller_scope,
                                          std::string_view method) const {
  const auto caller = calling_namespace(caller_file, caller_scope);
  if (!caller) return Declined{RubyDecline::UnknownCaller};
  // The caller's side carries over: a bare call in a class method is searched among singleton
  // methods, one in an instance method among instance methods.
  return Lookup{*this, std::string(method), std::nullopt}.run(caller->first, caller->second);
}

RubyLookup RubyAncestry::resolve_method(std::string_view caller_file, std::string_view caller_scope,
                                        std::string_view receiver, std::string_view method) const {
  // The caller's namespace and each it is named in (A::B::C, A::B, A).
  Outers nesting;
  // With an unknown caller the list stays empty and the receiver is tried at the top level alone.
  if (const auto caller = calling_namespace(caller_file, caller_scope)) {
    for (size_t at = caller->first; at != ruby_ancestry::kTopLevel; at = namespaces_[at].parent) nesting.push_back(at);
  }
  const auto target = resolve_constant(receiver, nesting);
  if (!target) return Declined{RubyDecline::UnknownConstant};
  // `Invoice.new` runs Invoice's `initialize`, so the search moves to the instance side under that
  // name.
  if (method == "new") return Lookup{*this, "initialize", std::nullopt}.run(*target, Receiver::Instance);
  return Lookup{*this, std::string(method), std::nullopt}.run(*target, Receiver::Singleton);
}

}  // namespace ostrel
