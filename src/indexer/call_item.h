// The facts the call decider and its rules share: one work item (a pending
// call or a stored reference) with what extraction saw about it, the
// confidence tiers, how a candidate stands among its overloads, why it is
// out of a call's reach, each language's facts of calls, and the caches of
// one thread's decisions. Rules live in files of their own above this one
// and below the decider.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extract/call_marks.h"
#include "indexer/declined_sites.h"
#include "indexer/resolution_indexes.h"
#include "repo/types.h"

namespace ostrel::indexer {

// The confidence tiers, as the single-precision values they are stored as.
namespace confidence {
inline constexpr float kSameFile = 1.0f;
inline constexpr float kImportByName = 0.95f;
inline constexpr float kReexportChain = 0.9f;
inline constexpr float kSameScope = 0.85f;
inline constexpr float kImportedFile = 0.7f;
inline constexpr float kBareName = 0.3f;
}  // namespace confidence

// The receiver a call made on an object its reference does not name (a
// call's result, a cast) is given for the decision: a text no variable,
// module, class or own receiver is written as, so the call is one made on
// an object of unknown type, never a bare one.
inline constexpr std::string_view kUnnamedReceiver = "()";

// What one language's calls are, as the rules read them.
struct CallLanguage {
  // The language the row describes: rows stand at their language's ordinal.
  Language language = Language::Unknown;
  // The words that name the calling method's own object (padded with
  // empty words): self or cls (Python), this (JavaScript, TypeScript,
  // Java, Kotlin, C#, C++, and C, whose headers may hold C++), this, self
  // or static (PHP), self or Self (Rust), self (Ruby).
  std::array<std::string_view, 3> own_receivers{};
  // A bare name never reaches a member of a class or type (no implicit
  // receiver): Python, JavaScript, TypeScript, Go, Rust and PHP.
  bool bare_call_skips_members = false;
  // A function nested in another is a local of the function that holds
  // it, reached by a bare name only from inside that function, where it
  // shadows a namesake: every language but PHP (a named function declared
  // inside another is global once that one ran) and Ruby (a `def` inside a
  // method defines a method of the class).
  bool nested_functions_are_local = false;
  // Every call is written in a form that calls a method and never
  // constructs a type: Java and C#, where a construction takes `new`.
  bool calls_never_construct = false;
  // C or C++: a call through `.` or `->` is made on an object, a "::" path
  // names a namespace or type, and lookup goes through includes.
  bool c_family = false;
  // JavaScript or TypeScript: members assigned to objects, private names
  // (`#name`), CommonJS `exports`.
  bool js_family = false;
  // A "::" path names its item through the type or module before its last
  // segment, as Rust's paths do (rust_paths: `Matcher::new` is not
  // `MatcherBuilder::new`), and its receiver is the path's first segment.
  bool rust_paths = false;
  // Extraction records no owner for a class's types nested in it (Python),
  // or for any function (C and C++): the file's type of a name holds them.
  enum class Unowned : uint8_t { None, Types, All } unowned = Unowned::None;
  // A class name written with '\' names the namespace before its last
  // segment, and a `use` may bring its first one (PHP: `\App\Models\User`,
  // `Models\User` after `use App\Models;`).
  bool backslash_namespaces = false;
  // A class's base list names its base class first, and a base named `I`
  // and a capital is an interface by convention (C#): a class whose first
  // base the project does not define derives from a class outside it.
  bool first_base_is_class = false;
  // Imports bind modules and the objects modules define, as Python's do:
  // `import a.b` binds the package a, not the module a.b, and `x.m()` after
  // `from mod import x` calls a method of x's class, never another
  // function or method of mod (x may be an object a decorator made).
  bool imports_bind_objects = false;
  // A function may bear a class's name, and a call of the name constructs
  // the class or calls the function as its arguments fit either (Kotlin:
  // `fun Reader(hex: String)` beside `class Reader(source: Source)`).
  bool functions_named_like_classes = false;
};

// The row of `language` (Unknown has one too, every fact false).
const CallLanguage& call_language(Language language);

// Whether the path is a C or C++ file.
bool is_c_family_path(std::string_view path);

// How a candidate stands among the overloads of its name in its class (the
// symbols of the name in its file with its owner, whose nodes record the
// arguments they take).
enum class OverloadFit {
  Alone,   // no overloads and no recorded arguments to check, or the count is unknown
  Chosen,  // the one whose parameters fit the call's arguments
  Unfit,   // another overload is the one that fits
  Unsure,  // none fits, or several do: the call cannot tell which it reaches
};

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
  // Per group, once its overloads were weighed against the types the
  // call's arguments are written with: the one they fit (null when none
  // or several do). The same for every candidate of the call.
  std::vector<std::optional<const SymbolEntry*>> typed;
  // The groups counted or typed for the current call, whose answers the
  // next call forgets (groups kept across the calls of a name).
  std::vector<size_t> counted;
  // The answers above by the group and the arguments' count (and types),
  // kept for all calls: the calls of a name mostly repeat a few.
  std::unordered_map<uint64_t, std::pair<size_t, size_t>> counts_by_arguments;
  TextMap<const SymbolEntry*> typed_by_arguments;
  // Whether a type of the call's language family is among its candidates
  // (fit_beside_class), once asked for the current call.
  std::optional<bool> class_beside;
};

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
inline constexpr size_t kOutOfReachKinds = 7;

