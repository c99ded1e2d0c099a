// The Python extractor: functions, methods and classes as symbols, import
// statements as imports, calls and base classes as references, lambdas as
// anonymous functions, and the route registrations of decorators and URL lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// Walks the whole tree from its root with the language's starting context.
void extract_python_file(TSNode root, std::string_view source, FileExtraction& out);

// Walks the subtree of `node`. `enclosing` is the caller of references made
// beneath it; `container` the class whose body is walked (functions defined
// anywhere inside it become its methods). Iterative: depth is unbounded.
void extract_python(TSNode node, std::string_view source, FileExtraction& out,
                    std::optional<std::string> enclosing, std::optional<std::string> container);

}  // namespace ostrel
