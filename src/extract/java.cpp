#include "extract/java.h"

#include "util/text.h"

#include <cassert>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extract/anonymous.h"
#include "extract/argument_types.h"
#include "extract/routes.h"
#include "extract/scoped_walk.h"

namespace ostrel {

namespace {

// `private` makes a declaration Private; `public`, `protected` and no
// keyword at all (package-private) make it Public.
Visibility java_visibility(TSNode decl) {
  std::optional<Visibility> found;
  for_each_child(decl, [&](TSNode c) {
    if (found || kind(c) != "modifiers") return;
    for_each_child(c, [&](TSNode m) {
      if (found) return;
      if (kind(m) == "private") found = Visibility::Private;
      if (kind(m) == "public" || kind(m) == "protected") found = Visibility::Public;
    });
  });
  return found.value_or(Visibility::Public);
}

class JavaWalk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

  // Marks own_members_only each class or interface, once the file is
  // walked, that names no base type and under which no member of another
  // body was filed.
  void mark_own_members_only() {
    for (const auto& [container, closed] : closed_) {
      assert(closed.symbol < out_.symbols.size() && "a type's symbol is kept");
      if (closed.own_only) out_.symbols[closed.symbol].own_members_only = true;
    }
  }

 protected:
  void visit(TSNode n, const Context& at, const Descend& descend) override {
    Context ctx = at;
    const std::string_view k = kind(n);
    if (k == "class_declaration" || k == "interface_declaration") {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        ctx.container = record_type(n, node_text(name, src_), at);
        return descend_body(n, ctx, descend);
      }
    } else if (k == "method_declaration" || k == "constructor_declaration") {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        ctx.scope = record_method(n, node_text(name, src_), at);
        return descend_body(n, ctx, descend);
      }
    } else if (k == "lambda_expression") {
      ctx.scope = anonymous_scope(n, at, descend);
    } else if (k == "enum_declaration") {
      // Members of an enum body belong to the class around the enum.
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        add_declaration(n, node_text(name, src_), NodeType::Enum, at);
      }
      files_other_members(at);
    } else if (k == "record_declaration") {
      files_other_members(at);
    } else if (k == "method_invocation") {
      record_invocation(n, at);
    } else if (k == "object_creation_expression") {
      record_creation(n, at);
      // An anonymous class's methods are filed under the class around it.
      if (!is_null(first_child_of_kind(n, "class_body"))) files_other_members(at);
    } else if (k == "import_declaration") {
      record_import(n);
    }
    descend(n, ctx);
  }

 private:
  // The enclosing callable; null at top level and in class bodies.
  std::optional<std::string> caller(const Context& ctx) const {
    if (ctx.scope == kNone) return std::nullopt;
    return std::string(scope_of(ctx));
  }

  // Only the body of a declaration is walked; a method without one has
  // nothing more.
  static void descend_body(TSNode n, const Context& ctx, const Descend& descend) {
    const TSNode body = field(n, "body");
    if (!is_null(body)) descend(body, ctx);
  }

  ExtractedSymbol& add_declaration(TSNode n, std::string name, NodeType type, const Context& ctx) {
    ExtractedSymbol& sym = add_symbol(std::move(name), n, type);
    if (const std::string* parent = container_of(ctx)) sym.parent = *parent;
    sym.visibility = java_visibility(n);
    return sym;
  }

  // Appends an interface, or a class with the interfaces it implements and
  // its Spring routes; returns the name for the body's context.
  int record_type(TSNode n, std::string name, const Context& ctx) {
    if (kind(n) == "interface_declaration") {
      add_declaration(n, name, NodeType::Interface, ctx);
      const bool extends = !is_null(first_child_of_kind(n, "extends_interfaces"));
      return open_type(std::move(name), extends);
    }
    add_declaration(n, name, NodeType::Class, ctx);
    // The superclass, so a call through `super` or of an inherited method
    // finds its method; like the interfaces, only a plain type name is
    // recorded. Whether the header names any base, recorded or not, is kept
    // for the type's mark.
    const TSNode superclass = field(n, "superclass");
    bool names_base = !is_null(superclass);
    if (names_base) {
      const TSNode type = first_child_of_kind(superclass, "type_identifier");
      if (!is_null(type)) add_reference(name, node_text(type, src_), n, EdgeType::Extends);
    }
    for_each_child(n, [&](TSNode c) {
      if (kind(c) != "super_interfaces") return;
      names_base = true;
      for_each_child(c, [&](TSNode list) {
        if (kind(list) != "type_list") return;
        // Generic and qualified interface types are not recorded.
        for_each_child(list, [&](TSNode t) {
          if (kind(t) != "type_identifier") return;
          add_reference(name, node_text(t, src_), n, EdgeType::Implements);
        });
      });
    });
    for (auto& route : spring_routes(n, src_, name)) out_.references.push_back(std::move(route));
    return open_type(std::move(name), names_base);
  }

  // The body's context of the type just added, `names_base` when its
  // header names a base type (a superclass, an interface it implements or
  // extends), recorded or not.
  int open_type(std::string name, bool names_base) {
    const int container = intern(std::move(name));
    closed_.emplace(container, Closed{out_.symbols.size() - 1, !names_base});
    return container;
  }

  // Members of a body other than the class's own (an anonymous class, an
  // enum, a record) are filed under the class around `ctx`.
  void files_other_members(const Context& ctx) {
    if (const auto it = closed_.find(ctx.container); it != closed_.end()) it->second.own_only = false;
  }

  // Appends a method or constructor; returns the scope of its body: Svc.load
  // inside class Svc, the plain name outside any class.
  int record_method(TSNode n, const std::string& name, const Context& ctx) {
    const NodeType type = kind(n) == "method_declaration" ? NodeType::Method : NodeType::Function;
    ExtractedSymbol& sym = add_declaration(n, name, type, ctx);
    if (const std::string* cls = container_of(ctx)) sym.qualified_name = *cls + "." + name;
    sym.parameters = java_arity(field(n, "parameters"));
    sym.parameter_types = argument_types_.parameters_of(n, visited_ancestors());
    sym.keeps_parameter_types = type == NodeType::Method && is_static(n);
    return intern(sym.qualified_name.value_or(name));
  }

  // Whether a method declaration is written `static`.
  bool is_static(TSNode method) const {
    const TSNode modifiers = first_child_of_kind(method, "modifiers");
    bool found = false;
    for_each_child(modifiers, [&](TSNode m) { found = found || node_view(m, src_) == "static"; });
    return found;
  }

  // A parameter each, a varargs parameter (`String... xs`) any number more;
  // a receiver parameter (`Outer Outer.this`) takes no argument.
  static Arity java_arity(TSNode parameters) {
    Arity arity;
    for_each_named_child(parameters, [&](TSNode p) {
      if (kind(p) == "formal_parameter") ++arity.least;
    });
    if (is_null(first_child_of_kind(parameters, "spread_parameter"))) arity.most = arity.least;
    return arity;
  }

  // A receiver the reference names is a variable, a field or this/super;
  // any other (a call's result, a cast, a class literal, a new object)
  // leaves the call without a qualified path, though it has a receiver.
  static bool names_receiver(TSNode object) {
    const std::string_view k = kind(object);
    return k == "identifier" || k == "field_access" || k == "this" || k == "super";
  }

  // repo.findAll() calls findAll on repo; this.save() names no receiver,
  // and foo().bar() has one it does not name.
  void record_invocation(TSNode n, const Context& ctx) {
    auto from = caller(ctx);
    if (!from) return;
    std::vector<TSNode>& children = children_;
    children.clear();
    // The receiver and the argument list are taken by their fields on the
    // way: looking a field up again reads the children once more.
    TSNode object{};
    TSNode arguments{};
    for_each_child_with_field(n, [&](TSNode c, std::string_view name) {
      children.push_back(c);
      if (name == "object" && is_null(object)) object = c;
      if (name == "arguments" && is_null(arguments)) arguments = c;
    });
    // The receiver parts, each followed by '.'.
    std::string receiver;
    const auto add_part = [&](TSNode part) {
      receiver += node_view(part, src_);
      receiver += '.';
    };
    std::string_view method;
    TSNode last_identifier{};
    for (size_t i = 0; i < children.size(); ++i) {
      const std::string_view k = kind(children[i]);
      if (k == "field_access" || k == "super") add_part(children[i]);
      if (k != "identifier") continue;
      last_identifier = children[i];
      size_t next = i + 1;
      while (next < children.size() && kind(children[next]) == ".") ++next;
      if (next < children.size() && kind(children[next]) == "argument_list") {
        method = node_view(children[i], src_);
      } else {
        add_part(children[i]);
      }
    }
    if (method.empty() && !is_null(last_identifier)) method = node_view(last_identifier, src_);
    if (method.empty()) return;
    ExternalReference& ref =
        add_reference(std::move(*from), std::string(method), n, EdgeType::Calls);
    if (!receiver.empty()) {
      receiver += method;
      ref.qualified_path = std::move(receiver);
    }
    if (!is_null(object) && !names_receiver(object)) {
      ref.unnamed_receiver = true;
      ref.constructed_class = constructed_class(object, src_);
    }
    ArgumentTypes::Written written = argument_types_.read(arguments, n, visited_ancestors());
    ref.arguments = written.count;
    ref.argument_types = std::move(written.types);
  }

  // new ArrayList<String>() uses the type as written.
  void record_creation(TSNode n, const Context& ctx) {
    const auto from = caller(ctx);
    const TSNode type = field(n, "type");
    if (!from || is_null(type)) return;
    add_reference(*from, node_text(type, src_), n, EdgeType::Uses);
  }

  // import java.util.List names List; import java.util.*; has the path
  // java.util and names the imported package, java.util (never one of its
  // segments, which would pass for a class name).
  void record_import(TSNode n) {
    const TSNode path_node = first_child_of_kind(n, "scoped_identifier");
    if (is_null(path_node)) return;
    const std::string path = node_text(path_node, src_);
    if (path.empty()) return;
    const bool wildcard = !is_null(first_child_of_kind(n, "asterisk"));
    std::string name = wildcard ? path : std::string(text::after_last(path, '.'));
    out_.imports.push_back({.specifier = path,
                            .imported_names = {std::move(name)},
                            .position = node_position(n),
                            .wildcard = wildcard});
  }

  // Each type's symbol, by its body's container, and whether only its own
  // body's members are filed under it, none of them inherited.
  struct Closed {
    size_t symbol = 0;
    bool own_only = true;
  };
  std::unordered_map<int, Closed> closed_;
  // The children of the invocation being read, kept between invocations.
  std::vector<TSNode> children_;
  // The types the calls' arguments are written with.
  ArgumentTypes argument_types_{Language::Java, src_};
};

}  // namespace

void extract_java_file(TSNode root, std::string_view source, FileExtraction& out) {
  // Java starts without an enclosing name: calls at top level and in class
  // bodies outside methods and lambdas are not recorded.
  JavaWalk walk(source, out);
  walk.run(root, ScopedWalk::Context{});
  walk.mark_own_members_only();
}

}  // namespace ostrel
