// The tool `ostrel_threat_model`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct ThreatModelRequest {
  bool only_unmitigated = false;
};

template <>
const RecordSpec<ThreatModelRequest>& record_spec<ThreatModelRequest>();

struct ThreatModelTool {
  using Request = ThreatModelRequest;
  static constexpr std::string_view kName = "ostrel_threat_model";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
