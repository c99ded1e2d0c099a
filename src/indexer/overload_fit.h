// Which of a name's overloads a call means, by the number of arguments it
// is written with: `add(1, 2)` means the add(int, int) of its class, not
// add(int); a call whose count fits none or several, or is not counted,
// cannot tell which it reaches. Where several take the count, the types its
// arguments are written with may leave one: `put("a")` means put(String),
// not put(int).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// The fit of `entries[at]` for a call of `arguments` arguments (none: not
// counted). The overloads of one class lie together in `entries`, which
// keeps a name's symbols file by file.
OverloadFit overload_fit(std::span<const SymbolEntry> entries, size_t at, std::optional<uint32_t> arguments,
                         const OwnerTable& owners);

// overload_fit, with the groups of a file holding more than a few of the
// candidates kept in `memo`: a call has each of its candidates fitted, and
// scanning the file's entries for each would take time that grows with the
// square of the namesakes a file holds (generated code may hold
// thousands). `memo` serves one span of `entries` only.
OverloadFit overload_fit(std::span<const SymbolEntry> entries, size_t at, std::optional<uint32_t> arguments,
                         const OwnerTable& owners, OverloadGroups& memo);

// Forgets the counts `memo` holds for one call's arguments, keeping its
// groups for the next call of the same candidates.
void forget_counts(OverloadGroups& memo);

// The overloads `entries[at]` is one of: the entries of its file with its
// owner that count their arguments (itself included), as `memo` groups
// them where it does; none when it does not count its arguments.
std::vector<const SymbolEntry*> overloads_of(std::span<const SymbolEntry> entries, size_t at, const OwnerTable& owners,
                                             const OverloadGroups& memo);

// Among the overloads of `entries[at]` that take the call's count of
// arguments, the one whose parameters the types its arguments are written
// with fit (argument_types_fit): Chosen or Unfit when exactly one does,
// Unsure when none or several do, or the call's site writes no type. The
// one that fits a group of `memo` is kept there for the call's other
// candidates (forget_counts forgets it).
OverloadFit typed_overload_fit(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries, size_t at,
                               OverloadGroups& memo);

// Whether a method of the call's name that the caller's class inherits
// (not the caller) fits the call's arguments, or they are not counted: a
// `write(a, b)` inside Derived::write(a) may mean Base::write(a, b).
bool inherited_overload_fits(const Indexes& idx, const Item& item);

// How `entries[at]` stands among the overloads of its name for the item
// (overload_fit, then typed_overload_fit where the count leaves several);
// a C or C++ call is also unsure where namesakes its
// arguments cannot tell apart fit (c_namesakes_fit), and the caller itself
// where a method of the name that its class inherits fits the call, or its
// C# class derives from one outside the project, which it then may mean; a
// function beside a class of its name stands as fit_beside_class says. A
// stored reference (a base, a type used) names no overload. `memo` serves
// this span of `entries` only.
OverloadFit fit_of(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries, size_t at,
                   OverloadGroups& memo);

// The one entry of `found` the call can mean: of overloads, the one its
// arguments fit; null when there is none, or more than one, or overloads
// it cannot choose among.
const SymbolEntry* only_fitting(const Indexes& idx, const Item& item, std::span<const SymbolEntry> found);

namespace detail {
// The times a group of overloads was weighed against the types of a
// call's arguments since the process started, on all threads: counted for
// tests (once a call and group, not once a candidate).
uint64_t overload_groups_typed();
}  // namespace detail

}  // namespace ostrel::indexer
