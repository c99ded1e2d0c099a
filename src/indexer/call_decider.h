// The decider of the call resolution pass: what becomes of one pending call
// or stored reference (an edge to which symbol, at which confidence, or a
// declined site with its reason), from the pass's indexes alone. It reads
// no database and writes nothing but its own caches, so deciders over the
// same indexes run on any number of threads at once, each with caches of
// its own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "indexer/declined_sites.h"
#include "indexer/resolution_indexes.h"
#include "indexer/staging.h"
#include "repo/types.h"
#include "resolve/ruby_ancestry.h"

namespace ostrel::indexer {

// Method names too common to resolve through a receiver (then, map, get ...).
bool in_method_blocklist(std::string_view name);
size_t method_blocklist_size();

// The confidence tiers, as the single-precision values they are stored as.
namespace confidence {
inline constexpr float kSameFile = 1.0f;
inline constexpr float kImportByName = 0.95f;
inline constexpr float kReexportChain = 0.9f;
inline constexpr float kSameScope = 0.85f;
inline constexpr float kImportedFile = 0.7f;
inline constexpr float kBareName = 0.3f;
}  // namespace confidence

// A metadata text as a map of texts; none when absent, not JSON, not an
// object, or holding a value that is not a text.
std::optional<std::map<std::string, std::string>> text_map_of(const std::optional<std::string>& text);

// ---- The receiver check ----------------------------------------------------------

// The receiver type of a call written as a "::"-qualified path.
struct QualifiedReceiver {
  std::string type_name;
  bool two_segments = false;  // the path was exactly Type::member
};

// The module name of a file for the receiver check: its stem, or for
// "mod.<ext>" the name of its directory; absent when not valid UTF-8.
std::optional<std::string> module_name_of(std::string_view file_path);

// Whether the candidate fits the call's receiver type; always true without
// a receiver.
bool receiver_matches(const std::optional<QualifiedReceiver>& receiver, std::string_view member,
                      const SymbolIndex& qualified_index, const OwnerTable& owners, const SymbolIndex& names,
                      std::string_view candidate_id, std::string_view candidate_file, bool allow_free_fn);

// ---- Calls that may reach their own caller ---------------------------------------

// True where a bare name never reaches a member of a class or type (no
// implicit receiver): Python, JavaScript, TypeScript, Go, Rust and PHP.
bool bare_call_skips_members(Language language);

// True where a function nested in another is a local of the function that
// holds it, reached by a bare name only from inside that function, where it
// shadows a namesake: every language but PHP (a named function declared
// inside another is global once that one ran) and Ruby (a `def` inside a
// method defines a method of the class).
bool nested_functions_are_local(Language language);

// The object a qualified call is made on: its written path before the last
// ".", "::" or "->" ("self.__dict__" for self.__dict__.get, "this" for
// this->flush); the whole path without one.
std::string_view call_receiver(std::string_view qualified_path);

// Whether `receiver` is the calling method's own object in `language`:
// self or cls (Python), this (JavaScript, TypeScript, Java, Kotlin, C#,
// C++, and C, whose headers may hold C++), this, self or static (PHP), self or Self (Rust), self (Ruby), or the
// caller's own type named by `owner_type` (a static call through it).
bool is_own_receiver(Language language, std::string_view receiver, std::string_view owner_type);

// Whether `file_path` is the module a qualified call names by `receiver`:
// its stem is the receiver, or it is a package's or directory's own file
// (__init__, index, mod) in a directory of that name.
bool names_module(std::string_view file_path, std::string_view receiver);

// ---- The Ruby step ---------------------------------------------------------------

// How the Ruby step reads a call's receiver: the caller's own object (no
// receiver, or "self"), a constant path, or something it cannot follow.
struct RubyReceiver {
  enum class Kind { Own, Constant, Opaque };
  Kind kind = Kind::Own;
  std::string constant;  // Constant: the receiver as written ("::Billing::Invoice")
};
RubyReceiver ruby_receiver_of(const std::optional<std::string>& qualified_path);

// What the pass does with one Ruby lookup: draw the edge to a method of the
// found file, decline the call at once, or go on with the general matching
// carrying a pending outcome that replaces the reason of a later decline.
struct RubyVerdict {
  enum class Kind { Found, DeclineNow, Pending };
  Kind kind = Kind::Pending;
  std::string file;                                   // Found
  DeclineReason reason = DeclineReason::NoCandidate;  // DeclineNow, Pending
  std::string detail;                                 // DeclineNow, Pending
  std::string ns;  // Found: the class or module that defines the method
};
RubyVerdict ruby_verdict(const ruby_ancestry::RubyLookup& lookup);

// ---- Deciding one work item ------------------------------------------------------

struct Item;

// Whether a call is written in a form that calls a method and so never
// constructs a type: any call in Java or C# (a construction there takes
// `new`), a call on an object its reference does not name, and a C or C++
// call through `.` or `->`.
bool is_method_call_form(const Item& item);

// The receiver a call made on an object its reference does not name (a
// call's result, a cast) is given for the decision: a text no variable,
// module, class or own receiver is written as, so the call is one made on
// an object of unknown type, never a bare one.
inline constexpr std::string_view kUnnamedReceiver = "()";

// How a candidate stands among the overloads of its name in its class (the
// symbols of the name in its file with its owner, whose nodes record the
// arguments they take).
enum class OverloadFit {
  Alone,   // no overloads and no recorded arguments to check, or the count is unknown
  Chosen,  // the one whose parameters fit the call's arguments
  Unfit,   // another overload is the one that fits
  Unsure,  // none fits, or several do: the call cannot tell which it reaches
};

// The fit of `entries[at]` for a call of `arguments` arguments (none: not
// counted). The overloads of one class lie together in `entries`, which
// keeps a name's symbols file by file.
OverloadFit overload_fit(std::span<const SymbolEntry> entries, size_t at, std::optional<uint32_t> arguments,
                         const OwnerTable& owners);

// The overloads among one call's candidates that a file holds, grouped by
// their owner (the entries that count their arguments), for files holding
// many of them: each such entry has the number of its group. Kept for one
// decision only (the candidates may be a copy made for it).
struct OverloadGroups {
  std::vector<std::vector<const SymbolEntry*>> groups;
  std::unordered_map<const SymbolEntry*, size_t> group_of;
  // Per group, once counted for the call's arguments: its overloads and
  // those that take the arguments.
  std::vector<std::optional<std::pair<size_t, size_t>>> counts;
};

// overload_fit, with the groups of a file holding more than a few of the
// candidates kept in `memo`: a call has each of its candidates fitted, and
// scanning the file's entries for each would take time that grows with the
// square of the namesakes a file holds (generated code may hold
// thousands). `memo` serves one span of `entries` only.
OverloadFit overload_fit(std::span<const SymbolEntry> entries, size_t at, std::optional<uint32_t> arguments,
                         const OwnerTable& owners, OverloadGroups& memo);

// A reason and detail that an earlier step (the Ruby lookup) holds for a call.
using PendingOutcome = std::pair<DeclineReason, std::string>;

// The facts about one work item that every step reads.
struct Item {
  const StoredRef* ref = nullptr;  // none for a call
  size_t call = 0;                 // a call's number among the pending calls
  std::string name;
  std::optional<std::string> metadata;  // the metadata text handed to a write
  std::optional<std::string> qualified_path;
  std::string_view caller_id;
  uint32_t line = 0;  // a call's position; 0 for a stored reference
  uint32_t column = 0;
  std::string_view caller_file;  // the head of caller_id
  bool own_receiver = false;     // written through the caller's own receiver variable
  // A bare call of a name the caller binds to a parameter or a local
  // variable: it calls that value, never a function of the project; or
  // one whose binding was not looked up that far out (kLookupCut).
  LocalBinding bound_locally = kUnbound;
  // The class of an object constructed on the spot that the call is made
  // on, as extraction marked it; empty for any other receiver.
  std::string_view constructed_class;
  // The class the receiver is written to hold (a variable's or a field's
  // type); of a union, the one member that is a class with a method of the
  // name, or empty.
  std::string written_type;
  bool written_in_union = false;  // the written type was a union
  std::string written_alias;     // the import alias the call or base was written with
  // The number of arguments the call is written with, where counted.
  std::optional<uint32_t> arguments;
  // A PHP class name a reference wrote with its namespace
  // (`\App\Models\User`, `Models\User`); `name` is then its last segment.
  // Empty for a name written bare.
  std::string php_written;
  std::optional<std::string> family;
  Language language = Language::Unknown;
  bool builtin = false;
};

// Where the decision on one work item goes: an edge to draw or a site to
// decline.
class DecisionSink {
 public:
  // Draws the edge of `item` to `target`; false when nothing was written
  // (the decision then goes on as if the target had not been found).
  virtual bool edge(const Item& item, std::string_view target, const std::optional<std::string>& metadata,
                    float score) = 0;
  // Records a declined site.
  virtual void declined(DeclinedSite site) = 0;

