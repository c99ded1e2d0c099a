// Whether a call can reach a candidate of its name at all, and whether it
// reaches one of its own file at the same-file tier: the rules every
// language shares, with each language's facts read from its row
// (call_language) and its own rules from the files of its family.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// Why the call cannot reach the candidate; none when it can. Out of reach:
// anything a bare call names that the caller binds to a parameter or a
// local variable (`callback()` on a parameter); a member of a type that a
// bare call cannot name (`run()` in Python never reaches a method `run`,
// nor in JavaScript one of an object literal inside the calling function);
// a function nested in another, from outside the function that holds it,
// where nested functions are locals; a local function of a function
// through any receiver; a member assigned to an object (`res.get = ...`)
// through a receiver that is not that object in its scope; the caller
// itself unless the call can really be recursion (a bare call, or one
// through the caller's own receiver: `self.parse()` in parse); a method of
// another type than a Rust path names; a type or a C or C++ path the
// call's form does not name.
std::optional<OutOfReach> out_of_reach(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether the call can reach the candidate (out_of_reach says none).
inline bool reaches(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  return !out_of_reach(idx, item, candidate);
}

// Whether the form of the work item lets it reach the candidate at all: a
// stored reference never reaches the node it is made from (a class never
// extends itself), and a call in a method-call form never reaches a type
// (`x.Config()` never constructs Config).
bool reaches_by_form(const Item& item, const SymbolEntry& candidate);

// Whether the candidate's file is one the caller's file imports under the
// alias the call was written with: an alias of another library's name
// (`from werkzeug import abort as _abort`) never reaches the project's
// namesake, the caller itself included.
bool alias_brings(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether a candidate of the caller's own file is reached at the
// same-file tier: a member (a method) only through the caller's own
// receiver (`self.load()`; in Go, a method of the receiver's type), its
// class's name (`Config.load()`, also as an object constructed on the spot
// or a variable written to hold one), or a bare call where bare names reach
// the enclosing class's members (Java);
// anything else the file defines by a bare call, or by a qualified one
// whose qualifier names the file's own object, class or module (through a
// Rust path only where the path names the file's module).
bool reached_in_own_file(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether reached_in_own_file may hold for a member of the caller's file
// whatever its class: false only where it holds for none but the members
// of the receiver's class, the class of an object constructed on the spot
// or the receiver's written type (a call through a receiver that is
// neither the caller's own, a private name, nor a class of the file with
// bases to inherit from).
bool reaches_own_file_members(const Indexes& idx, const Item& item);

// Whether a call through a receiver of class `cls`, a class of the
// caller's file without a method of the name, reaches the candidate as
// the method `cls` inherits from its bases (`Child().save()` reaches
// Base.save).
bool inherits_from_own_file(const Indexes& idx, const Item& item, std::string_view cls, const SymbolEntry& candidate);

// Whether a qualified call's qualifier names the caller's file's own
// object (the calling method's receiver), the class or object that holds
// the candidate, or the file's own module: `json.dumps` in a file that
// defines `dumps` names another module.
bool names_caller_file(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether the class or namespace named `holder` holds the candidate: it
// is the candidate's owner, or, where extraction records no owner (a
// Python nested class, a C or C++ function), the candidate's file
// defines a type or namespace of that name; a C or C++ function defined
// in a class's body is held by that class alone.
bool holds(const Indexes& idx, const Item& item, const SymbolEntry& candidate, std::string_view holder);

// Whether `receiver` names the caller's file as a module: CommonJS
// `exports`, the file's own package written out (Java, Kotlin, C#), or a
// name the file imports from itself.
bool names_own_module(const Indexes& idx, const Item& item, std::string_view receiver);

// Whether a qualified call can construct the type `candidate`: its
// qualifier is a "::" path, the class that holds the type
// (`Outer.Inner()`), the type's package, a name the caller's file imports
// or an imported module. A call through an object (`c.Request.Context()`)
// never reaches a type.
bool constructs(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// The class a written receiver type gives a call of `method`: the type
// itself, or of a union (`Subscriber<T> | Observer<T>`) the one member
// that is the owner of a method of the name somewhere in the project
// (empty when none or several are).
std::string_view written_class(const Indexes& idx, std::string_view written, std::string_view method);

// The candidates among `entries` that the item's receiver reaches by its
// class: methods of the caller's file owned by the class of an object
// constructed on the spot or of a receiver written to hold one class (not
// a union). Empty when the receiver's class is not known.
std::vector<SymbolEntry> typed_candidates(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries);

}  // namespace ostrel::indexer
