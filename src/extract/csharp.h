// The C# extractor: symbols, imports and references of one file.
#pragma once

#include <cstdint>
#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// Walks the whole tree from its root with the language's starting context.
void extract_csharp_file(TSNode root, std::string_view source, FileExtraction& out);

namespace detail {
// The work this thread's searches of split C# type headers have done: the
// bytes of the texts they read, and the lines they stepped through. A test
// reads it to tell work that grows with a file from work that grows with
// its square, without a clock.
inline thread_local uint64_t header_search_steps = 0;
}  // namespace detail

}  // namespace ostrel
