// The tool `ostrel_call_chain`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct CallChainRequest {
  std::string from;
  std::string to;
  // Holds the number as sent; only the handler applies the default of 10 and the range 1 to 25.
  std::optional<uint64_t> max_depth;
};

// Declared in the header because a specialization must be visible before its first use.
template <>
const RecordSpec<CallChainRequest>& record_spec<CallChainRequest>();

struct CallChainTool {
  using Request = CallChainRequest;
  static constexpr std::string_view kName = "ostrel_call_chain";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
