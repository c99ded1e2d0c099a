// The Ruby extractor: classes, modules, methods, lambdas and proc blocks,
// require imports, superclass references and method calls of one file.
#pragma once

#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// Walks the whole tree from its root with scope "<module>" and no enclosing
// class or module.
void extract_ruby_file(TSNode root, std::string_view source, FileExtraction& out);

}  // namespace ostrel
