// The tool `ostrel_callers`: its request record, published description and handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tool.h"
#include "queries/callers.h"

namespace ostrel::mcp {

struct SymbolRequest {
  std::string symbol;
  std::optional<uint64_t> depth;
};

template <>
const RecordSpec<SymbolRequest>& record_spec<SymbolRequest>();

struct CallersTool {
  using Request = SymbolRequest;
  static constexpr std::string_view kName = "ostrel_callers";
  static std::string_view description();
  static void handle(const OstrelMcpServer& server, Request request, Reply reply);
};

// The callers and callees answer (the tools differ only in the job and the
// row form): the symbol as the client wrote it, the node it resolved to,
// and the rows under `key`. A walk cut by its row limit says so with
// "truncated" and the limit, so its count never reads as complete; the
// call sites the builder declined that the walk could not follow are
// counted and listed under "declined_call_sites" (absent when none).
void answer_symbol_walk(const OstrelMcpServer& server, SymbolRequest request, Reply reply, std::string_view key,
                        decltype(&queries::query_callers) walk, Json (*row_json)(const queries::CallStep&));

}  // namespace ostrel::mcp
