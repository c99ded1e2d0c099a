// What a declaration is marked with in its own source: its annotations,
// attributes and decorators (@Bean, [HttpGet], @app.route) and an override
// keyword (`override`, @Override). A framework calls a marked declaration
// with no call site in the code, and a call through a base reaches an
// override, so these marks say a symbol may be used that no edge reaches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extract/syntax.h"

namespace ostrel {

// The marks of the declaration node `decl`, in source order, distinct:
// "@Name" for each annotation, attribute or decorator (the last segment of
// its name, without arguments: @app.route("/") gives "@route") and
// "override" for an override modifier. Looks at the node's own modifier,
// attribute and decorator children, at the decorators of a Python
// decorated definition around it, and at the decorators just before it
// in a class body.
std::vector<std::string> declaration_marks(TSNode decl, std::string_view source);
// The same, with `decl`'s parent given (a walk that carries it saves the
// lookup, whose cost grows with the node's depth).
std::vector<std::string> declaration_marks(TSNode decl, TSNode parent, std::string_view source);

// The name of an annotation, attribute or decorator text: after a leading
// "@" or "[", up to the first "(", white space or "]", its last "."
// segment; empty when none.
std::string_view mark_name(std::string_view text);

}  // namespace ostrel
