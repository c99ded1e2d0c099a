#include "extract/csharp.h"

namespace ostrel {

// Not built yet: files of this language yield an empty extraction.
void extract_csharp_file(TSNode, std::string_view, FileExtraction&) {}

}  // namespace ostrel
