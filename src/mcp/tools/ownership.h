// The tool `ostrel_ownership`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct OwnershipRequest {
  std::string file;
  std::optional<uint32_t> active_within_days;
  std::optional<double> half_life_days;
  bool include_bots = false;
};

template <>
const RecordSpec<OwnershipRequest>& record_spec<OwnershipRequest>();

struct OwnershipTool {
  using Request = OwnershipRequest;
  static constexpr std::string_view kName = "ostrel_ownership";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
