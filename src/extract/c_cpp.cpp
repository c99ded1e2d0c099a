#include "extract/c_cpp.h"

namespace ostrel {

// Not built yet: files of this language yield an empty extraction.
void extract_c_cpp_file(TSNode, std::string_view, FileExtraction&) {}

}  // namespace ostrel
