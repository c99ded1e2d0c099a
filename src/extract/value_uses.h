// Where a file uses a function as a value rather than calling it: a bare
// name passed as a call argument (RegisterValidation("x", notOne)), held in
// a literal (template.FuncMap{"fmt": formatAsDate}, [a, b]), bound by an
// assignment or a keyword argument (view_func=index), named by a method
// reference (this::run), or taken as a method value in any of those places
// (Register(t.cb), handler: this.onDone). Such a function is called through the value, with
// no call site naming it. Read from the syntax tree by node kinds that the
// grammars share, so every language is read the same way.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "extract/syntax.h"

namespace ostrel {

// The first value use of each name in `wanted`, by name. The walk is
// iterative, so a deeply nested tree cannot overflow the stack.
std::map<std::string, SourcePosition, std::less<>> find_value_uses(TSNode root, std::string_view source,
                                                              const std::set<std::string, std::less<>>& wanted);

// Whether a bare name in the `field` of a `parent` node (field "" when it
// stands in none), itself in the `parent_field` of a `grandparent`, is
// used as a value.
bool is_value_position(std::string_view field, std::string_view parent, std::string_view parent_field,
                       std::string_view grandparent);

}  // namespace ostrel
