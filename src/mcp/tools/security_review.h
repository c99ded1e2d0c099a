// The tool `ostrel_security_review`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct SecurityReviewRequest {
  // Optional rather than a plain string because the handler passes an absent file and an empty one
  // on as different requests.
  std::optional<std::string> file;
  bool only_unmitigated = false;
};

// Must be visible wherever the spec is used, so that the definition in the source file is chosen.
template <>
const RecordSpec<SecurityReviewRequest>& record_spec<SecurityReviewRequest>();

struct SecurityReviewTool {
  using Request = SecurityReviewRequest;
  static constexpr std::string_view kName = "ostrel_security_review";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
