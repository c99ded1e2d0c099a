// The tool `ostrel_dead_code`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct DeadCodeRequest {
  std::optional<uint64_t> limit;
  std::optional<float> min_confidence;
  std::optional<std::string> verdict;
};

template <>
const RecordSpec<DeadCodeRequest>& record_spec<DeadCodeRequest>();

struct DeadCodeTool {
  using Request = DeadCodeRequest;
  static constexpr std::string_view kName = "ostrel_dead_code";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