 protected:
  ~DecisionSink() = default;
};

// The caches of the decisions made on one thread. They only spare repeated
// lookups: what they hold never changes an outcome.
struct DecisionCaches {
  TextMap<std::optional<std::string_view>> families;
  TextMap<std::set<std::string, std::less<>>> reexport_memo;
  std::string memo_file;  // the caller file the memo serves
  // The C and C++ headers the memo file includes, directly or through
  // other headers; computed when first needed.
  std::optional<std::set<std::string, std::less<>>> included_headers;
};

// Decides what becomes of a work item from the indexes alone. It reads the
// indexes and the calls it is given and writes nothing but its caches, so
// deciders over the same indexes may run on several threads at once, each
// with caches of its own.
class CallDecider {
 public:
  CallDecider(const Indexes& idx, DecisionCaches& caches) : idx_(idx), caches_(caches) {}

  // The facts of the pending call numbered `number`, read back as `call`
  // (its views must outlive the item).
  Item describe_call(size_t number, const PendingCallView& call);

  // The facts of a stored reference.
  Item describe_ref(const StoredRef& ref);

  // Hands `sink` the edge or the declined site the item comes to (a
  // stored reference is never declined but by the Ruby step). A call comes
  // to exactly one of them when its edges are always drawn.
  void decide(const Item& item, DecisionSink& sink);

