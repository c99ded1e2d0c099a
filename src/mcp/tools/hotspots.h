// The tool `ostrel_hotspots`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"

namespace ostrel::mcp {

struct HotspotsRequest {
  std::optional<uint32_t> window_days;
  std::optional<double> half_life_days;
  std::optional<uint64_t> bulk_commit_file_threshold;
  bool include_bots = false;
  std::optional<std::string> rank_by;
  std::optional<std::string> verdict;
  std::optional<uint64_t> limit;
};

template <>
const RecordSpec<HotspotsRequest>& record_spec<HotspotsRequest>();

struct HotspotsTool {
  using Request = HotspotsRequest;
  static constexpr std::string_view kName = "ostrel_hotspots";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

}  // namespace ostrel::mcp
