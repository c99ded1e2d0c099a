// The calls written inside a Rust macro invocation's arguments
// (`tri!(helper())`, `assert_eq!(a.len(), f(x))`, `vec![g(1)]`): a macro's
// token tree is no syntax tree of expressions, so its tokens are read for
// the shapes a call is written in: `f(`, `a::b::f(`, `self.m(`, `x.m(`.
#pragma once

#include <string>
#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// Appends a `Calls` reference made by `caller` for each call written in the
// token tree of the macro invocation `invocation`, nested token trees
// included, in source order, as a call expression of the same text would
// give it (target, qualified path, the position of its callee's first
// token). A macro whose tokens are code it writes rather than runs
// (`quote!`) gives none. Each token is read once.
void rust_macro_calls(TSNode invocation, std::string_view source, const std::string& caller, FileExtraction& out);

}  // namespace ostrel