  // The declined-site record of an item: a stored reference has line and
  // column 0 and its name without the "unresolved:" prefix.
  static DeclinedSite site_of(const Item& item, DeclineReason reason, std::optional<std::string> detail);

 private:
  // Fills in what follows from the caller and the name.
  Item complete(Item item);

  // The class a written receiver type gives a call of `method`: the type
  // itself, or of a union ("A|B") the one member that is the owner of a
  // method of the name somewhere in the project (empty when none or
  // several are).
  std::string_view written_class(std::string_view written, std::string_view method) const;

  // The candidates among `entries` that the item's receiver reaches by its
  // class: methods of the caller's file owned by the class of an object
  // constructed on the spot or of a receiver written to hold one class (not
  // a union). Empty when the receiver's class is not known.
  std::vector<SymbolEntry> typed_candidates(const Item& item, std::span<const SymbolEntry> entries) const;

  // The language family of a path, cached.
  std::optional<std::string_view> family_of(std::string_view path);

  // Hands `sink` the declined site of a call (a stored reference is never
  // recorded); a pending outcome replaces the reason and detail given.
  static void decline(const Item& item, const std::optional<PendingOutcome>& pending, DeclineReason reason,
                      std::optional<std::string> detail, DecisionSink& sink);

  // A call through the base: an edge to the base class's method, or a
  // declined site saying why there is none (never a match by name, which
  // finds the calling method itself).
  void base_call(const Item& item, DecisionSink& sink);

  // True when the item is done.
  bool ruby_step(const Item& item, std::optional<PendingOutcome>& pending, DecisionSink& sink);

  // The edge to the method the Ruby lookup found in the class or module
  // `ns` of `file`; false when the graph has no such node or the edge was
  // not drawn.
  bool ruby_found(const Item& item, const RubyVerdict& found, DecisionSink& sink);

  // Why a candidate is out of a call's reach, for the detail of a decline.
  enum class OutOfReach {
    Receiver,         // the caller itself, a member named without its receiver
    NestedElsewhere,  // a function nested in a function that does not hold a bare call
    LocalFunction,    // a local function of a function, named through a receiver
    AssignedMember,   // a member assigned to an object the call cannot see
    BoundLocally,     // any candidate of a bare name the caller binds to a value
    NotNamed,         // a type, overload, path, alias's file or PHP class the call does not name
    LookupCut,        // any candidate of a bare name whose binding was not looked up that far out
  };
  static constexpr size_t kOutOfReachKinds = 7;

