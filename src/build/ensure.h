// Turning a checkout directory into the project it belongs to, moving graphs
// stored under the project's previous key to its current key once per process.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "store/project_id.h"
#include "util/expected.h"

namespace ostrel {

// The directory could not be resolved to an absolute path without links.
struct CanonicalizeFailed {
  std::filesystem::path path;  // as the caller gave it
  std::error_code error;
};

using EnsureError = std::variant<CanonicalizeFailed>;

// The error's sentence, e.g. "Failed to canonicalize project path <dir>: <reason>".
std::string message(const EnsureError& error);

namespace ensure {

Expected<ProjectId, EnsureError> project_id_for_path(const std::filesystem::path& dir);

}  // namespace ensure
}  // namespace ostrel
