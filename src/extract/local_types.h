// The class a local variable is known to hold, from what its function
// writes: a construction of the class assigned to it, or a type written on
// it. A call on such a variable names a method of that class as surely as a
// call on `C()` does, when nothing else is ever assigned to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/call_marks.h"
#include "extract/syntax.h"
#include "extract/tally.h"

namespace ostrel {

// What one function's code binds to each name: one class, or something
// the extractor cannot type (another value, a second class, a binding in a
// nested function).
class LocalTypes {
 public:
  // A binding of the function's own scope that holds an object of `cls`.
  void typed(std::string_view name, std::string_view cls);
  // A binding that holds no object yet (`None`, `null`, a declaration
  // without a value): the name is the function's, its class unchanged.
  void declared(std::string_view name);
  // Any other binding: the name's class is unknown.
  void unknown(std::string_view name);

  // None when the function never binds `name`; else its one class, or an
  // empty text when it has none.
  std::optional<std::string> find(std::string_view name) const;

 private:
  struct Binding {
    std::string cls;
    bool unknown = false;
  };
  std::map<std::string, Binding, std::less<>> bound_;
};

// Of `names` (each bound in `types`, repeats allowed), those `types` gives
// one class, not a union of several, with that class: sorted by name, each
// once.
std::vector<std::pair<std::string, std::string>> single_classes(const LocalTypes& types,
                                                                std::vector<std::string> names);

// What one function's own scope binds each name to, and over which bytes
// of the file: a value (a parameter, or a variable), a function or class
// the file defines there (a nested `def`, a function declaration, a
// variable declared with a function value, an imported name), or a name of
// the module (`global`) or of a function around it (`nonlocal`). Names
// bound in functions nested in it are theirs, not its.
class LocalNames {
 public:
  enum class Kind : uint8_t { Function, Parameter, Value, Global, Nonlocal };
  // Binds `name` over the bytes [from, to).
  void bind(std::string_view name, Kind kind, uint32_t from, uint32_t to);
  // Binds `name` over the whole of `node` (over nothing for a null node).
  void bind(std::string_view name, Kind kind, TSNode node) {
    bind(name, kind, ts_node_start_byte(node), end_byte(node));
  }
  // What `name` is bound to at `byte`; none when no binding holds there. A
  // declaration of an outer scope's name outranks any binding (the
  // function's assignments then bind that name), a variable a parameter, and
  // a value a function (the name may then hold either).
  std::optional<Kind> at(std::string_view name, uint32_t byte) const;

 private:
  struct Binding {
    uint32_t from = 0;
    uint32_t to = 0;
    Kind kind = Kind::Value;
  };
  std::map<std::string, std::vector<Binding>, std::less<>> bound_;
};

// The most functions, from a call's own outwards, in which a name it calls
// or calls on is looked up. Generated code may nest functions thousands
// deep, and a lookup through all of them for each call would take time that
// grows with the square of the depth; deeper names are not looked up (the
// call is then not resolved, and counted).
inline constexpr size_t kMaxEnclosingScopes = 256;

// The functions of one file as an extractor's walk meets them, by their
// scope number, each with the function around it; their bindings are read
// when a call first asks for them.
class FunctionScopes {
 public:
  // Reads the bindings of a function node.
  using Scan = std::function<LocalTypes(TSNode)>;
  // Reads the names a function node binds in its own scope, given the
  // node's ancestors when the walk that met it carried them.
  using Bind = std::function<LocalNames(TSNode, std::optional<Ancestors>)>;

  // Without `scan` no variable has a written type; without `bind` no name
  // is bound locally. `cut`, when given, counts the lookups that stopped
  // at kMaxEnclosingScopes (with the line of the function they started in).
  explicit FunctionScopes(Scan scan, Bind bind = {}, Tally* cut = nullptr)
      : scan_(std::move(scan)), bind_(std::move(bind)), cut_(cut) {}

  // Notes the function `node` that opens scope `scope` inside scope
  // `parent`, with its ancestors as the extractor's walk carries them (a
  // scan of a deeply nested function then never asks tree-sitter for them).
  void add(int scope, int parent, TSNode node, std::optional<Ancestors> above = std::nullopt);

  // The class `name` holds in scope `scope`: looked up in the innermost
  // function that binds the name, through the functions around it; empty
  // when none binds it (a module's name) or its class is unknown, and when
  // the lookup stopped at kMaxEnclosingScopes.
  std::string written_type(int scope, std::string_view name);

