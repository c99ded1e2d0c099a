// What a Java, Kotlin or C# call names by its package (`com.acme.Util.f()`
// written in a file of the package com.acme names that file's own
// package); what a bare Java or Kotlin call cannot tell: a name its file
// imports from a library class as well as from the project; and which of
// a function and a class of one name a Kotlin call means.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// The package or namespace a Java, Kotlin or C# file declares (`com.acme`
// of a file with `package com.acme;`); empty for any other file.
std::string_view package_of(const Indexes& idx, std::string_view file);

// The type a Java or Kotlin base or type use written with its package
// names (`extends demo.base.Middle<String>`, `: java.util.ArrayList<T>()`):
// the one type of `entries` (the candidates of its last name) declared in
// a file of that package. Null for any other reference, and where no such
// type or several are.
const SymbolEntry* packaged_type(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries);

// How a candidate in another file stands for a bare Java or Kotlin call
// whose file imports the name from a class outside the project too (one
// no file holds, and no class of the project of its name defines the
// name: `import static com.google.common.truth.Truth.assertThat;` beside
// `import static retrofit2.AnnotationArraySubject.assertThat;`): the
// library's method is as good a reading as any of the project's its
// arguments fit, and their count cannot tell them apart, so `fit`
// becomes unsure (an unfit one stays unfit), unless the file imports the
// candidate as well and the arguments are all written with exactly the
// types its parameters are declared with, which makes it the most
// specific. `fit` as given for any other
// call or candidate: a method of the caller's own file, which its class
// declares, is chosen before any import.
OverloadFit with_library_rival(const Indexes& idx, const Item& item, const SymbolEntry& candidate, OverloadFit fit);

// How the function `entries[at]` stands for a bare call of its name where
// a class of the project bears that name too and the call may construct
// it instead (functions_named_like_classes): out (Unfit) when the counted
// arguments, or the types they are written with, do not fit its
// parameters, which leaves the class; unsure
// when the call is made in the function itself (`fun Reader(hex: String)
// = Reader(Buffer().write(hex))`): the class's constructor may fit as
// well, and the call is no recursion to be sure of. None where the rule
// does not decide: another call or candidate, or no such class. Whether
// such a class is among `entries` is kept in `class_beside`, which serves
// one call and its `entries` (the same for each candidate weighed).
std::optional<OverloadFit> fit_beside_class(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries,
                                            size_t at, std::optional<bool>& class_beside);

// Whether a bare Kotlin call made in an extension function (`fun
// List<X>.f() = get(0)`) cannot reach the member `candidate`: the
// extension's receiver, whose written type the call carries as its
// written_type, is the implicit receiver a bare name is first looked up
// on, so a member of another class of the project is none it names (it is
// the receiver's own method, which the project may not hold). A member of
// the receiver's class, of a class it inherits from, or of the class the
// extension is declared in is reached; false for any other call or
// candidate.
bool misses_extension_receiver(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// What a Java or Kotlin call of a method its class inherits reaches: a
// bare call `m()` or `this.m()` made in a method of a class C that defines
// no `m` of its own, or `super.m()`. The methods of the nearest ancestor
// that has any of the name, climbing the resolved heritage edges depth
// first in the order listed (a Java class names its superclass first), at
// most eight levels up; among them the one the call's arguments fit
// (only_fitting); a `private` one is not inherited. A class nested in
// another that inherits no method of the name is looked past to the class
// around it. Drawn at the confidence of the weakest heritage edge climbed
// (one resolved in the class's own package counting as an import), at
// most the import tier; a call through `super` at the import tier, as for
// a base of any language. Declined where only a `private` one is met, or
// where the arguments do not tell the nearest ancestor's overloads apart;
// blocked where the climb meets a base outside the project before any
// method of the name (it may define one), unless the call may mean a
// function no class owns, a class, a name its file imports or a member of
// its own file.
struct JvmInherited {
  enum class Verdict {
    // The rule does not decide: another call, a method of the caller's own
    // class or file, or no ancestor in the project with the name.
    Undecided,
    Drawn,     // `target` at `score`
    Declined,  // `detail` says why
    // A base the climb met before any method of the name is not resolved
    // to a class of the project (`detail` names it): the call reaches no
    // member of another class of the project it does not inherit.
    Blocked,
  };
  Verdict verdict = Verdict::Undecided;
  std::optional<SymbolEntry> target;
  float score = 0;
  std::string detail;
};
JvmInherited jvm_inherited_call(const Indexes& idx, const Item& item);

// The class a bare Java call stays in: the caller is a method of the
// called name, so its class is the one searched (a class declaring a
// method of the name is searched before any class around it), and a class
// that names no base type, with no other body's members filed under it
// (own_members_only), has only its own methods of the name, but for those
// of Object. That class as its members are filed under it (owner_of);
// empty for any other call, a call of one of Object's methods, or where
// the caller's file holds no type of the class's name or more than one.
std::string_view closed_class_of(const Indexes& idx, const Item& item);

}  // namespace ostrel::indexer
