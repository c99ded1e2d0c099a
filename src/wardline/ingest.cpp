#include "wardline/ingest.h"

namespace ostrel::wardline {

Expected<IngestCounts, OstrelError> ingest(const Ostrel& /*store*/, const std::filesystem::path& /*root*/) {
  return IngestCounts{};
}

}  // namespace ostrel::wardline
