// The Go extractor: symbols for functions, methods and named types, one
// import per import specification and one call reference per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/extraction.h"

namespace ostrel {

// Walks the whole tree from its root with the scope "<module>". Fills the
// file's interface_methods from the type specs the walk meets: every one of
// a tree without syntax errors (a function's or method's parameters and
// results are not walked, and Go declares no type there).
void extract_go_file(TSNode root, std::string_view source, FileExtraction& out);

// The name of a "type_spec" declaring an interface, with its method names
// in source order; none for any other node.
std::optional<std::pair<std::string, std::vector<std::string>>> go_interface_spec(TSNode spec,
                                                                                  std::string_view source);

// The receiver's type name of a method ("*Server" gives "Server"), from the
// first parameter declaration of the receiver list; absent without one.
std::optional<std::string> go_receiver_type(TSNode receiver, std::string_view source);

// The import of one "import_spec": the double-quoted path without its quotes
// and the alias ("." , "_" or a package name); absent without a path.
std::optional<ExtractedImport> go_import_spec(TSNode spec, std::string_view source);

}  // namespace ostrel
