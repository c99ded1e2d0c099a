// The server's published vocabulary: its name and protocol version, the
// instructions it sends at initialize, and the tools' names and
// descriptions in registration order (from the tool table).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "mcp/tools/registry.h"
#include "util/json.h"
#include "util/version.h"

namespace ostrel::mcp {

// Answered whatever version the client asks for.
inline constexpr std::string_view kProtocolVersion = "2025-03-26";
inline constexpr std::string_view kServerName = "ostrel-mcp";
inline constexpr std::string_view kServerVersion = kVersion;

struct ToolText {
  std::string_view name;
  std::string_view description;
};

// The tools in registration order.
const std::array<ToolText, kToolCount>& tool_texts();
std::string_view tool_description(std::string_view name);

std::string_view instructions();

// The result of the initialize request.
Json initialize_result();

}  // namespace ostrel::mcp
