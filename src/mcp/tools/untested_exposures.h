// The tool `ostrel_untested_exposures`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"
#include "security/test_reach.h"
#include "util/expected.h"

namespace ostrel::mcp {

struct UntestedExposuresRequest {
  std::optional<uint64_t> max_depth;
  std::optional<std::string> verdict;
  bool include_test_files = false;
};

template <>
const RecordSpec<UntestedExposuresRequest>& record_spec<UntestedExposuresRequest>();

struct UntestedExposuresTool {
  using Request = UntestedExposuresRequest;
  static constexpr std::string_view kName = "ostrel_untested_exposures";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

// The report options of a request: `max_depth` or 6 (kept within 1..20 by
// the report), the verdict word read by `ReachOptions::with_verdict`, whose
// refusal text is returned as it is.
Expected<security::ReachOptions, std::string> reach_options(const UntestedExposuresRequest& request);

}  // namespace ostrel::mcp
