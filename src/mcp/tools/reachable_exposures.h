// The tool `ostrel_reachable_exposures`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct ReachableExposuresRequest {
  std::string symbol;
  std::optional<uint64_t> max_depth;
};

template <>
const RecordSpec<ReachableExposuresRequest>& record_spec<ReachableExposuresRequest>();

struct ReachableExposuresTool {
  using Request = ReachableExposuresRequest;
  static constexpr std::string_view kName = "ostrel_reachable_exposures";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
