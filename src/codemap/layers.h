// The layer of a file from its repository-relative path alone: a file the
// test-file rule classifies as a test is in the test layer; otherwise the
// innermost directory name a rule table lists decides, then the extension,
// then whether the file has symbols (application). No file contents or
// configuration are read, so the same path lands in the same layer anywhere.
#pragma once

#include <optional>
#include <string_view>

#include "codemap/vocabulary.h"

namespace ostrel::codemap {

// The layer of `path` ('/' between segments); none when nothing places it.
std::optional<Layer> classify(std::string_view path, bool has_symbols);

}  // namespace ostrel::codemap
