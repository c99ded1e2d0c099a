#include "extract/ruby.h"

namespace ostrel {

// Not built yet: files of this language yield an empty extraction.
void extract_ruby_file(TSNode, std::string_view, FileExtraction&) {}

}  // namespace ostrel
