// Serving the Model Context Protocol on a pair of file descriptors (stdin
// and stdout in the program): newline-delimited JSON-RPC 2.0 messages and
// batches, the initialize handshake, ping, the tool list, tool calls run
// concurrently and answered as they complete, and cancellation. One writer
// keeps response lines whole. At the end of input the requests already read
// are answered within a bounded wait; once output fails nothing more is
// started or awaited.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "mcp/line_reader.h"
#include "mcp/server.h"

namespace ostrel::mcp {

// How long the answers still running at the end of input are waited for.
inline constexpr std::chrono::milliseconds kDefaultExitWait{10000};

struct ServeOptions {
  std::chrono::milliseconds exit_wait = kDefaultExitWait;
  size_t max_line = kMaxLineBytes;  // a longer line is answered as a parse error
};

struct ServeResult {
  enum class End {
    Normal,           // input ended after the handshake
    HandshakeFailed,  // input ended before an initialize request was answered
    ServiceFailed,    // reading or writing failed
  };
  End end = End::Normal;
  std::string message;  // why, for the two failures
  // Requests whose answers were still to come when serving ended: their jobs
  // may still run (or be stuck), so the runtime must not be joined, and the
  // server must outlive them: the process exits instead.
  size_t abandoned = 0;
};

// Serves until `in_fd` reaches its end (or reading or writing fails).
// Write failures need SIGPIPE ignored so they arrive as errors.
ServeResult serve(const OstrelMcpServer& server, Runtime& runtime, int in_fd, int out_fd,
                  const ServeOptions& options = {});

}  // namespace ostrel::mcp
