// The tool `ostrel_impact`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct ImpactRequest {
  std::string symbol;
};

template <>
const RecordSpec<ImpactRequest>& record_spec<ImpactRequest>();

struct ImpactTool {
  using Request = ImpactRequest;
  static constexpr std::string_view kName = "ostrel_impact";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