  // What `name` is bound to at `byte` in scope `scope`: its binding in the
  // innermost function (of the scope and those around it) whose bindings of
  // the name hold there, a `nonlocal` one handing it further out; none when
  // no function binds it there (a module's name). A lookup stopped at
  // kMaxEnclosingScopes answers Value: the name may be bound further out,
  // so a call of it is not taken for a call of the module's function.
  std::optional<LocalNames::Kind> binding_of(int scope, std::string_view name, uint32_t byte) {
    return look_up(scope, name, byte).kind_or_value();
  }

  // Whether `name`, called bare at `byte` in scope `scope`, is a value: bound
  // there (binding_of) to a parameter or a variable (kBoundLocally), not to
  // a function the file defines nor to the module's name (kUnbound); or
  // kLookupCut when the lookup stopped at kMaxEnclosingScopes, so that the
  // call is neither taken for the module's function nor said to call a
  // local value.
  LocalBinding binds_value(int scope, std::string_view name, uint32_t byte) {
    return look_up(scope, name, byte).value_binding();
  }

  // One lookup of a name through the functions around a scope, read both
  // ways (binding_of, binds_value).
  struct Lookup {
    // The binding found; none when no function binds the name there or
    // the lookup was cut.
    std::optional<LocalNames::Kind> kind;
    // Whether the lookup stopped at kMaxEnclosingScopes.
    bool cut = false;
    // As binding_of answers: Value for a cut lookup.
    std::optional<LocalNames::Kind> kind_or_value() const { return cut ? LocalNames::Kind::Value : kind; }
    // As binds_value answers.
    LocalBinding value_binding() const {
      if (cut) return kLookupCut;
      return kind == LocalNames::Kind::Parameter || kind == LocalNames::Kind::Value ? kBoundLocally : kUnbound;
    }
  };
  // Looks `name` up at `byte` from scope `scope` (a cut one counted once).
  Lookup look_up(int scope, std::string_view name, uint32_t byte);

 private:
  struct Scope {
    int parent = -1;
    TSNode node{};
    std::optional<Ancestors> above;
    std::optional<LocalTypes> types;
    std::optional<LocalNames> names;
  };
  // Counts a lookup from `scope` stopped at kMaxEnclosingScopes.
  void note_cut(int scope);
  // Reads the scope's types (or its names) unless read already; the names
  // with the types.
  void read(Scope& at, bool types);

  Scan scan_;
  Bind bind_;
  Tally* cut_ = nullptr;
  std::map<int, Scope> scopes_;
};

// The functions of one file and what each binds, collected by the
// extractor's own walk as it meets their nodes, and the questions of its
// calls about them, answered once the walk is done (a function's types
// cover all of its body). Reading a function's bindings when a call asks
// costs a walk of the function, and of each function nested in it again
// for each function around it: the square of the depth of a nest.
//
// A function's own scope holds the nodes below it but those in the
// function literals nested in it: a literal binds its names in its own
// scope, and the functions around it hold each name it binds as of no
// known class. Another function nested in one (only error recovery nests
// a declared function) adds its names to those of the functions around it
// up to the nearest literal.
class WalkedScopes {
 public:
  // `cut`, when given, counts the lookups that stopped at
  // kMaxEnclosingScopes (with the line of the function they started in).
  explicit WalkedScopes(Tally* cut = nullptr) : cut_(cut) {}

  // The walk visits a node `depth` deep next: the functions open that do
  // not hold it end. Call for every node visited, before what follows.
  void visit_at(uint32_t depth);
  // Opens the function `node` visited `depth` deep, a function literal
  // when `literal`.
  void open(TSNode node, uint32_t depth, bool literal);
  // Whether a function holds the node visited.
  bool in_function() const { return !open_.empty(); }

  // A parameter of the function opened last, of the class `cls` (empty:
  // none known): bound over all of the function.
  void parameter(std::string_view name, std::string_view cls);
  // What the node visited binds (LocalNames::bind, LocalTypes::typed and
  // LocalTypes::unknown) in the functions whose own scope holds it.
  void bind(std::string_view name, LocalNames::Kind kind, uint32_t from, uint32_t to);
  void typed(std::string_view name, std::string_view cls);
  void unknown(std::string_view name);

