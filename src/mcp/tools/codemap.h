// The tool `ostrel_codemap`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct CodeMapRequest {
  // Starts as true to agree with the FlagTrue kind and the published default in the record spec;
  // when it is false the handler passes no checkout.
  bool include_history = true;
  std::optional<uint64_t> max_nodes;
  std::optional<uint64_t> max_children_per_parent;
};

template <>
const RecordSpec<CodeMapRequest>& record_spec<CodeMapRequest>();

// All members are static, so the tool holds no state between requests.
struct CodeMapTool {
  using Request = CodeMapRequest;
  static constexpr std::string_view kName = "ostrel_codemap";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
