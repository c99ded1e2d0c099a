#include "extract/kotlin.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extract/anonymous.h"
#include "extract/argument_types.h"
#include "extract/grammar_facts.h"
#include "extract/local_types.h"
#include "extract/scoped_walk.h"
#include "util/text.h"

namespace ostrel {

namespace {

// `import a.b.C`, `import a.b.*` and `import a.b.C as D` (kept as written);
// a trailing ';' is not part of the path.
std::optional<ExtractedImport> kotlin_import(TSNode n, std::string_view source) {
  std::string_view t = node_view(n, source);
  while (t.starts_with("import") && t.size() > 6 && text::contains_white_space(t.substr(6, 1))) {
    t = text::trim_start(t.substr(6));
  }
  t = text::trim(t);
  while (!t.empty() && t.back() == ';') t = text::trim_end(t.substr(0, t.size() - 1));
  if (t.empty()) return std::nullopt;
  ExtractedImport import;
  import.wildcard = t.size() > 1 && t.ends_with(".*");
  while (t.ends_with(".*")) t.remove_suffix(2);
  import.specifier = std::string(t);
  import.imported_names = {std::string(text::after_last(t, '.'))};
  import.position = node_position(n);
  return import;
}

// The callee of a call: the text of the expression before its type
// arguments, arguments or trailing lambda, white space removed, so
// `list.filter(p).first()` names first (and its receiver's call filter) and
// `items.forEach { use(it) }` names forEach.
std::string callee_path(TSNode call, std::string_view source) {
  const TSNode callee = ts_node_named_child(call, 0);
  if (is_null(callee)) return {};
  return text::remove_white_space(node_view(callee, source));
}

// The type a delegation specifier names, as its node is named: without
// type arguments, constructor arguments or the object it delegates to
// (`JsonAdapter<Any?>()` gives JsonAdapter, `Outer<T>.Inner` Outer.Inner,
// `Store by impl` Store, which the class implements through impl); none
// when it names no user type (a function type).
std::optional<std::string> named_supertype(TSNode specifier, std::string_view source) {
  TSNode type = specifier;
  for (int depth = 0; depth < 2 && !is_null(type) && !is_named_kind(type, "user_type"); ++depth) {
    // `Base(1)` holds the type in a constructor invocation, `Store by impl`
    // in an explicit delegation.
    type = first_child(type, [](TSNode c) {
      const std::string_view k = kind(c);
      return k == "user_type" || k == "constructor_invocation" || k == "explicit_delegation";
    });
  }
  if (is_null(type) || !is_named_kind(type, "user_type")) return std::nullopt;
  std::string name;
  for_each_child(type, [&](TSNode c) {
    if (kind(c) != "identifier") return;
    if (!name.empty()) name += '.';
    name += node_view(c, source);
  });
  return name;
}

bool has_child_of_kind(TSNode n, std::string_view k) { return !is_null(first_child_of_kind(n, k)); }

// The class an extension function's receiver is written with, by its last
// name (`List<KmTypeProjection>` gives List, `a.B?` B); empty for a
// function that is no extension, and where the receiver is no class: a
// type parameter of the function (`fun <T> T.f()`), a function type.
std::string extension_receiver_class(TSNode fn, std::string_view source) {
  const TSNode name = field(fn, "name");
  if (is_null(name)) return {};
  TSNode receiver{};
  std::vector<std::string_view> type_parameters;
  for_each_named_child(fn, [&](TSNode c) {
    if (ts_node_end_byte(c) > ts_node_start_byte(name)) return;
    const std::string_view k = kind(c);
    if (k == "type_parameters") {
      for_each_named_child(c, [&](TSNode p) {
        const TSNode id = first_child_of_kind(p, "identifier");
        if (!is_null(id)) type_parameters.push_back(node_view(id, source));
      });
    } else if (k != "modifiers") {
      receiver = c;
    }
  });
  if (is_named_kind(receiver, "nullable_type")) receiver = first_child_of_kind(receiver, "user_type");
  if (!is_named_kind(receiver, "user_type")) return {};
  std::string_view last;
  for_each_child(receiver, [&](TSNode c) {
    if (kind(c) == "identifier") last = node_view(c, source);
  });
  const bool generic = std::find(type_parameters.begin(), type_parameters.end(), last) != type_parameters.end();
  return generic ? std::string() : std::string(last);
}

// Whether a function declaration is an extension (`fun T.f()`): a type is
// written before its name.
bool is_extension(TSNode fn) {
  const TSNode name = field(fn, "name");
  if (is_null(name)) return false;
  bool found = false;
  for_each_named_child(fn, [&](TSNode c) {
    const std::string_view k = kind(c);
    found = found || (ts_node_end_byte(c) <= ts_node_start_byte(name) && k != "modifiers" && k != "type_parameters");
  });
  return found;
}

// Whether a lambda or an anonymous function whose parent is `parent` is
// passed to a call (`x.apply { }`, `f({ })`) rather than being a value of
// its own.
bool is_argument(TSNode parent) {
  const std::string_view k = kind(parent);
  return k == "annotated_lambda" || k == "value_argument" || k == "call_expression";
}

// Calls `bind` with the name a parameter or a variable declaration binds,
// and with each name a destructuring declaration (`(a, b)`) binds.
template <class F>
void bound_name(TSNode declaration, std::string_view source, F&& bind) {
  if (kind(declaration) == "multi_variable_declaration") {
    return for_each_named_child(declaration, [&](TSNode v) { bound_name(v, source, bind); });
  }
  const TSNode name = first_child_of_kind(declaration, "identifier");
  if (!is_null(name)) bind(node_view(name, source));
}

// The variable a declaration holds: its single variable or its
// destructuring; a null node when it has neither.
TSNode declared_variables(TSNode declaration) {
  return first_child(declaration, [](TSNode c) {
    const std::string_view k = kind(c);
    return k == "variable_declaration" || k == "multi_variable_declaration";
  });
}

const GrammarFacts& kFacts = grammar_facts(Language::Kotlin);

// What a Kotlin function (a function, a lambda, an anonymous function, a
// getter, a setter, a secondary constructor) binds in its own scope: its
// parameters (destructured lambda parameters included) over the whole of
// it; a `val` or `var` it declares, each name of a destructuring
// too, from the end of that declaration (a variable is not seen in its own
// initializer) to the end of the block around it; a `for` loop's variables
// over the loop and a `when (val x = ...)` subject over the `when`.
// Functions, lambdas and classes nested in it bind their own names.
LocalNames kotlin_local_names(TSNode fn, std::optional<Ancestors> above, std::string_view source) {
  using Kind = LocalNames::Kind;
  LocalNames names;
  walk_preorder(fn, above, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
    const std::string_view k = kind(n);
    if (binds_apart(kFacts, k) && !ts_node_eq(n, fn)) return;
    // A setter names its one parameter bare: `set(value) { ... }`.
    if (k == "setter") {
      const TSNode parameter = first_child_of_kind(n, "identifier");
      if (!is_null(parameter)) names.bind(node_view(parameter, source), Kind::Parameter, fn);
    }
    if (k == "parameter") {
      return bound_name(n, source, [&](std::string_view name) { names.bind(name, Kind::Parameter, fn); });
    }
    if (k == "lambda_parameters") {
      return for_each_named_child(n, [&](TSNode p) {
        bound_name(p, source, [&](std::string_view name) { names.bind(name, Kind::Parameter, fn); });
      });
    }
    if (k == "property_declaration") {
      // The parent as the walk carries it: tree-sitter's lookup costs the depth.
      const TSNode block = descend.ancestors().up(0);
      bound_name(declared_variables(n), source, [&](std::string_view name) {
        names.bind(name, Kind::Value, ts_node_end_byte(n), ts_node_end_byte(is_null(block) ? fn : block));
      });
    } else if (k == "for_statement" || k == "when_subject") {
      // A `when` subject's variable holds over the whole `when` around it.
      const TSNode over = k == "for_statement" ? n : descend.ancestors().up(0);
      const TSNode variables = declared_variables(n);
      bound_name(variables, source, [&](std::string_view name) {
        names.bind(name, Kind::Value, end_byte(variables), end_byte(is_null(over) ? n : over));
      });
    }
    descend(n, 0);
  });
  return names;
}

class KotlinWalk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

