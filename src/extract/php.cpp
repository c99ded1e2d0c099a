#include "extract/php.h"

namespace ostrel {

// Not built yet: files of this language yield an empty extraction.
void extract_php_file(TSNode, std::string_view, FileExtraction&) {}

}  // namespace ostrel
