// The types a call's arguments are written with, and the types a
// definition's parameters are declared with, as far as the code says them
// outright: among overloads taking the same number of arguments, the one
// whose parameters those types fit is the one the call means. Types are
// compared by their last name (namespaces and generic arguments dropped,
// arrays and pointers kept: `List<int>` is "List", `std::string` is
// "string", `char const*` is "char*"), the language's own spellings of one
// type made one ("String" and "string" of C#, "Int" of Kotlin are "string"
// and "int"). Held as ","-joined texts, an empty type where nothing is said.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/local_types.h"
#include "extract/syntax.h"
#include "repo/types.h"

namespace ostrel {

// The type of a `null` argument (nullptr in C++): it fits any parameter
// but one of a value type.
inline constexpr std::string_view kNullArgument = "null";
// The type of a parameter that takes any number of arguments (a `params`
// array, Java's `T...`, Kotlin's `vararg`, a C++ pack or `...`), followed
// by the type of each (none where unknown): every later argument is one
// of those, or the array of them.
inline constexpr std::string_view kAnyArguments = "...";

// Whether a call whose arguments have `arguments` types fits parameters of
// `parameters` types (both as ","-joined above): each argument of a known
// type fits its parameter (any, where that one's type is unknown): `null`
// any but a value type, others by equal names. From a parameter taking any
// number on, each argument fits its element type or is the array of them.
bool argument_types_fit(std::string_view arguments, std::string_view parameters);

namespace detail {
// The steps this thread has taken over sets of type parameters' names
// (nodes of them made or passed): a test reads it to tell work that grows
// with a file from work that grows with its square, without a clock.
inline thread_local uint64_t type_parameter_steps = 0;
}  // namespace detail

// Sets of the names of the type parameters in scope at the nodes of one
// file. A scope's set is the set around it with the names it declares
// itself: each set is a persistent search tree (a treap ordered by name and
// balanced by a hash of it) sharing all but the path to each added name
// with the set it was made from, so that the sets of a nest of N generic
// scopes take N log N nodes, not N² names.
class TypeParameterSets {
 public:
  using Set = uint32_t;
  static constexpr Set kEmpty = 0;

  TypeParameterSets() : nodes_(1) {}
  // `set` with `name` added; `set` itself is unchanged. The text of `name`
  // must outlive the sets.
  Set with(Set set, std::string_view name);
  bool contains(Set set, std::string_view name) const;

 private:
  struct Node {
    std::string_view name;
    size_t priority = 0;
    Set left = kEmpty;
    Set right = kEmpty;
  };
  // The tree `at` with `name` added: `at` itself when it holds the name,
  // else a tree of new nodes along the path to it.
  Set insert(Set at, std::string_view name, size_t priority);
  Set add(const Node& node);

  // nodes_[kEmpty] stands for the empty tree.
  std::vector<Node> nodes_;
};

// The names of the type parameters in scope at one node.
struct TypeParametersInScope {
  const TypeParameterSets* sets = nullptr;
  TypeParameterSets::Set set = TypeParameterSets::kEmpty;
  bool contains(std::string_view name) const { return sets != nullptr && sets->contains(set, name); }
};

// The types of calls' arguments in one file, the declarations of each
// calling function read once. The source and its tree outlive it.
class ArgumentTypes {
 public:
  ArgumentTypes(Language lang, std::string_view source) : lang_(lang), source_(source) {}

  // The types of the arguments in the argument list `arguments`, ","-joined
  // in order as `count_arguments` counts them: a literal's, a construction's
  // (`new T(..)`), a cast's, `typeof`'s, or a parameter's or local
  // variable's that the calling function declares with a written type; an
  // empty type for any other. Empty when no argument's type is known, or
  // any argument is passed by name (its place then says nothing).
  // `up` gives the ancestors of `call`, the call expression holding them.
  std::string of(TSNode arguments, TSNode call, const AncestorsWhile& up);

  // The number of arguments in `arguments` (as `count_arguments` gives it:
  // none for a null node) and their types (as `of` gives them), read in
  // one pass over the list.
  struct Written {
    std::optional<uint32_t> count;
    std::string types;
  };
  Written read(TSNode arguments, TSNode call, const AncestorsWhile& up);

  // The types of `definition`'s parameters (a method, constructor or
  // function of C#, Java, Kotlin or C++), ","-joined in order: an empty
  // type where the declaration says none the call can be matched against (a
  // type parameter of it or of a class around it, `var`, `auto`), "..." and
  // the type of each for a parameter taking any number. None for another
  // language, a definition without a parameter list, or one whose arguments
  // do not line up with its parameters (a C# extension method, callable
  // either way).
  // `up` gives the ancestors of `definition`.
  std::optional<std::string> parameters_of(TSNode definition, const AncestorsWhile& up);

 private:
  // What is known around a node: the innermost function (itself
  // included; null for none), and the names of the type parameters
  // declared on it and around it (a generic method, its generic classes,
  // C++ templates), a set of generic_.
  struct Around {
    TSNode function;
    TypeParameterSets::Set generic = TypeParameterSets::kEmpty;
  };

  // The type one argument expression of a call is written with; empty when
  // unknown. `function_of_call` gives the function the call is made in.
  std::string type_of(TSNode argument, const std::function<TSNode()>& function_of_call);
  // What is known around `n`, whose ancestors `up` gives.
  const Around& around(TSNode n, const AncestorsWhile& up);
  // The declared types of the names `function` binds (none for a null
  // node); `function` is one around() has answered for.
  const LocalTypes& declared_in(TSNode function);
  // Whether declared_in need not look below `n` (`n` itself may declare):
  // a Java node without a brace in it that holds no statements nor
  // parameters, which can hold no declaration.
  bool holds_no_declaration(TSNode n);

  Language lang_;
  std::string_view source_;
  // Where the source writes `{`, once asked for.
  std::optional<std::vector<uint32_t>> braces_;
  // By the start byte of a calling function: what it declares.
  std::map<uint32_t, LocalTypes> functions_;
  // By node: what around() found.
  std::unordered_map<const void*, Around> around_;
  // The sets of type parameters' names in around_.
  TypeParameterSets generic_;
};

}  // namespace ostrel
