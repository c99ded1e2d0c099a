// The jobs behind `ostrel_callers` and `ostrel_callees`: resolve the symbol
// address to one node, walk the `calls` edges from it and word each node
// found as an answer row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "queries/graph_address.h"
#include "queries/query_error.h"
#include "queries/symbol_address.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::capability_queries {

struct CallerInfo {
  std::string name;  // the caller's qualified name; empty when it has none
  std::string file;  // empty when the caller has none
  uint64_t line = 0; // the line of the call
  uint64_t column = 0;  // always 0
  std::optional<std::string> context;  // always absent
  bool is_direct = false;  // the caller calls the symbol itself
};

struct CalleeInfo {
  std::string name;  // the callee's qualified name; empty when it has none
  std::optional<std::string> file;  // absent when the callee has no file
  uint64_t call_line = 0;
  bool is_external = false;  // the callee has no file
};

// {"column", "context", "file", "is_direct", "line", "name"}.
Json to_json(const CallerInfo& row);
// {"call_line", "file" (null when absent), "is_external", "name"}.
Json to_json(const CalleeInfo& row);

// The walks follow edges of confidence 0.5 or more (or none recorded), up
// to `depth` levels (0: none), and stop after the level that reaches 1000 rows.
Expected<std::pair<ResolvedSymbol, std::vector<CallerInfo>>, QueryError> query_callers(const GraphAddress& address,
                                                                                       std::string_view symbol,
                                                                                       uint64_t depth);
Expected<std::pair<ResolvedSymbol, std::vector<CalleeInfo>>, QueryError> query_callees(const GraphAddress& address,
                                                                                       std::string_view symbol,
                                                                                       uint64_t depth);

}  // namespace ostrel::capability_queries
