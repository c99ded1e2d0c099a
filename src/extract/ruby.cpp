#include "extract/ruby.h"

#include <utility>

#include "extract/anonymous.h"
#include "util/text.h"

namespace ostrel {

namespace {

bool is_require(std::string_view method) {
  return method == "require" || method == "require_relative" || method == "require_dependency";
}

// Receivers that a qualified path names by their text; any other receiver
// (a call, an index, a literal) is named by its kind: `<call>.compact`.
bool is_named_receiver(TSNode r) {
  for (std::string_view k : {"self", "constant", "identifier", "class_variable", "global_variable",
                             "scope_resolution", "instance_variable"}) {
    if (is_named_kind(r, k)) return true;
  }
  return false;
}

// `self.handler` in `self.handler = ...`: a write of the attribute, not a
// call of a method named handler. `parent` is the call's.
bool is_assigned_attribute(TSNode call, TSNode parent) {
  return is_named_kind(parent, "assignment") && ts_node_eq(field(parent, "left"), call);
}

// One file's walk, in pre-order with a stack of its own, so nesting depth
// never reaches the call stack. Scope and class context hold for one
// subtree: a visit sets them for the children it has walked
// (visit_children, visit_body), which keep those of that moment, and
// restores them.
class RubyWalk {
 public:
  RubyWalk(std::string_view source, FileExtraction& out) : source_(source), out_(out), anonymous_(source, out) {}

  // Walks the tree from `root`.
  void run(TSNode root);

 private:
  // A node the walk visits next, with the scope and class context it is
  // visited in (indexes into names_); a null node marks where the walk
  // leaves the node last entered.
  struct Pending {
    TSNode node{};
    int level = 0;
    int scope = 0;
    int class_context = 0;
  };

  void visit(TSNode node, int level);
  // Have the children (the nodes of the "body" field) of `node` visited
  // once the visit under way is done, in order, before the node's next
  // sibling.
  void visit_children(TSNode node, int level);
  void visit_body(TSNode node, int level);
  void schedule(TSNode child, int level);
  // `name` as an index into names_; `visited` is the index the visit under
  // way started with.
  int name_index(const std::optional<std::string>& name, int visited);
  // Walks the children with `name` as the caller of the calls inside.
  void visit_children_in_scope(TSNode node, std::string name, int level);
  void call(TSNode node);
  void require_imports(TSNode node, std::string_view method);
  void container(TSNode node, NodeType type, int level);
  void method(TSNode node, int level);
  void lambda(TSNode node, int level);
  void block(TSNode node, int level);
  std::string_view scope_text() const { return scope_ ? std::string_view(*scope_) : kModuleScope; }

