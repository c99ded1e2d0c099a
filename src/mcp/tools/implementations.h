// The tool `ostrel_implementations`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct ImplementationsRequest {
  std::string trait_symbol;
};

template <>
const RecordSpec<ImplementationsRequest>& record_spec<ImplementationsRequest>();

struct ImplementationsTool {
  using Request = ImplementationsRequest;
  static constexpr std::string_view kName = "ostrel_implementations";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
