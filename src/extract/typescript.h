// The TypeScript and JavaScript extractor: symbols, imports and references of one file.
#pragma once

#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// The name an import lists when it passes on every name of its module
// (`export * from`); no identifier is spelled so.
inline constexpr std::string_view kEveryExportedName = "*";

// Walks the whole tree from its root with the language's starting context.
void extract_typescript_file(TSNode root, std::string_view source, FileExtraction& out);

}  // namespace ostrel
