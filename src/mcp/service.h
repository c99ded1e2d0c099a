// Serving the Model Context Protocol on a pair of file descriptors (stdin
// and stdout in the program): newline-delimited JSON-RPC 2.0 messages and
// batches, the initialize handshake, ping, the tool list, tool calls run
// concurrently and answered as they complete, and cancellation. One writer
// keeps response lines whole; at end of input every request already read is
// answered before serving ends.
#pragma once

#include <cstddef>
#include <string>

#include "mcp/server.h"

namespace ostrel::mcp {

// Longest line accepted; a longer one is answered as a parse error.
inline constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;

struct ServeResult {
  enum class End {
    Normal,           // input ended after the handshake
    HandshakeFailed,  // input ended before an initialize request was answered
    ServiceFailed,    // reading or writing failed
  };
  End end = End::Normal;
  std::string message;  // why, for the two failures
};

// Serves until `in_fd` reaches its end (or reading or writing fails).
// Write failures need SIGPIPE ignored so they arrive as errors.
ServeResult serve(const OstrelMcpServer& server, Runtime& runtime, int in_fd, int out_fd);

}  // namespace ostrel::mcp