  // Why the call cannot reach the candidate; none when it can. Out of reach:
  // anything a bare call names that the caller binds to a parameter or a
  // local variable; a member of a type that a bare call cannot name; a
  // function nested in another, from outside the function that holds it,
  // where nested functions are locals; a local function of a function
  // through any receiver; a member assigned to an object (`res.get = ...`)
  // through a receiver that is not that object in its scope; the caller
  // itself unless the call can really be recursion (a bare call, or one
  // through the caller's own receiver); a method of another type than a Rust
  // path names.
  std::optional<OutOfReach> out_of_reach(const Item& item, const SymbolEntry& candidate) const;
  bool reaches(const Item& item, const SymbolEntry& candidate) const { return !out_of_reach(item, candidate); }

  // Whether a C or C++ "::" path can name the candidate by the namespace or
  // type it starts with: one the project declares in a C or C++ file
  // (never `fs::path` of a namespace alias, nor `T::f` of a template
  // parameter); the standard library's `std` only in a file that declares
  // it itself (a specialisation the project adds). True for a global
  // `::f` and for any other call.
  bool c_path_names(const Item& item, const SymbolEntry& candidate) const;

  // Whether a qualified call sees the object a member assigned to one (a
  // JavaScript or TypeScript node named `obj.member`) was assigned to: an
  // object a variable of a function holds (extraction marks such a member a
  // local) inside that function only; any other from anywhere in the
  // candidate's file, and from a file that imports the object by name from
  // it. True for any other candidate.
  bool sees_assigned_object(const Item& item, const SymbolEntry& candidate) const;

  // Whether the form of the work item lets it reach the candidate at all: a
  // stored reference never reaches the node it is made from, and a call in
  // a method-call form never reaches a type.
  bool reaches_by_form(const Item& item, const SymbolEntry& candidate) const;

  // Whether the candidate's file is one the caller's file imports under the
  // alias the call was written with: an alias of another library's name
  // (`from werkzeug import abort as _abort`) never reaches the project's
  // namesake, the caller itself included.
  bool alias_brings(const Item& item, const SymbolEntry& candidate) const;

  // Whether a bare call reaches a function nested in another: from the
  // function that holds it, or from any function nested in that one.
  bool reaches_nested(const Item& item, const SymbolEntry& candidate) const;

  // Whether the candidate is a local function around a bare call, which
  // shadows its namesakes where nested functions are locals.
  bool shadows(const Item& item, const SymbolEntry& candidate) const;

  // Whether a candidate of the caller's own file is reached at the
  // same-file tier: a member (a method) only through the caller's own
  // receiver, its class's name (also as an object constructed on the spot
  // or a variable written to hold one), or a bare call where bare names reach the
  // enclosing class's members; anything else the file defines by a bare
  // call, or by a qualified one whose qualifier names the file's own
  // object, class or module (through a Rust path only where the path names
  // the file's module).
  bool reached_in_own_file(const Item& item, const SymbolEntry& candidate) const;

  // Whether a qualified call's qualifier names the caller's file's own
  // object (the calling method's receiver), the class or object that holds
  // the candidate, or the file's own module: `json.dumps` in a file that
  // defines `dumps` names another module.
  bool names_caller_file(const Item& item, const SymbolEntry& candidate) const;

  // Whether the class or namespace named `holder` holds the candidate: it
  // is the candidate's owner, or, where extraction records no owner (a
  // Python nested class, a C or C++ function), the candidate's file
  // defines a type or namespace of that name; a C or C++ function defined
  // in a class's body is held by that class alone.
  bool holds(const Item& item, const SymbolEntry& candidate, std::string_view holder) const;

  // Whether `receiver` names the caller's file as a module: CommonJS
  // `exports`, the file's own package written out, or a name the file
  // imports from itself.
  bool names_own_module(const Item& item, std::string_view receiver) const;

  // The package or namespace a Java, Kotlin or C# file declares; empty for
  // any other file.
  std::string_view package_of(std::string_view file) const;

