#include "extract/kotlin.h"

namespace ostrel {

// Not built yet: files of this language yield an empty extraction.
void extract_kotlin_file(TSNode, std::string_view, FileExtraction&) {}

}  // namespace ostrel
