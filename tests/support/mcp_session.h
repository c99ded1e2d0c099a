// One whole session with the real ostrel_mcp over its pipes: the handshake
// and a batch of tool calls written at once, the server's input closed, and
// every response read back (for tests that ask many calls of one server).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace ostrel::testing {

// Tool calls in order: the tool's name and its arguments.
using ToolCalls = std::vector<std::pair<std::string, Json>>;

// How a session is started and numbered.
struct SessionOptions {
  std::optional<std::vector<std::string>> env;  // the server's environment; the parent's when absent
  int first_id = 1;                             // the handshake's id; the calls' follow it
  std::string_view client = "e2e";              // the client name the handshake gives
};

// Runs `argv` (the server and its options) with the handshake and `calls`
// as input, expects it to exit cleanly, and returns the responses by id.
std::map<int, Json> mcp_session(const std::vector<std::string>& argv, const ToolCalls& calls,
                                const SessionOptions& options = {});

}  // namespace ostrel::testing
