// The tool `ostrel_co_change`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct CoChangeRequest {
  // Both limits are optional so that an absent value can be told from a sent one; the handler then
  // fills in 3 here and 300 below.
  std::optional<uint64_t> min_support;
  std::optional<uint64_t> max_pairs;
};

template <>
const RecordSpec<CoChangeRequest>& record_spec<CoChangeRequest>();

// All members are static, so the tool holds no state between requests.
struct CoChangeTool {
  using Request = CoChangeRequest;
  static constexpr std::string_view kName = "ostrel_co_change";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
