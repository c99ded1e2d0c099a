// What a Java, Kotlin or C# call names by its package (`com.acme.Util.f()`
// written in a file of the package com.acme names that file's own
// package), and which of a function and a class of one name a Kotlin call
// means.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// The package or namespace a Java, Kotlin or C# file declares (`com.acme`
// of a file with `package com.acme;`); empty for any other file.
std::string_view package_of(const Indexes& idx, std::string_view file);

// How the function `entries[at]` stands for a bare call of its name where
// a class of the project bears that name too and the call may construct
// it instead (functions_named_like_classes): out (Unfit) when the counted
// arguments do not fit its parameters, which leaves the class; unsure
// when the call is made in the function itself (`fun Reader(hex: String)
// = Reader(Buffer().write(hex))`): the class's constructor may fit as
// well, and the call is no recursion to be sure of. None where the rule
// does not decide: another call or candidate, or no such class.
std::optional<OverloadFit> fit_beside_class(const Item& item, std::span<const SymbolEntry> entries, size_t at);

}  // namespace ostrel::indexer