 protected:
  void visit(TSNode n, const Context& at, const Descend& descend) override {
    Context ctx = at;
    const std::string_view k = kind(n);
    if (k == "call_expression") {
      // Its receiver, arguments and trailing lambda are walked as well.
      record_call(n, at, descend.ancestors().up(0));
      return descend(n, ctx);
    }
    if (k == "class_declaration" || k == "object_declaration") {
      if (const auto name = record_type(n, at)) {
        // Only class bodies: neither an enum class body nor the primary
        // constructor is walked.
        ctx.container = *name;
        return descend(n, ctx, [](TSNode c) { return kind(c) == "class_body"; });
      }
    } else if (k == "function_declaration") {
      if (const auto name = record_function(n, at)) {
        ctx.scope = *name;
        functions_.add(ctx.scope, at.scope, n, descend.ancestors());
        note_receiver_names(ctx.scope, at.scope, extension_name(n));
        note_extension_receiver(ctx.scope, n);
        return descend(n, ctx, [](TSNode c) { return kind(c) == "function_body"; });
      }
    } else if (k == "lambda_literal" || k == "anonymous_function") {
      ctx.scope = anonymous_scope(n, at, descend);
      // One too deep to be named is part of the function around it.
      if (ctx.scope != at.scope) functions_.add(ctx.scope, at.scope, n, descend.ancestors());
      if (ctx.scope != at.scope) note_lambda_receiver_names(n, ctx.scope, at.scope, descend);
    } else if (is_function(kFacts, k)) {
      // A getter, a setter or a secondary constructor: a function of its
      // own to the names it binds, whose calls keep the enclosing name.
      ctx.scope = intern(std::string(scope_of(at)));
      functions_.add(ctx.scope, at.scope, n, descend.ancestors());
      note_receiver_names(ctx.scope, at.scope, std::nullopt);
    } else if (k == "companion_object") {
      // Walked like any other node: its functions are its class's.
      record_companion(n, at);
    } else if (is_named_kind(n, "import")) {
      // The `import` keyword token inside the statement is no import of its own.
      if (auto import = kotlin_import(n, src_)) out_.imports.push_back(std::move(*import));
    }
    descend(n, ctx);
  }