  std::string_view source_;
  FileExtraction& out_;
  std::optional<std::string> scope_ = std::string(kModuleScope);
  // The innermost class or module whose body is walked.
  std::optional<std::string> class_context_;
  // The nodes from the root to the one visited, for the ancestors a
  // block's or lambda's name is read from.
  std::vector<TSNode> path_;
  AnonymousFunctions anonymous_;
  // The nodes still to visit, the next last.
  std::vector<Pending> stack_;
  // The children the visit under way has asked for, in order.
  std::vector<Pending> scheduled_;
  // The scopes and class contexts the pending nodes are visited in; those
  // of the visit under way.
  std::vector<std::optional<std::string>> names_;
  Pending visiting_;
};

void RubyWalk::run(TSNode root) {
  names_ = {scope_, class_context_};
  stack_.push_back({root, 0, 0, 1});
  while (!stack_.empty()) {
    visiting_ = stack_.back();
    stack_.pop_back();
    if (is_null(visiting_.node)) {
      path_.pop_back();
      continue;
    }
    scope_ = names_[static_cast<size_t>(visiting_.scope)];
    class_context_ = names_[static_cast<size_t>(visiting_.class_context)];
    visit(visiting_.node, visiting_.level);
    stack_.insert(stack_.end(), scheduled_.rbegin(), scheduled_.rend());
    scheduled_.clear();
  }
}

int RubyWalk::name_index(const std::optional<std::string>& name, int visited) {
  if (name == names_[static_cast<size_t>(visited)]) return visited;
  // The children of one visit share the name it set.
  if (name == names_.back()) return static_cast<int>(names_.size() - 1);
  names_.push_back(name);
  return static_cast<int>(names_.size() - 1);
}

void RubyWalk::schedule(TSNode child, int level) {
  if (!ts_node_is_named(child)) return;
  scheduled_.push_back({child, level, name_index(scope_, visiting_.scope),
                        name_index(class_context_, visiting_.class_context)});
}

void RubyWalk::visit(TSNode node, int level) {
  if (!ts_node_is_named(node)) return;
  // On the path until the walk leaves the node's children.
  path_.push_back(node);
  stack_.push_back(Pending{});
  const std::string_view k = kind(node);
  if (k == "call") {
    call(node);
  } else if (k == "class") {
    container(node, NodeType::Class, level);
    return;
  } else if (k == "module") {
    container(node, NodeType::Module, level);
    return;
  } else if (k == "method" || k == "singleton_method") {
    method(node, level);
    return;
  } else if (k == "lambda") {
    lambda(node, level);
    return;
  } else if (k == "block" || k == "do_block") {
    block(node, level);
    return;
  }
  visit_children(node, level);
}

void RubyWalk::visit_children(TSNode node, int level) {
  for_each_child(node, [&](TSNode child) { schedule(child, level + 1); });
}

// The nodes in the "body" field: a body_statement, or the single expression
// of an endless method (def total = sum(items)).
void RubyWalk::visit_body(TSNode node, int level) {
  for_each_field_child(node, "body", [&](TSNode child) { schedule(child, level + 1); });
}

void RubyWalk::visit_children_in_scope(TSNode node, std::string name, int level) {
  auto outer = std::exchange(scope_, std::move(name));
  visit_children(node, level);
  scope_ = std::move(outer);
}

void RubyWalk::call(TSNode node) {
  const TSNode method_node = field(node, "method");
  const std::string method = is_null(method_node) ? std::string() : node_text(method_node, source_);
  if (is_require(method)) require_imports(node, method);
  // require_dependency stays a call as well: only the two core forms are
  // pure imports.
  if (!scope_ || method.empty() || method == "require" || method == "require_relative") return;
  if (is_assigned_attribute(node, PathStep::ancestors(path_).up(0))) return;
  ExternalReference& ref = add_reference(out_, *scope_, method, node, EdgeType::Calls);
  if (TSNode receiver = field(node, "receiver"); !is_null(receiver)) {
    const std::string r = is_named_receiver(receiver) ? node_text(receiver, source_)
                                                      : "<" + std::string(kind(receiver)) + ">";
    ref.qualified_path = r + "." + method;
  }
}

// One import per string argument: require 'json', require_relative 'lib/util'.
void RubyWalk::require_imports(TSNode node, std::string_view method) {
  for_each_child(node, [&](TSNode list) {
    if (!is_named_kind(list, "argument_list")) return;
    for_each_child(list, [&](TSNode arg) {
      if (!is_named_kind(arg, "string")) return;
      const std::string_view path = text::trim_chars(text::trim_chars(node_view(arg, source_), "'"), "\"");
      ExtractedImport imp;
      imp.specifier = std::string(path);
      if (method == "require_relative" && !path.starts_with('.'))
        imp.specifier = "./" + imp.specifier;
      const size_t slash = path.rfind('/');
      imp.imported_names.emplace_back(slash == std::string_view::npos ? path
                                                                      : path.substr(slash + 1));
      imp.position = node_position(node);
      out_.imports.push_back(std::move(imp));
    });
  });
}

// A class or module: its symbol, a class's superclass, then its body with
// the class context set. The name and superclass nodes are not walked.
void RubyWalk::container(TSNode node, NodeType type, int level) {
  const TSNode name_node = field(node, "name");
  if (is_null(name_node)) {
    visit_children(node, level);
    return;
  }
  std::string name = node_text(name_node, source_);
  add_symbol(out_, name, node, type).parent = class_context_;
  if (TSNode superclass = field(node, "superclass");
      type == NodeType::Class && !is_null(superclass)) {
    std::string_view base = node_view(superclass, source_);
    while (base.starts_with('<')) base.remove_prefix(1);
    base = text::trim(base);
    if (!base.empty()) add_reference(out_, name, std::string(base), superclass, EdgeType::Implements);
  }
  auto outer = std::exchange(class_context_, std::move(name));
  visit_body(node, level);
  class_context_ = std::move(outer);
}

// def save / def self.build: a Method qualified by the enclosing class or
// module; its body (not its parameters) is walked with the plain name as scope.
void RubyWalk::method(TSNode node, int level) {
  const TSNode name_node = field(node, "name");
  if (is_null(name_node)) {
    visit_children(node, level);
    return;
  }
  std::string name = node_text(name_node, source_);
  ExtractedSymbol& sym = add_symbol(out_, name, node, NodeType::Method);
  if (class_context_) sym.qualified_name = *class_context_ + "." + name;
  sym.parent = class_context_;
  auto outer = std::exchange(scope_, std::move(name));
  visit_body(node, level);
  scope_ = std::move(outer);
}

// The -> literal.
void RubyWalk::lambda(TSNode node, int level) {
  auto name = anonymous_.record(node, PathStep::ancestors(path_), scope_text());
  // One too deep to be named is walked as part of the function around it.
  if (!name) return visit_children(node, level);
  visit_children_in_scope(node, std::move(*name), level);
}

// The block of proc { } or lambda do ... end is a function named after its
// binding (handler = proc { }); other blocks (each, map, describe) are not.
void RubyWalk::block(TSNode node, int level) {
  const Ancestors ancestors = PathStep::ancestors(path_);
  const TSNode call = ancestors.up(0);
  if (!is_proc_or_lambda_call(call, source_)) {
    visit_children(node, level);
    return;
  }
  auto name = anonymous_.name(node, scope_text(), binding_name(call, ancestors.above(1), source_), std::nullopt);
  // One too deep to be named is walked as part of the function around it.
  if (!name) return visit_children(node, level);
  add_symbol(out_, *name, node, NodeType::Function).qualified_name = *name;
  visit_children_in_scope(node, std::move(*name), level);
}

}  // namespace

void extract_ruby_file(TSNode root, std::string_view source, FileExtraction& out) {
  RubyWalk(source, out).run(root);
}

}  // namespace ostrel
