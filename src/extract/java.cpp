#include "extract/java.h"

namespace ostrel {

// Not built yet: files of this language yield an empty extraction.
void extract_java_file(TSNode, std::string_view, FileExtraction&) {}

}  // namespace ostrel
