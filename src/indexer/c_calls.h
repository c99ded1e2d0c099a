// What a C or C++ call can reach beyond the general rules. A "::" path
// names a namespace or type the project declares (`detail::format_to`),
// never one of a namespace alias or a template parameter; a bare call
// finds a function through the caller's includes (`fmt_vformat` declared
// in an included header and defined in one source file); and namesakes
// that counted arguments cannot tell apart leave a call unsure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// A C or C++ file that is not compiled on its own (a header): `x.h`,
// `x.hpp`, never `x.c` nor `x.cc`.
bool is_c_header(std::string_view path);

// The plain name of a C or C++ class from its node id: without the file,
// the "#n" of a repeated name, the enclosing path and template arguments
// (`scanner` of `a.h::detail::scanner<tm>#2`).
std::string_view c_type_name(std::string_view id);

// A type's name without its template arguments (`scanner` of scanner<tm>).
std::string_view without_template_arguments(std::string_view name);

// Whether a C or C++ "::" path can name the candidate by the namespace or
// type it starts with: one the project declares in a C or C++ file
// (`detail::f` with a `namespace detail`; never `fs::path` of a namespace
// alias, nor `T::f` of a template parameter); the standard library's `std`
// only in a file that declares it itself (a specialisation the project
// adds). True for a global `::f` and for any other call.
bool c_path_names(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether a C++ function defined in a class's body is held by the class
// `holder` (`Parser::parse` by Parser, never by the namespace around the
// class); none for a candidate not defined in a class's body.
std::optional<bool> c_member_held_by(const Indexes& idx, const SymbolEntry& candidate, std::string_view holder);

// The C or C++ headers `caller_file` includes, directly or through other
// headers; kept in `caches` for the memo file.
const std::set<std::string, std::less<>>& included_headers(const Indexes& idx, DecisionCaches& caches,
                                                           std::string_view caller_file);

// What the candidates of a bare C or C++ call tell beyond their files:
// how many C and C++ files define the name, and which header the caller
// includes (directly or through other headers) defines it as a function,
// when one does and no other does. Nothing for any other call.
struct CIncludeFacts {
  size_t definitions = 0;
  std::string_view defining_header;  // empty: none, or several
};
CIncludeFacts c_include_facts(const Indexes& idx, DecisionCaches& caches, const Item& item,
                              std::span<const SymbolEntry> entries);

namespace detail {
// The candidates c_include_facts read since the process started, on all
// threads: counted for tests, which tell reading a name's many candidates
// once from reading them again for each call.
uint64_t include_fact_reads();
}  // namespace detail

// Whether a bare C or C++ call reaches the candidate through the caller's
// includes alone: the candidate is the only definition of the name among
// the C and C++ files, and a header the caller includes declares it
// (`fmt_vformat()` declared in format.h, defined in format.c); or it is a
// function of the one included header that defines the name (a `static
// inline` helper).
bool reached_through_includes(const Indexes& idx, DecisionCaches& caches, const Item& item,
                              const SymbolEntry& candidate, const CIncludeFacts& facts);

// Whether a C or C++ call cannot tell `entries[at]` from a namesake that
// counted arguments do not tell apart: an overload its class declares
// beside it and defines elsewhere, which fits the call; in a header whose
// arguments were not counted (read as C: the overloads of a C++ header, or
// the branches of an `#if`), another function of the name in the file; for
// a bare call of the caller's own name, a function of the name outside any
// class in another C or C++ file that fits (an overload that lookup finds
// through includes and namespaces the graph does not follow), so that
// recursion is drawn only where no such function fits.
bool c_namesakes_fit(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries, size_t at);

// The class a C++ function's body is a member of, as written: `DBImpl` of
// `DBImpl::Get` (defined out of its class), `MemTable::KeyComparator` of
// `MemTable::KeyComparator::operator()`, the class whose body defines it
// (by containment), and that of the member around a lambda. Empty for a
// free function (a namespace written before a free function's name, as in
// `ns::f`, is returned as well: a bare call there looks in that namespace).
std::string_view c_caller_class(const Indexes& idx, std::string_view caller_id);

// Whether a bare C or C++ call is made in a free function's body, or in a
// lambda's there: a function defined at file or namespace level under its
// plain name, which has no object to call a class's member on, nor reaches
// a static one without its class's name. False for a function defined in
// a class's body, for one defined out of it (`C::f`, written as `ns::f`
// is), for a call at file level, for one in a function the graph does not
// name (a destructor in its class's body) and for one in a body a macro
// named in capitals opens (`TEST_F(DBTest, Empty) { … }`, a member of the
// class the macro writes).
bool c_free_caller(const Indexes& idx, const Item& item);

// A member of the class `cls` (as c_caller_class writes it) that a C++
// call names, and how sure: the members the class defines out of its body
// (`DBImpl::MaybeScheduleCompaction`, where the caller sees the class
// declare it) and in it (where the caller sees the class), in the
// caller's file (1.0), in a file it includes or the source paired with one
// (0.95), or in a header it includes through others or in a source
// defining such a declared member (0.9): of those, the one overload the
// arguments fit. None when the class defines
// no such member there, or when no overload or several fit (namesake
// classes of two such files among them).
struct CMemberTarget {
  const SymbolEntry* target = nullptr;
  float score = 0;
};
std::optional<CMemberTarget> c_class_member(const Indexes& idx, DecisionCaches& caches, const Item& item,
                                            std::string_view cls);

// The member a C++ call names by its object's class: a bare call, or one
// through `this->`, a member of the caller's own class (`Helper()` in
// `Impl::Run` calls `Impl::Helper`, which name lookup finds before any
// function outside the class); `x.m()` or `x->m()`, a member of the class
// extraction found `x` declared with (`TestEnv env(…); env.GetChildren()`
// calls TestEnv's, not another class's namesake). None for any other call
// (and where c_class_member finds none).
std::optional<CMemberTarget> c_member_call(const Indexes& idx, DecisionCaches& caches, const Item& item);

}  // namespace ostrel::indexer