 private:
  // Appends the symbol of a declaration with a name; null without one.
  ExtractedSymbol* declare(TSNode n, NodeType type, const Context& ctx) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return nullptr;
    ExtractedSymbol& sym = add_symbol(node_text(name, src_), n, type);
    if (const std::string* container = container_of(ctx)) sym.parent = *container;
    return &sym;
  }

  // Classes, interfaces and objects, with the supertypes a class lists;
  // returns the name for the body's context.
  std::optional<int> record_type(TSNode n, const Context& ctx) {
    const bool is_object = kind(n) == "object_declaration";
    const bool is_interface = !is_object && has_child_of_kind(n, "interface");
    ExtractedSymbol* sym = declare(n, is_interface ? NodeType::Interface : NodeType::Class, ctx);
    if (!sym) return std::nullopt;
    if (is_object) {
      sym->signature = "object";
    } else {
      const TSNode modifiers = first_child_of_kind(n, "modifiers");
      if (!is_null(modifiers) && has_child_of_kind(modifiers, "class_modifier")) {
        sym->description = "data class";
      }
    }
    const std::string name = sym->name;
    record_supertypes(n, name, std::nullopt);
    return intern(name);
  }

  // The supertypes `n` lists, each an Implements reference of the class
  // `name`; a dotted one (`JsonAdapter.Factory`) is found by its last name
  // within the path written. A companion object's are its class's (it is no
  // symbol of its own, its members being the class's), marked with the
  // companion's name.
  void record_supertypes(TSNode n, const std::string& name, std::optional<std::string_view> companion) {
    for_each_child(n, [&](TSNode list) {
      if (kind(list) != "delegation_specifiers") return;
      for_each_child(list, [&](TSNode spec) {
        if (kind(spec) != "delegation_specifier") return;
        if (const std::optional<std::string> type = named_supertype(spec, src_)) {
          if (type->empty()) return;
          ExternalReference& ref = add_reference(name, "", spec, EdgeType::Implements);
          set_dotted_target(ref, *type);
          if (companion) ref.metadata.emplace("companion", *companion);
          return;
        }
        // Any other is named by its text up to its first '('.
        const std::string_view t = node_view(spec, src_);
        const std::string_view target = text::trim(t.substr(0, t.find('(')));
        if (target.empty() || target == ",") return;
        add_reference(name, std::string(target), spec, EdgeType::Implements);
      });
    });
  }

  // A companion object that lists supertypes (`companion object Factory :
  // JsonAdapter.Factory`): its class's, by the name it is known by
  // (Companion when it has none).
  void record_companion(TSNode n, const Context& ctx) {
    const std::string* container = container_of(ctx);
    if (!container) return;
    const TSNode name = field(n, "name");
    record_supertypes(n, *container, is_null(name) ? std::string_view("Companion") : node_view(name, src_));
  }

  // Appends a function (a method inside a container); returns the enclosing
  // name of its body.
  std::optional<int> record_function(TSNode n, const Context& ctx) {
    const std::string* container = container_of(ctx);
    ExtractedSymbol* sym = declare(n, container ? NodeType::Method : NodeType::Function, ctx);
    if (!sym) return std::nullopt;
    if (container) sym->qualified_name = *container + "." + sym->name;
    sym->parameters = kotlin_arity(first_child_of_kind(n, "function_value_parameters"));
    sym->parameter_types = argument_types_.parameters_of(n, visited_ancestors());
    return intern(sym->qualified_name.value_or(sym->name));
  }

  // A parameter each, but one with a default value may be left out, and a
  // `vararg` parameter takes any number, none included.
  Arity kotlin_arity(TSNode parameters) const {
    Arity arity;
    uint32_t all = 0;
    bool vararg = false;      // one of the parameters is a vararg
    bool next_vararg = false;  // the modifiers read make the next parameter one
    bool last_counted = false;  // the last parameter read counts among the least
    for_each_child(parameters, [&](TSNode c) {
      const std::string_view k = kind(c);
      if (k == "parameter_modifiers") next_vararg = node_view(c, src_).find("vararg") != std::string_view::npos;
      if (k == "parameter") {
        ++all;
        vararg = vararg || next_vararg;
        last_counted = !next_vararg;
        arity.least += last_counted ? 1 : 0;
        next_vararg = false;
      }
      // A default value follows the parameter it belongs to.
      if (k == "=" && last_counted) {
        --arity.least;
        last_counted = false;
      }
    });
    if (!vararg) arity.most = all;
    return arity;
  }

  // The arguments in parentheses and a trailing lambda; none with a spread
  // argument (`*items`), which passes any number. A lambda after the
  // parentheses is the grammar's call around this one (`f(x) { }`), which
  // the walk gives as `around`: tree-sitter's own parent lookup costs the
  // call's depth.
  static std::optional<uint32_t> kotlin_arguments(TSNode call, TSNode around) {
    std::optional<uint32_t> count = 0;
    const auto add = [&](TSNode c) {
      if (!count) return;
      if (kind(c) == "annotated_lambda") ++*count;
      if (kind(c) != "value_arguments") return;
      for_each_named_child(c, [&](TSNode argument) {
        if (!count || kind(argument) != "value_argument") return;
        const bool spread = !is_null(first_child_of_kind(argument, "spread_expression"));
        count = spread ? std::nullopt : std::optional<uint32_t>(*count + 1);
      });
    };
    for_each_child(call, add);
    if (!is_null(around) && lambda_after(around) && ts_node_eq(ts_node_named_child(around, 0), call)) {
      for_each_child(around, add);
    }
    return count;
  }

  // A call whose callee is a call with its arguments in parentheses: the
  // grammar's form of the lambda after them (`f(x) { }`), one call with it.
  static bool lambda_after(TSNode call) {
    return is_named_kind(call, "call_expression") && is_named_kind(ts_node_named_child(call, 0), "call_expression") &&
           is_null(first_child_of_kind(call, "value_arguments"));
  }

  // Records the call `n`, whose parent node is `parent`.
  void record_call(TSNode n, const Context& ctx, TSNode parent) {
    // The call around a call and its trailing lambda is that call itself,
    // recorded once, where the walk meets the inner node.
    if (lambda_after(n)) return;
    if (const TSNode callee = ts_node_named_child(n, 0); is_long_callee(callee)) {
      ExternalReference& ref = add_long_callee_call(out_, std::string(scope_of(ctx)), callee, n, src_);
      ref.arguments = kotlin_arguments(n, parent);
      ref.argument_types = argument_types_.of(first_child_of_kind(n, "value_arguments"), n, visited_ancestors());
      return;
    }
    const std::string path = callee_path(n, src_);
    if (text::after_last(path, '.').empty()) return;
    ExternalReference& ref = add_reference(std::string(scope_of(ctx)), "", n, EdgeType::Calls);
    set_dotted_target(ref, path);
    if (const TSNode callee = ts_node_named_child(n, 0); is_named_kind(callee, "navigation_expression")) {
      ref.constructed_class = constructed_class(ts_node_named_child(callee, 0), src_);
    }
    ref.arguments = kotlin_arguments(n, parent);
    ref.argument_types = argument_types_.of(first_child_of_kind(n, "value_arguments"), n, visited_ancestors());
    // A bare call of a parameter or a variable calls its value (`invoke`).
    if (is_named_kind(ts_node_named_child(n, 0), "identifier")) {
      ref.bound_locally = functions_.binds_value(ctx.scope, path, ts_node_start_byte(n));
      ref.unnamed_receiver = !ref.bound_locally && maybe_on_implicit_receiver(ctx.scope, path, ref.arguments);
      // Made in an extension function's own body, a bare call is looked up
      // on its receiver first: the receiver's class is the call's
      // receiver type.
      if (!ref.bound_locally) {
        if (const auto it = extension_receivers_.find(ctx.scope); it != extension_receivers_.end()) {
          ref.written_type = it->second;
        }
      }
    }
  }

  // Notes the receiver class of the function `fn`, whose scope is `scope`,
  // when it is an extension of one (overloads share their scope's name:
  // each notes its own afresh).
  void note_extension_receiver(int scope, TSNode fn) {
    std::string receiver = extension_receiver_class(fn, src_);
    if (receiver.empty()) {
      extension_receivers_.erase(scope);
    } else {
      extension_receivers_[scope] = std::move(receiver);
    }
  }

  // A name a bare call may call on an implicit receiver, with the number of
  // arguments such a call fits (none: any number).
  struct ReceiverName {
    std::string name;
    std::optional<Arity> arity;
  };

  // An extension function's name with the arguments it takes; none for any
  // other function.
  std::optional<ReceiverName> extension_name(TSNode fn) const {
    if (!is_extension(fn)) return std::nullopt;
    return ReceiverName{std::string(node_view(field(fn, "name"), src_)),
                        kotlin_arity(first_child_of_kind(fn, "function_value_parameters"))};
  }

  // Notes what the scope `scope`, opened inside `parent`, hands its bare
  // calls: its own name, and through `parent` the names of the scopes
  // around it. Only scopes with a name at or around them are kept, each
  // with a link to its parent (a copy of the names around each scope would
  // grow with the square of the depth in generated code).
  void note_receiver_names(int scope, int parent, std::optional<ReceiverName> own) {
    // Overloads share their scope's name: each notes its own afresh.
    if (!own && !receiver_names_.contains(parent)) {
      receiver_names_.erase(scope);
    } else {
      receiver_names_[scope] = ReceiverScope{parent, std::move(own)};
    }
  }

  // The same for the lambda or anonymous function `n`, which names the
  // variable it is passed for when it is an argument of a call
  // (`val lock = ReentrantLock().apply { lock() }`): it is not that
  // variable's value, and no call of that name reaches it.
  void note_lambda_receiver_names(TSNode n, int scope, int parent, const Descend& descend) {
    std::optional<ReceiverName> own;
    if (is_argument(descend.ancestors().up(0))) {
      if (auto binding = binding_name(n, descend.ancestors(), src_); binding && !binding->empty()) {
        own = ReceiverName{std::move(*binding), std::nullopt};
      }
    }
    note_receiver_names(scope, parent, std::move(own));
  }

  // Whether a bare call of `name` with `arguments` arguments in `scope` may
  // be made on an implicit receiver whose type the walk does not know,
  // rather than reach a function of the file: in an extension function of
  // that name whose parameters fit the call (`fun T.f() = f()` calls T's
  // own f when it has one, as members win over extensions; one that does
  // not fit names another overload), in a lambda passed for a variable of
  // that name, and in what they hold. Past kMaxEnclosingScopes scopes out
  // it may be.
  bool maybe_on_implicit_receiver(int scope, std::string_view name, std::optional<uint32_t> arguments) const {
    size_t looked = 0;
    for (auto it = receiver_names_.find(scope); it != receiver_names_.end();
         it = receiver_names_.find(it->second.parent)) {
      if (++looked > kMaxEnclosingScopes) return true;
      const std::optional<ReceiverName>& r = it->second.own;
      if (r && r->name == name && (!r->arity || !arguments || r->arity->fits(*arguments))) return true;
    }
    return false;
  }

  // A scope whose bare calls may call a name on an implicit receiver
  // (maybe_on_implicit_receiver): its own such name, if any, and the scope
  // around it.
  struct ReceiverScope {
    int parent = kNone;
    std::optional<ReceiverName> own;
  };
  // Per scope, what maybe_on_implicit_receiver reads; scopes with no such
  // name at or around them are absent.
  std::unordered_map<int, ReceiverScope> receiver_names_;
  // The receiver class of each extension function's scope
  // (extension_receiver_class); other scopes are absent.
  std::unordered_map<int, std::string> extension_receivers_;

  FunctionScopes functions_{
      {}, [this](TSNode fn, std::optional<Ancestors> above) { return kotlin_local_names(fn, above, src_); },
      &out_.scopes_too_deep};
  // The types the calls' arguments are written with.
  ArgumentTypes argument_types_{Language::Kotlin, src_};
};

}  // namespace

void extract_kotlin_file(TSNode root, std::string_view source, FileExtraction& out) {
  KotlinWalk(source, out).run(root);
}

}  // namespace ostrel
