// What a Go call through a method's own receiver reaches: a method of the
// receiver's type, never a namesake of another type the file declares.
#pragma once

#include "indexer/call_item.h"

namespace ostrel::indexer {

// Whether a call through the calling method's own receiver (`m.Match()` in
// `func (m MatchPath) ...`) reaches `candidate`, a member of the caller's
// file: a method of the receiver's type. When that type has no method of
// the name in its package (one promoted from a type it embeds, a field of
// function type), any method of the name in the file (extraction does not
// mark the call where the file declares the type embedding no struct of
// its package: an interface's method, or another package's, is none of the
// file's); when the receiver's
// type is not known (the variable is declared again), the method of the
// one type of the file that has one, none when several types have one, as
// nothing tells which the call reaches.
bool own_receiver_reaches(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

}  // namespace ostrel::indexer
