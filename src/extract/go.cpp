#include "extract/go.h"

namespace ostrel {

// Not built yet: files of this language yield an empty extraction.
void extract_go_file(TSNode, std::string_view, FileExtraction&) {}

}  // namespace ostrel
