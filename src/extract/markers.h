// What a declaration is marked with in its own source: its annotations,
// attributes and decorators (@Bean, [HttpGet], @app.route) and an override
// keyword (`override`, @Override). A framework calls a marked declaration
// with no call site in the code, and a call through a base reaches an
// override, so these marks say a symbol may be used that no edge reaches.
#pragma once

#include <span>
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
// The same, with `decl`'s parent given and `decorators` the decorators
// right before it among the parent's named children (decorators_before): a
// walk that carries both saves a parent lookup, whose cost grows with the
// node's depth, and a scan of the siblings before it, whose cost over a
// parent of many declarations grows with their square.
std::vector<std::string> declaration_marks(TSNode decl, TSNode parent, std::span<const TSNode> decorators,
                                           std::string_view source);

// Whether the grammar has any kind of node that marks a declaration (an
// annotation, attribute, decorator, modifier or their holders): the
// declarations of a tree of one without (Go's) have no marks to look for.
bool grammar_has_marks(const TSLanguage* language);

// The decorators right before `decl` among the named children of `parent`
// (a class member's decorators in the TypeScript grammars), in order; none
// when `decl` is no child of it. Scans the children before it: for one
// node, not for each child of a walk (note_decorator_run keeps the run as
// a walk goes).
std::vector<TSNode> decorators_before(TSNode decl, TSNode parent);

// Keeps `run` the decorators right before the next named child, after the
// named child `c`: a decorator joins it, anything else empties it.
inline void note_decorator_run(std::vector<TSNode>& run, TSNode c) {
  if (kind(c) == "decorator") {
    run.push_back(c);
  } else {
    run.clear();
  }
}

// The name of an annotation, attribute or decorator text: after a leading
// "@" or "[", up to the first "(", white space or "]", its last "."
// segment; empty when none.
std::string_view mark_name(std::string_view text);

}  // namespace ostrel
