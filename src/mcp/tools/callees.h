// The tool `ostrel_callees`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools/callers.h"
#include "mcp/tool.h"

namespace ostrel::mcp {

struct CalleesTool {
  using Request = SymbolRequest;
  static constexpr std::string_view kName = "ostrel_callees";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