  // The function opened last opens the extractor's scope `scope`, inside
  // its scope `parent` (the scope of a call is looked up through the
  // functions of the scopes around it).
  void name_scope(int scope, int parent);

  // Asks for the class `name` holds in scope `scope` (as
  // FunctionScopes::written_type answers), for `tag`.
  void ask_type(int scope, std::string_view name, size_t tag);
  // Asks whether `name`, called bare at `byte` in scope `scope`, is a value
  // (as FunctionScopes::binds_value answers), for `tag`.
  void ask_binding(int scope, std::string_view name, uint32_t byte, size_t tag);
  // Answers the questions in the order asked, once the walk is done:
  // type(tag, cls) and binding(tag, bound).
  void answer(const std::function<void(size_t, std::string)>& type,
              const std::function<void(size_t, LocalBinding)>& binding);

 private:
  static constexpr size_t kNoFunction = static_cast<size_t>(-1);
  struct Function {
    TSNode node{};
    bool literal = false;
    // The last function opened inside it (itself when none): those between
    // are the functions nested in it.
    size_t last = 0;
    // The function of the scope around its scope, when it opens one.
    size_t around = kNoFunction;
    LocalTypes types;
    LocalNames names;
  };
  struct Open {
    size_t function = 0;
    uint32_t depth = 0;
  };
  struct Question {
    size_t function = kNoFunction;
    std::string name;
    uint32_t byte = 0;
    bool type = false;
    size_t tag = 0;
  };
  // The first of the open functions whose own scope holds the node visited.
  size_t own_from() const;
  // Whether a function literal nested in `function` binds `name`.
  bool bound_nested(size_t function, std::string_view name) const;
  std::string type_of(const Question& q);
  LocalBinding binding_of(const Question& q);
  void note_cut(size_t function);

  std::vector<Function> functions_;
  std::vector<Open> open_;
  // Name -> the literals that bind it (in their own scope): sorted before
  // the answers.
  std::map<std::string, std::vector<size_t>, std::less<>> bound_in_literals_;
  // The extractor's scope -> the function that opened it last.
  std::map<int, size_t> scopes_;
  std::vector<Question> questions_;
  Tally* cut_ = nullptr;
};

// Calls `bind` with each name a binding target binds (`x`, each name of
// `a, (b, *c)` or `{ a, b: [c] }`); a member or a subscript binds no name.
template <class F>
void for_each_bound_name(TSNode target, std::string_view source, F&& bind) {
  if (ts_node_is_null(target)) return;
  // Iterative: a generated file may nest a pattern deeper than the stack.
  walk_preorder(target, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
    const std::string_view k = kind(n);
    if (k == "identifier" || k == "shorthand_property_identifier_pattern") return bind(node_view(n, source));
    if (k == "attribute" || k == "subscript" || k == "member_expression" || k == "subscript_expression") return;
    descend(n, 0, [](TSNode c) { return ts_node_is_named(c); });
  });
}

// The class a written type names when it is a plain class name: `C`, or
// `mod.C` by its last dotted segment; empty for any other text.
std::string_view class_of_written_type(std::string_view written);

// What a type annotation's text says about the values it types, as class
// names: `holds` the class of the value itself, `item` that of what
// subscripting it gives (`xs[i]`), `iterated` that of what iterating it
// gives (`for x in xs`); each empty when the annotation does not say.
//
// `holds` is one class (`C`, `C<T>`, `mod.C`, in Python "C"), or the
// members of a union joined by '|' (`A | B<T>` gives "A|B"); the values that
// hold no object (None, null, undefined, Optional[...]) are left out of a
// union, since a call can only be made on the object. A member that is not a
// plain class name (an object type, a function type, a literal) leaves the
// whole union unknown. Only Python's containers give `item` and `iterated`:
// list[C], Sequence[C] and the like give C for both, set[C] and Iterable[C]
// for iteration, dict[K, C] and Mapping[K, C] for subscripting.
struct AnnotatedType {
  std::string holds;
  std::string item;
  std::string iterated;
};
enum class TypeSyntax { Python, TypeScript };
AnnotatedType annotated_type(std::string_view written, TypeSyntax syntax);

// The members of a `holds` text: "A|B" gives A and B.
std::vector<std::string_view> written_type_members(std::string_view holds);

}  // namespace ostrel
