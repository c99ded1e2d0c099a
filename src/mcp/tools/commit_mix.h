// The tool `ostrel_commit_mix`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct CommitMixRequest {};

template <>
const RecordSpec<CommitMixRequest>& record_spec<CommitMixRequest>();

struct CommitMixTool {
  using Request = CommitMixRequest;
  static constexpr std::string_view kName = "ostrel_commit_mix";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
