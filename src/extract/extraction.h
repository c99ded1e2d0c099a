// The records of one parsed source file, filled by the language extractors
// and read by the graph writer, and the dispatch from a file's language to its
// extractor.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/call_marks.h"
#include "extract/syntax.h"
#include "extract/tally.h"
#include "repo/types.h"

namespace ostrel {

// Enclosing name of top-level code; the only caller the writer maps to the
// file node.
inline constexpr std::string_view kModuleScope = "<module>";

// How many arguments a function or method takes: at least `least`, at most
// `most` (none: any number more, as a varargs parameter takes).
struct Arity {
  uint32_t least = 0;
  std::optional<uint32_t> most;

  bool operator==(const Arity&) const = default;
  // Whether a call written with `arguments` arguments fits.
  bool fits(uint32_t arguments) const { return arguments >= least && (!most || arguments <= *most); }
  // As the node's metadata keeps it: "2", "1-3" (two bounds), "1+" (no
  // upper bound).
  std::string text() const;
  // The arity a `text()` gives; none for any other text.
  static std::optional<Arity> parse(std::string_view text);
};

// A declaration found in the file.
struct ExtractedSymbol {
  // The name the node id uses (generated for anonymous functions).
  std::string name;
  // Container-qualified name as the language writes it (Server.Handle).
  std::optional<std::string> qualified_name;
  std::optional<std::string> signature;
  // Enclosing class, type, impl target or module.
  std::optional<std::string> parent;
  // Documentation from an adjacent comment.
  std::optional<std::string> description;
  SourceSpan span;
  Visibility visibility = Visibility::Public;
  NodeType kind = NodeType::Function;
  // Annotations, attributes, decorators and an override keyword on the
  // declaration (markers.h), filled after the extractor ran.
  std::vector<std::string> marks;
  // The arguments a function or method takes, where the language lets one
  // name stand for several of them that differ in their parameters (Java,
  // Kotlin, C#, C++): among overloads, a call reaches the one it fits.
  std::optional<Arity> parameters;
  // The arguments the other overloads of a C++ function defined in its
  // class's body take, as the class declares them without a body (defined
  // elsewhere, where no call of the bare name finds them): a call the
  // definition fits may mean one of them as well.
  std::vector<Arity> declared_overloads;
  // The types of its parameters (argument_types.h), kept for a function or
  // method that shares its name with another of its class or file that
  // counts its arguments: among overloads the call's count fits, the one
  // its arguments' written types fit is the one it means.
  std::optional<std::string> parameter_types;
  // Whether the parameter types are kept though no overload shares the
  // name: a Java static method, which a file may import beside a library's
  // method of its name, and which the types then tell apart.
  bool keeps_parameter_types = false;
  // A local of the function around it: a function bound to a name of that
  // function (a nested `def`, a function declaration or a variable declared
  // with a function value in its body), which no receiver reaches; or a
  // function assigned to a member of an object a variable of that function
  // holds (`response.text = ...`), which a receiver reaches only inside it.
  // Carried, not stored.
  bool local = false;
  // A JavaScript or TypeScript class member written `#name`: named without
  // its mark, as its calls are, but reached only by a call written
  // `….#name`, which reaches nothing else. Stored as the node's
  // "private_name".
  bool private_name = false;
  // A TypeScript class member declared `private`: its class's own, which no
  // call made in a subclass reaches. Stored as the node's "private_member".
  bool private_member = false;
  // A Java class or interface that names no base type and under which the
  // members of no other body (an anonymous class, an enum, a record) are
  // filed: a bare call of one of its members' names, made in a member of
  // that name, reaches only its members. Stored as the node's
  // "own_members_only".
  bool own_members_only = false;
  // A JavaScript or TypeScript method of an object literal, or a function
  // a property of one is set to, where a declaration binds the literal to
  // a name: that name, with the keys of the literals around it (`traps` of
  // `const traps = { has() {} }`, `a.b` of `const a = { b: { f() {} } }`).
  // Only a call through that name reaches it. Carried, not stored.
  std::string literal_binding;
  // A Rust method of an impl block that implements a trait: the trait's
  // path as written, without type arguments (`de::Error`, Read of
  // `Read<'a>`). A path through that trait
  // (`ser::Error::custom`) reaches only its own impl's method, and a call
  // through `self` prefers the type's inherent methods. Stored as the
  // node's "impl_trait".
  std::optional<std::string> impl_trait;
  // A C# method implementing a member of an interface explicitly (`void
  // ICollection<T>.Add(T item)`): the interface as written. No call of its
  // simple name reaches it, only one through that interface, whose type
  // the call does not show. Stored as the node's "explicit_interface".
  std::optional<std::string> explicit_interface;
};

// One imported module, file or path.
struct ExtractedImport {
  // What the import names after the extractor's normalisation ("fmt", ./lib/util).
  std::string specifier;
  std::vector<std::string> imported_names;
  // The names of `imported_names` that stand for a name of another spelling
  // in the module, each with that name (`from m import a as b` gives {b, a}),
  // in statement order. Stored beside the names, so that resolution follows
  // an alias to what the module defines.
  std::vector<std::pair<std::string, std::string>> aliased_names;
  // Local alias; carried, not stored.
  std::optional<std::string> alias;
  SourcePosition position;
  // Brings in every name of the module (Rust `*`, Java `.*`); carried, not stored.
  bool wildcard = false;
  // Written inside a function or class body (Python's `def f(): from m
  // import g`): it binds its names there, not in the module, so the module
  // re-exports none of them. Stored as the edge's "local_names".
  bool local = false;
};

// A use of a name that extraction does not resolve (calls above all), with
// the marks extraction saw on it when it is a call.
struct ExternalReference : CallMarks {
  // Enclosing name: "<module>" for top-level code, else the scope's name.
  std::string caller;
  // The name resolution looks up; for a call the callee's last segment.
  std::string target;
  // The whole written name when it had a receiver or a path (fmt.Println).
  std::optional<std::string> qualified_path;
  // Route registrations carry "route_registration", "http_method", ...
  std::map<std::string, std::string> metadata;
  SourcePosition position;
  EdgeType kind = EdgeType::Calls;
};

// Functions a C or C++ file declares without defining, and defines.
struct CInterface {
  std::vector<std::string> declares;
  std::vector<std::string> defines;
  bool empty() const { return declares.empty() && defines.empty(); }
};

// Why a declaration was left out: what stands where its name should.
enum class SkippedName {
  Keyword,       // a keyword: a macro read as a type before `namespace` or `class`
  OverLines,     // a name that runs over several lines
  NoParameters,  // a function definition without a parameter list (`MACRO detail {`)
  NotAName,      // any other text that is no identifier, operator name or template-id
};
inline constexpr size_t kSkippedNameKinds = 4;

// Declarations left out because what stands as their name is not a name,
// counted by why, each kind the makings of one warning line.
struct SkippedNames {
  std::array<Tally, kSkippedNameKinds> by_kind;