// A reason and detail that an earlier step (the Ruby lookup) holds for a call.
using PendingOutcome = std::pair<DeclineReason, std::string>;

// What a bare C# call reaches by its class, for the call's `name`: whether
// the caller's class is known, the last segment of its name, its node id,
// and the methods of the name it inherits (climbed once, when first needed).
struct CSharpBareReach {
  std::string name;
  bool known = false;
  std::string_view own;
  std::string class_id;
  std::optional<std::vector<const SymbolEntry*>> inherited;
};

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
  // What extraction saw about a call (a stored reference has only its
  // written alias); of a written type, the class the call reaches through
  // it: the type, or of a union the one member that is a class with a
  // method of the name, or empty.
  CallMarks marks;
  bool written_in_union = false;  // the written type was a union
  // A PHP class name a reference wrote with its namespace
  // (`\App\Models\User`, `Models\User`), or a function a call wrote fully
  // qualified (`\curl_init`); `name` is then its last segment. Empty for a
  // name written bare.
  std::string php_written;
  std::optional<std::string> family;
  Language language = Language::Unknown;
  bool builtin = false;
  // A bare Java call of the name of the method that makes it, in a class
  // whose members are all its own (closed_class_of): that class as its
  // members are filed under it (owner_of); the call reaches only them.
  // Empty otherwise.
  std::string_view closed_class;
  // The files of the modules its receiver names (receiver_modules), kept
  // once asked: they depend on the call's path and file alone, not on the
  // candidate weighed.
  mutable std::optional<std::vector<std::string_view>> modules_of_receiver;
  // What a bare C# call's class reaches of its name (csharp_bare_call_reaches),
  // kept once asked: it depends on the caller and the name alone, and a
  // copy of the item made to weigh another name asks again.
  mutable std::optional<CSharpBareReach> csharp_bare_reach;

  // The facts of the caller's language.
  const CallLanguage& lang() const { return call_language(language); }
};

// The candidates ranking left out, by why.
struct SkippedCandidates {
  size_t mismatch = 0;  // in another language family
  size_t shadowed = 0;  // offered for a builtin name without an import of it
  std::array<size_t, kOutOfReachKinds> unreached{};  // out of the call's reach, by OutOfReach
};

// The caches of the decisions made on one thread. They only spare repeated
// lookups: what they hold never changes an outcome.
struct DecisionCaches {
  TextMap<std::set<std::string, std::less<>>> reexport_memo;
  std::string memo_file;  // the caller file the memo serves
  // The C and C++ headers the memo file includes, directly or through
  // other headers; computed when first needed.
  std::optional<std::set<std::string, std::less<>>> included_headers;
  // The indexes the caches below serve (they hold entries of its name
  // index, by address); they are dropped when another is served.
  const Indexes* served = nullptr;
  // For the names with many candidates, by the first entry of the name's
  // candidates: the positions of each file's candidates among them, of
  // each file's members by the last segment of their owner's type ("file\n
  // type"; its functions and types under "file\n"), whether any of them
  // is one a file may re-export or a function nested in another, and the
  // members of each class by the class's name (owner_of).
  struct NameFiles {
    // The members of one class among the candidates: the first one's id,
    // and whether there are more.
    struct Members {
      std::string_view first;
      bool more = false;
    };
    ViewMap<std::vector<uint32_t>> at;
    // Of each file's candidates, those no function holds; and those a
    // function holds, by that function (Indexes::enclosing_functions).
    ViewMap<std::vector<uint32_t>> open_at;
    ViewMap<std::vector<uint32_t>> held_by;
    TextMap<std::vector<uint32_t>> by_owner;
    // Of each file's members by owner, those no function holds (same keys).
    TextMap<std::vector<uint32_t>> open_by_owner;
    bool reexportable = false;
    bool nested = false;
    ViewMap<Members> members_of;
  };
  std::unordered_map<const SymbolEntry*, NameFiles> name_files;
  // The overloads of the names with many candidates, grouped once for all
  // the calls of the name.
  OverloadGroups name_overloads;
  // For the names with many candidates, by the first entry of the name's
  // candidates: what a bare call that reaches none of them (its name bound
  // where it is made) left out, by the facts of the call that tell it
  // (unreached_key).
  std::unordered_map<const SymbolEntry*, std::map<std::string, SkippedCandidates, std::less<>>> unreached;
  // For the names with many candidates, by the first entry of the name's
  // candidates, the caller's file, its family (and whether it has one) and
  // whether the call is bare: what the C and C++ include rules read of all
  // the candidates (c_include_facts), their count in the caller's family
  // and the one included header that defines the name.
  using IncludeFactsKey = std::tuple<const SymbolEntry*, std::string, std::string, bool, bool>;
  std::map<IncludeFactsKey, std::pair<size_t, std::string_view>> include_facts;
};

// Whether the candidate is in another language family than the item
// (false when either family is unknown).
bool other_family(const Item& item, const SymbolEntry& candidate);

}  // namespace ostrel::indexer