  // Whether a qualified call can construct the type `candidate`: its
  // qualifier is a "::" path, the class that holds the type, the type's
  // package, a name the caller's file imports or an imported module. A
  // call through an object (`c.Request.Context()`) never reaches a type.
  bool constructs(const Item& item, const SymbolEntry& candidate) const;

  // Whether a call through a receiver of class `cls`, a class of the
  // caller's file without a method of the name, reaches the candidate as
  // the method `cls` inherits from its bases.
  bool inherits_from_own_file(const Item& item, std::string_view cls, const SymbolEntry& candidate) const;

  // The modules of the project a qualified call's whole qualifier names:
  // `pkg` of pkg.helper after `import pkg`, `pkg.sub` of pkg.sub.helper
  // where pkg.sub is a module of the project. An attribute of a module
  // (`requests.codes.get`), a call's result or any other chain names none.
  std::vector<std::string_view> receiver_modules(const Item& item) const;

  // The file of the module `segments` name, reached from `imported`, the
  // file an import of the first segment brings: that file, or a module
  // file below its package; none when the project has no such module.
  std::optional<std::string_view> module_file(std::string_view imported,
                                              std::span<const std::string_view> segments) const;

  // Files that re-export the name from the `modules` the call's receiver
  // names, one to four import hops beyond them.
  const std::set<std::string, std::less<>>& module_reexports(const Item& item,
                                                             const std::vector<std::string_view>& modules);

  // Whether a file can pass the candidate on to another by its name (an
  // import or re-export of it): it is defined at the top level of its file,
  // not a member of a type nor a function nested in another.
  bool reexportable(const SymbolEntry& candidate) const;

  // Whether the import of `file` by `importer`, a file the re-export walk
  // reached, passes the name on: it lists the name at the module's level,
  // or it passes on every name of that file (`export * from`).
  bool passes_on(std::string_view importer, const ImportedFile& file, std::string_view name) const;

  // Walks up to four import hops from `start` (reached already) through
  // files whose import at the module's level passes the name on (an import
  // in a function's body re-exports nothing); the files reached beyond
  // `start`.
  std::set<std::string, std::less<>> reexport_walk(std::vector<std::string> start, std::string_view name) const;

  // The C or C++ headers the caller's file includes, directly or through
  // other headers.
  const std::set<std::string, std::less<>>& included_headers(std::string_view caller_file);

  // What the candidates of a bare C or C++ call tell beyond their files:
  // how many C and C++ files define the name, and which header the caller
  // includes (directly or through other headers) defines it as a function,
  // when one does and no other does. Nothing for any other call.
  struct CIncludeFacts {
    size_t definitions = 0;
    std::string_view defining_header;  // empty: none, or several
  };
  CIncludeFacts c_include_facts(const Item& item, std::span<const SymbolEntry> entries);

  // Whether a bare C or C++ call names one function of the whole program:
  // the candidate is the only definition of the name among the C and C++
  // files (`c_definitions` counts them), not static, and a header the
  // caller includes declares it.
  bool declared_for_caller(const Item& item, const SymbolEntry& candidate, size_t c_definitions);

  // How `entries[at]` stands among the overloads of its name for the call
  // (overload_fit); the caller itself also stands unsure where a method of
  // the name that its class inherits fits the call, which it then may mean.
  // `memo` serves this span of `entries` only (overload_fit).
  OverloadFit fit_of(const Item& item, std::span<const SymbolEntry> entries, size_t at, OverloadGroups& memo) const;

  // Whether a C or C++ call cannot tell `entries[at]` from a namesake that
  // counted arguments do not tell apart: an overload its class declares
  // beside it and defines elsewhere, which fits the call; in a header whose arguments were
  // not counted (read as C: the overloads of a C++ header, or the branches
  // of an `#if`), another function of the name in the file; for a bare
  // call of the caller's own name, a function of the name outside any
  // class in another C or C++ file that fits (an overload that lookup
  // finds through includes and namespaces the graph does not follow), so
  // that recursion is drawn only where no such function fits.
  bool c_namesakes_fit(const Item& item, std::span<const SymbolEntry> entries, size_t at) const;

  // Whether a method of the call's name that the caller's class inherits
  // (not the caller) fits the call's arguments, or they are not counted.
  bool inherited_overload_fits(const Item& item) const;