  void add(SkippedName kind, std::string latest) { by_kind[static_cast<size_t>(kind)].add(std::move(latest)); }
  const Tally& of(SkippedName kind) const { return by_kind[static_cast<size_t>(kind)]; }
  uint64_t count() const {
    uint64_t n = 0;
    for (const Tally& t : by_kind) n += t.count;
    return n;
  }
};

// Everything extraction yields for one file; lists keep append order.
struct FileExtraction {
  std::vector<ExtractedSymbol> symbols;
  std::vector<ExtractedImport> imports;
  std::vector<ExternalReference> references;
  // Unqualified calls to the language's builtins, moved out of `references`.
  std::vector<ExternalReference> builtin_calls;
  // Names the file binds itself where a builtin has the same name (Python:
  // a name or alias it imports, a class or function at its top level): a
  // bare call of one calls the file's own, not the builtin. Carried, not
  // stored.
  std::set<std::string, std::less<>> own_names;
  // The objects the module makes at its top level, by name, with the class
  // each is known to hold (python_module_objects,
  // typescript_module_objects): a call on one reaches a method of that
  // class, never a function or another object's method of the module.
  // Carried, not stored.
  std::vector<std::pair<std::string, std::string>> module_objects;
  // The first place where each function or method of this file is used as
  // a value (value_uses.h), by name.
  std::map<std::string, SourcePosition, std::less<>> value_uses;
  // Go: the method names of each interface type the file declares, in
  // source order, by the interface's name. A type satisfies an interface
  // without naming it, so these names are all that ties a method to it.
  std::map<std::string, std::vector<std::string>, std::less<>> interface_methods;
  CInterface c_interface;
  // Declarations left out because what stands as their name is not a name
  // (C and C++: no identifier, operator name or template-id); counted as
  // warnings.
  SkippedNames skipped_names;
  // Anonymous functions nested too deep to be named (anonymous.h): not
  // recorded, their calls kept with the function around them; counted as
  // a warning.
  Tally nested_too_deep;
  // Lookups of a called name stopped at kMaxEnclosingScopes functions out
  // (local_types.h): those calls are not resolved; counted as a warning.
  Tally scopes_too_deep;
  // Calls whose callee was written over more than kMaxCalleeBytes: kept as
  // calls on an unnamed object, without their written path; counted as a
  // warning.
  Tally long_callees;
};

// Runs the language's extractor over a tree parsed from exactly `source`,
// then moves builtin calls out of the references. Never fails; Unknown gives
// an empty extraction.
FileExtraction extract_symbols(Language lang, const TSTree* tree, std::string_view source);

// Appends a symbol and returns a copy of its name.
std::string push_symbol(std::vector<ExtractedSymbol>& symbols, ExtractedSymbol symbol);

// Appends a Public symbol of `kind` spanning `n`.
ExtractedSymbol& add_symbol(FileExtraction& out, std::string name, TSNode n, NodeType kind);
// Appends a reference of `kind` positioned at `at`.
ExternalReference& add_reference(FileExtraction& out, std::string caller, std::string target,
                                 TSNode at, EdgeType kind);
// Target and qualified path of a reference to a dotted name: the last
// segment, and the whole text when it has more than one.
void set_dotted_target(ExternalReference& ref, std::string_view written);

// The longest callee a call keeps the text of (its qualified path). Only
// generated code writes longer ones: a chain `x.a().a()...` of N calls
// would give its calls N² bytes of paths, and every step that reads them
// would take that time.
inline constexpr uint32_t kMaxCalleeBytes = 4096;
// Whether the callee node `fn` of a call is written over more than
// kMaxCalleeBytes.
bool is_long_callee(TSNode fn);
// Adds the call `at` of the long callee `fn` (is_long_callee) made in
// `caller`: its target the last segment of the callee (after the last of
// `separators` in its last bytes), its qualified path "().<target>", made
// on an object the reference does not name; counted in out.long_callees.
ExternalReference& add_long_callee_call(FileExtraction& out, std::string caller, TSNode fn, TSNode at,
                                        std::string_view source, std::string_view separators = ".");

// The class whose object `receiver` constructs on the spot, named by a
// plain identifier: `C()` and `C(x)`, `new C()` (also `new C<T>()` in Java
// and C#), `C{}` and `&C{}`, in parentheses or not. Empty for any other receiver, a null node included.
std::string constructed_class(TSNode receiver, std::string_view source);

// The arguments an argument list holds: its named children but comments;
// none for a null node.
std::optional<uint32_t> count_arguments(TSNode list);

// "GET": the method of a Python route decorator that names none.
inline std::string default_http_method() { return "GET"; }

}  // namespace ostrel
