// Names for lambdas, closures, blocks and function literals, so calls made
// inside them are attributed to a symbol of the graph. Names are unique
// within a file and depend only on the symbols recorded before.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extraction.h"

namespace ostrel {

// The name the source binds an anonymous function to, read from the nearest
// of its parent, grandparent and great-grandparent that is an assignment,
// declaration or key (for a Ruby block pass the block's parent).
std::optional<std::string> binding_name(TSNode node, std::string_view source);

// B, or B#n when B is taken; without a binding, "{scope}/<anon#n>" or
// "{scope}/<anon:{callee}#n>", n counting the names already using that prefix.
std::string anonymous_function_name(const std::vector<ExtractedSymbol>& symbols,
                                    std::string_view scope,
                                    const std::optional<std::string>& binding,
                                    const std::optional<std::string>& callee);

// Records a Function symbol for an anonymous function node and returns its
// name; the caller walks the body with that name as the enclosing name.
std::string record_anonymous_function(TSNode node, std::string_view source, FileExtraction& out,
                                      std::string_view scope);

// The TypeScript and JavaScript variant: own name, quoted pair key or
// assignment target as binding; the callee only through `arguments` of a
// call_expression. Computes the name only.
std::string js_anonymous_function_name(TSNode node, std::string_view source,
                                       const std::vector<ExtractedSymbol>& symbols,
                                       std::string_view scope);

// True for the block of a `proc { }` or `lambda do ... end` call (Ruby).
bool is_proc_or_lambda_block(TSNode block, std::string_view source);

}  // namespace ostrel
