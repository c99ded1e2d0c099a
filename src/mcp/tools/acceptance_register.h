// The tool `ostrel_acceptance_register`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"
#include "util/calendar.h"
#include "util/expected.h"

namespace ostrel::mcp {

struct AcceptanceRegisterRequest {
  std::optional<std::string> as_of;
  std::optional<uint32_t> expiring_within_days;
  std::optional<std::string> status;
  std::optional<std::string> attribution;
};

template <>
const RecordSpec<AcceptanceRegisterRequest>& record_spec<AcceptanceRegisterRequest>();

struct AcceptanceRegisterTool {
  using Request = AcceptanceRegisterRequest;
  static constexpr std::string_view kName = "ostrel_acceptance_register";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

// The as-of date of a request: the trimmed `as_of` read strictly as
// "YYYY-MM-DD", or today's UTC date when it is absent or blank; the
// refusal message quotes the trimmed text.
Expected<calendar::Date, std::string> register_as_of(const std::optional<std::string>& as_of);

}  // namespace ostrel::mcp
