// What a Java, Kotlin or C# call names by its package (`com.acme.Util.f()`
// written in a file of the package com.acme names that file's own
// package); what a bare Java or Kotlin call cannot tell: a name its file
// imports from a library class as well as from the project; and which of
// a function and a class of one name a Kotlin call means.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// The package or namespace a Java, Kotlin or C# file declares (`com.acme`
// of a file with `package com.acme;`); empty for any other file.
std::string_view package_of(const Indexes& idx, std::string_view file);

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
