// The tool `ostrel_acceptance_register`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct AcceptanceRegisterRequest {
  std::optional<std::string> as_of;
  std::optional<uint32_t> expiring_within_days;
  std::optional<std::string> status;
  std::optional<std::string> attribution;
};

template <>
const RecordSpec<AcceptanceRegisterRequest>& record_spec<AcceptanceRegisterRequest>();

struct AcceptanceRegisterTool {
  using Request = AcceptanceRegisterRequest;
  static constexpr std::string_view kName = "ostrel_acceptance_register";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
