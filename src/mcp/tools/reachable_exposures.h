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

inline constexpr uint64_t kDefaultReachHops = 6;
inline constexpr uint64_t kMaxReachHops = 20;
// The hop limit of a request: `max_depth` or 6, kept within 1..20.
uint64_t reach_hop_limit(const std::optional<uint64_t>& max_depth);

}  // namespace ostrel::mcp
