// The C and C++ extractor: symbols, imports and references of one file.
#pragma once

#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// Walks the whole tree from its root with the language's starting context.
void extract_c_cpp_file(TSNode root, std::string_view source, FileExtraction& out);

}  // namespace ostrel
