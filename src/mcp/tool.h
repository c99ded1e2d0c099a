// What every tool file under mcp/tools/ builds on: the reply of a tool
// call and the field-table machinery of request records. A tool is a type
// with `Request` (its record, whose `record_spec` the file specialises),
// `kName`, `description()` and `handle(server, request, reply)`; the table
// in mcp/tools/registry.h lists them, and everything else about the set of
// tools (the router, the tool list, the record tuple, the count) is derived
// from that table.
#pragma once

#include <functional>

#include "mcp/protocol.h"
#include "mcp/record_spec.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::mcp {

class OstrelMcpServer;

// A tool call's outcome: a tool result, or the protocol error of the call.
using ToolOutcome = Expected<Json, ProtocolError>;
// Called exactly once per call, possibly from another thread.
using Reply = std::function<void(ToolOutcome)>;

}  // namespace ostrel::mcp
