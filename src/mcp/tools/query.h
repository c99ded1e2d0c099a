// The tool `ostrel_query`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct ComposedQueryRequest {
  graph_query::GraphQuery query;
  bool explain_only = false;
};

// Declared in the header because an explicit specialization must be visible before its first use
// in every translation unit; otherwise the compiler would try the primary template instead of the
// definition in the source file.
template <>
const RecordSpec<ComposedQueryRequest>& record_spec<ComposedQueryRequest>();

struct QueryTool {
  using Request = ComposedQueryRequest;
  static constexpr std::string_view kName = "ostrel_query";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
