// A running ostrel_mcp held open over its pipes: requests are written one
// line at a time and each answer is read before the next request goes out,
// so one process serves many calls (what a client does in a session).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"

namespace ostrel::testing {

class McpChild {
 public:
  // Starts `argv` (argv[0] a path) with the parent's environment and sends
  // the initialize handshake; throws when the program cannot start or does
  // not answer it.
  explicit McpChild(const std::vector<std::string>& argv);
  // Closes the server's input and waits for it to exit.
  ~McpChild();
  McpChild(const McpChild&) = delete;
  McpChild& operator=(const McpChild&) = delete;

  // One tools/call answered: the whole response message. Throws when the
  // server's output ends.
  Json call(const std::string& tool, const Json& arguments);
  // The answer of a call: its text parsed, or the protocol error object.
  Json answer(const std::string& tool, const Json& arguments);
  // The server's process id, for reading what it holds (/proc/<pid>/status).
  pid_t pid() const { return pid_; }

 private:
  void send(const Json& message);
  std::string read_line();

  pid_t pid_ = -1;
  int in_ = -1;   // the server's standard input
  int out_ = -1;  // the server's standard output
  std::string buffer_;
  int next_id_ = 1;
};

}  // namespace ostrel::testing
