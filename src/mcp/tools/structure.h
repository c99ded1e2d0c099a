// The tool `ostrel_structure`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct StructureRequest {
  std::string scope;
  // Stays optional up to the query, which thus can tell a missing path from an empty one.
  std::optional<std::string> path;
  std::optional<uint64_t> depth;
};

// Declares the specialization that the source file defines, so users of the header do not
// instantiate the primary template.
template <>
const RecordSpec<StructureRequest>& record_spec<StructureRequest>();

struct StructureTool {
  using Request = StructureRequest;
  static constexpr std::string_view kName = "ostrel_structure";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
