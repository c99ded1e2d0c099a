/*
 * Keeps one server process alive behind two pipes and talks to it in strict turns. The constructor
 * spawns it and goes through the handshake; after that a call writes one line of JSON through send
 * and blocks in read_line until one line comes back. Answers are matched to requests by order
 * alone, so a message the server sent unasked would be taken for the next answer.
 */
#include "support/mcp_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace ostrel::testing {

McpChild::McpChild(const std::vector<std::string>& argv) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, while the dup2 actions give it
  // copies without the flag as descriptors 0 and 1. A child that held the write end of its own
  // input would not see end of file when in_ is closed.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot make pipes");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] has to be a path.
  const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  send({{"jsonrpc", "2.0"},
        {"id", next_id_++},
        {"method", "initialize"},
        {"params",
         {{"protocolVersion", "2025-03-26"},
          {"capabilities", Json::object()},
          {"clientInfo", {{"name", "mcp-child"}, {"version", "1"}}}}}});
  const Json init = Json::parse(read_line());
  if (!init.contains("result")) throw std::runtime_error("initialize failed: " + read_line());
  send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
}

McpChild::~McpChild() {
  // The input is closed before the wait: a server still reading requests ends on end of file, and
  // waiting first could block for good.
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) ::close(out_);
}

Json McpChild::call(const std::string& tool, const Json& arguments) {
  send({{"jsonrpc", "2.0"},
        {"id", next_id_++},
        {"method", "tools/call"},
        {"params", {{"name", tool}, {"arguments", arguments}}}});
  return Json::parse(read_line());
}

Json McpChild::answer(const std::string& tool, const Json& arguments) {
  const Json response = call(tool, arguments);
  if (response.contains("error")) return response["error"];
  // The tool's answer is JSON carried as a string inside the first content item, hence the second
  // parse.
  return Json::parse(response["result"]["content"][0]["text"].get<std::string>());
}

void McpChild::send(const Json& message) {
  const std::string text = json::write(message) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may take only part of the text, so the loop goes on from the first unwritten byte.
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to the server");
    done += static_cast<size_t>(n);
  }
}

std::string McpChild::read_line() {
  for (;;) {
    // One read may bring more than a line, so the rest stays in buffer_ for the next call: "a\nb"
    // returns "a" and leaves "b".
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the server's output ended");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace ostrel::testing
