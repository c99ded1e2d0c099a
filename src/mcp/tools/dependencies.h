// The tool `ostrel_dependencies`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct DependencyRequest {
  std::string symbol;
  std::optional<std::string> direction;
  std::optional<uint64_t> max_depth;
  bool transitive = true;
};

template <>
const RecordSpec<DependencyRequest>& record_spec<DependencyRequest>();

struct DependenciesTool {
  using Request = DependencyRequest;
  static constexpr std::string_view kName = "ostrel_dependencies";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
