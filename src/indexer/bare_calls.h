// What a bare call (a name without a receiver) can reach of the functions
// nested in others: in most languages a nested function is a local of the
// function that holds it (`def outer(): def helper(): ...; helper()`),
// seen by a bare name only from inside that function, where it shadows a
// namesake of the module.
#pragma once

#include "indexer/call_item.h"

namespace ostrel::indexer {

// How many functions up from a caller (the caller first) reaches_nested
// looks for the one holding a candidate: nesting is shallow in practice,
// and the bound keeps a malformed table finite.
inline constexpr int kHoldersSearched = 64;

// Whether the call's caller is the function that holds the nested
// candidate, or a function nested in that one (`helper()` in outer or in a
// function inside outer reaches outer's helper; from another function it
// does not). False for a candidate of another file or nested in none.
bool reaches_nested(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether a bare call never reaches the candidate as a member of a type,
// where bare names reach no member: a method, or a default method of a
// trait, which a bare name never calls (`throttle(d, self)` in a trait's
// `fn throttle` calls the module's or a `use`d function).
bool bare_call_skips(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether the candidate is a local function around a bare call, which
// shadows its namesakes where nested functions are locals (outer's
// `helper` over a module's `helper` in Python; never in PHP or Ruby).
bool shadows(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

}  // namespace ostrel::indexer
