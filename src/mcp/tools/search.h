// The tool `ostrel_search`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct SearchRequest {
  std::string query;
  std::string kind;  // empty: any kind
  std::optional<uint64_t> max_results;
};

template <>
const RecordSpec<SearchRequest>& record_spec<SearchRequest>();

struct SearchTool {
  using Request = SearchRequest;
  static constexpr std::string_view kName = "ostrel_search";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