  // Whether the C# caller's class, or a project class it derives from,
  // derives from a class the project does not define (a C# base list names
  // its base class first; a name of `I` and a capital is an interface by
  // the language's convention), whose methods of any name, overloads of the
  // caller among them, it then inherits unseen.
  bool derives_from_outside(const Item& item) const;

  // The one entry of `found` the call can mean: of overloads, the one its
  // arguments fit; null when there is none, or more than one, or overloads
  // it cannot choose among.
  const SymbolEntry* only_fitting(const Item& item, std::span<const SymbolEntry> found) const;

  // A call on an object constructed on the spot reaches the method of the
  // object's class, as a call through the class's name does: the unique
  // qualified-name match of the class and the name, outside the caller's
  // file. True when the edge is drawn.
  bool constructed_match(const Item& item, DecisionSink& sink);

  // Whether a bare C or C++ call reaches a function its header defines (a
  // `static inline` helper): the candidate is a function of the one header
  // among those the caller includes that defines the name.
  bool defined_in_included_header(const Item& item, const SymbolEntry& candidate, const CIncludeFacts& facts);

  // Whether a bare C or C++ call reaches the candidate through the
  // caller's includes alone, as one of the two rules above has it.
  bool reached_through_includes(const Item& item, const SymbolEntry& candidate, const CIncludeFacts& facts) {
    return declared_for_caller(item, candidate, facts.definitions) ||
           defined_in_included_header(item, candidate, facts);
  }

  // What the class name of a PHP reference (`new`, `extends`,
  // `implements`) tells of its class: `named` when the name's namespace is
  // given (the caller's file brings the name with a `use` that names no
  // file of the graph, or writes it qualified), with the one file that
  // declares the class in that namespace when the graph has it; only that
  // file's class is the one named, reached as an imported name is. A name
  // written bare and not brought by `use` is the caller's own namespace's,
  // which the scope tier reaches.
  struct PhpClass {
    bool named = false;
    std::optional<std::string> file;
  };
  PhpClass php_class(const Item& item) const;

  // The fully qualified name a `use` of the PHP file `file` binds to
  // `name`, among those no import edge places; none when it binds none.
  const std::string* php_use(std::string_view file, std::string_view name) const;

  // The unique qualified-name match; true when the item is done.
  bool qualified_match(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink);

  // Files that re-export the name to the caller's file, one to four import
  // hops beyond the files it imports the name from.
  const std::set<std::string, std::less<>>& reexports(std::string_view caller_file, const std::string& name);

  // The candidates ranking left out, by why.
  struct SkippedCandidates {
    size_t mismatch = 0;   // in another language family
    size_t shadowed = 0;   // offered for a builtin name without an import of it
    std::array<size_t, kOutOfReachKinds> unreached{};  // out of the call's reach, by OutOfReach
  };

  // The detail of a decline for candidates out of the call's reach: their
  // count and why, the reasons of the kinds counted.
  static std::string out_of_reach_detail(const std::array<size_t, kOutOfReachKinds>& unreached);

  // Declines a call whose every candidate ranking left out, with the
  // first reason that applies (or below_threshold without a detail).
  static void decline_without_candidate(const Item& item, const SkippedCandidates& skipped,
                                        const std::optional<PendingOutcome>& pending, DecisionSink& sink);

  // Scores every candidate of the name, then draws the edge to the best
  // one when its score is enough, else declines with the reason.
  void rank_and_decide(const Item& item, std::span<const SymbolEntry> entries,
                       const std::optional<PendingOutcome>& pending, DecisionSink& sink);

  // The receiver type of a Rust call written as Type::member (Self is the
  // caller's own type).
  std::optional<QualifiedReceiver> qualified_receiver_of(const Item& item, std::string_view head) const;

  const Indexes& idx_;
  DecisionCaches& caches_;
};

// A call edge the decision on one call chose: its target (a text the
// indexes keep), the metadata text it stores, and its score.
struct ChosenEdge {
  std::string_view target;
  std::string metadata;
  float score = 0;
};
// What the decision on one pending call comes to.
using CallOutcome = std::variant<ChosenEdge, DeclinedSite>;

// The outcomes of the calls of `calls`, in order.
std::vector<CallOutcome> decide_calls(const Indexes& idx, const PendingCallRange& calls, DecisionCaches& caches);

}  // namespace ostrel::indexer
