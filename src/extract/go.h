// The Go extractor: symbols for functions, methods and named types, one
// import per import specification and one call reference per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// Walks the whole tree from its root with the scope "<module>". Fills the
// file's interface_methods from the type declarations the walk meets, and in
// a tree with syntax errors from every named node (the walk does not enter a
// function's parameters and results: Go declares no type there, but a
// parser's error recovery may put one there).
void extract_go_file(TSNode root, std::string_view source, FileExtraction& out);

// The receiver's type name of a method ("*Server" gives "Server"), from the
// first parameter declaration of the receiver list; absent without one.
std::optional<std::string> go_receiver_type(TSNode receiver, std::string_view source);

// The import of one "import_spec": the double-quoted path without its quotes
// and the alias ("." , "_" or a package name); absent without a path.
std::optional<ExtractedImport> go_import_spec(TSNode spec, std::string_view source);

}  // namespace ostrel
