/*
 * Writes a whole session as one input text, runs the server once over it and sorts the output
 * lines into a map by id. Nothing is read until the process has ended, so a call cannot depend on
 * an earlier answer. A bad exit is recorded as a test failure, and whatever output there was is
 * still parsed.
 */
#include "support/mcp_session.h"

#include <gtest/gtest.h>

#include <sstream>

#include "util/process.h"

namespace ostrel::testing {

namespace {

std::string line(const Json& message) { return json::write(message) + "\n"; }

// The handshake followed by one tools/call per entry, numbered from `first_id`.
std::string session_input(const ToolCalls& calls, const SessionOptions& options) {
  std::string input = line({{"jsonrpc", "2.0"},
                            {"id", options.first_id},
                            {"method", "initialize"},
                            {"params",
                             {{"protocolVersion", "2025-03-26"},
                              {"capabilities", Json::object()},
                              {"clientInfo", {{"name", std::string(options.client)}, {"version", "1"}}}}}});
  // A notification has no id and gets no response, so it takes no number from the sequence.
  input += line({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  for (size_t i = 0; i < calls.size(); ++i) {
    // With first_id 1 the handshake is 1, calls[0] is 2 and calls[1] is 3.
    input += line({{"jsonrpc", "2.0"},
                   {"id", options.first_id + static_cast<int>(i) + 1},
                   {"method", "tools/call"},
                   {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}});
  }
  return input;
}

}  // namespace

std::map<int, Json> mcp_session(const std::vector<std::string>& argv, const ToolCalls& calls,
                                const SessionOptions& options) {
  const ProcessResult served = run_process(argv, {.env = options.env, .input = session_input(calls, options)});
  EXPECT_TRUE(served.ok()) << served.err;
  std::map<int, Json> responses;
  std::istringstream out(served.out);
  for (std::string text; std::getline(out, text);) {
    const Json response = Json::parse(text);
    // Keying by id makes the order of the answers irrelevant. The handshake's response is in the
    // map too, under first_id.
    responses[response["id"].get<int>()] = response;
  }
  return responses;
}

}  // namespace ostrel::testing
