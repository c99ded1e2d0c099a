#include "build/pipeline.h"

namespace ostrel {

// Filled step by step as the writer, staging and resolution land.
Expected<BuildStats, OstrelError> OstrelBuilder::build(const std::filesystem::path& /*root*/,
                                                       const std::string& /*key*/) const {
  return unexpected(OstrelError::io("the build pipeline is not available in this build yet"));
}

}  // namespace ostrel
