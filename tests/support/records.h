// One-line texts of extraction records, so tests can compare whole lists
// against short expected tables.
#pragma once

#include <string>
#include <vector>

#include "extract/extraction.h"

namespace ostrel::testing {

// "method save q=User.save p=User" (kind, name, qualified name, parent).
std::vector<std::string> symbol_lines(const FileExtraction& e);
// "save calls find via this.repo.find" (caller, kind, target, qualified path).
std::vector<std::string> reference_lines(const std::vector<ExternalReference>& refs);
// "lib/util.php [util]" (specifier, imported names).
std::vector<std::string> import_lines(const FileExtraction& e);

}  // namespace ostrel::testing
