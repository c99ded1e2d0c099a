// The real ostrel_mcp over real pipes: raw protocol lines in, response lines
// out, the start-up line and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/project_build.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"
#include "util/version.h"

namespace ostrel {
namespace {

using testing::TempDir;

constexpr const char* kKey = "0123456789abcdef";
constexpr const char* kUsage =
    "usage: ostrel-mcp (--project-path <dir> [--branch <name>] | --project-hash <hash> [--tree <git-tree-id>])";

struct McpRun {
  int status = -1;
  std::vector<Json> lines;  // stdout, one JSON value per line
  std::string err;
  std::string out;  // stdout as written
};

// Runs the server with `args` and the given input text and an empty store.
McpRun run_mcp_text(const std::vector<std::string>& args, const std::string& text) {
  TempDir store;
  const std::vector<std::string> env = testing::environment_with_store(store.path());
  std::vector<std::string> argv = {OSTREL_MCP_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = run_process(argv, {.env = env, .input = text});
  McpRun run{r.exit_code, {}, r.err, r.out};
  // Every output line is valid UTF-8, whatever the input held.
  EXPECT_TRUE(text::is_valid_utf8(r.out)) << r.out;
  if (!text::is_valid_utf8(r.out)) return run;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    run.lines.push_back(Json::parse(line));  // every output line is one whole JSON value
  }
  return run;
}

// Runs the server with `args`, the given input lines and an empty store.
McpRun run_mcp(const std::vector<std::string>& args, const std::vector<std::string>& input) {
  std::string text;
  for (const auto& line : input) text += line + "\n";
  return run_mcp_text(args, text);
}

std::string request(int id, const std::string& method, const Json& params = nullptr) {
  Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) m["params"] = params;
  return json::write(m);
}

std::string call(int id, const std::string& tool, const Json& arguments = nullptr) {
  Json params = {{"name", tool}};
  if (!arguments.is_null()) params["arguments"] = arguments;
  return request(id, "tools/call", params);
}

const std::string kInitialize =
    request(1, "initialize", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                              {"clientInfo", {{"name", "raw"}, {"version", "1"}}}});
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The responses by id (batches flattened); ids other than null must not repeat.
std::multimap<Json, Json> by_id(const McpRun& run) {
  std::multimap<Json, Json> out;
  for (const auto& line : run.lines) {
    for (const auto& r : line.is_array() ? line : Json::array({line})) {
      EXPECT_TRUE(r["id"].is_null() || !out.contains(r["id"])) << r;
      out.emplace(r["id"], r);
    }
  }
  return out;
}

TEST(McpStdio, ServesAHandshakeAndAnswersEveryRequest) {
  const McpRun run = run_mcp(
      {"--project-hash", kKey},
      {
          request(0, "tools/list"),  // before initialize: refused
          kInitialize, kInitialized, request(2, "ping"), request(3, "tools/list"),
          call(4, "ostrel_nothing", Json::object()),
          "{not json",
          R"([{"jsonrpc":"2.0","id":5,"method":"ping"},)" + call(6, "ostrel_impact") + "," + kInitialized + "]",
          // A call cancelled inside its batch is never answered.
          "[" + request(7, "ping") + "," + call(8, "ostrel_commit_mix") +
              R"(,{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":8}}])",
          call(9, "ostrel_commit_mix"),
          request(10, "resources/list"),
          "[]",
          call(11, "ostrel_callers", {{"symbol", "f"}, {"depth", 2.0}}),
      });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            std::string("ostrel-mcp: serving project ") + kKey + " (tree resolved on first query) over stdio\n");
  const auto all = by_id(run);
  std::map<Json, Json> responses(all.begin(), all.end());

  EXPECT_EQ(responses[0]["error"]["code"], -32600);
  const Json& init = responses[1]["result"];
  EXPECT_EQ(init["protocolVersion"], "2025-03-26");
  // The one version: the builder shows the same.
  const ProcessResult builder = run_process({OSTREL_BUILD_BIN, "--version"});
  ASSERT_TRUE(builder.ok());
  EXPECT_EQ("ostrel-build " + init["serverInfo"]["version"].get<std::string>() + "\n", builder.out);
  EXPECT_EQ(init["serverInfo"], Json({{"name", "ostrel-mcp"}, {"version", std::string(kVersion)}}));
  EXPECT_EQ(init["capabilities"], Json({{"tools", Json::object()}}));
  EXPECT_EQ(responses[2]["result"], Json::object());
  EXPECT_EQ(responses[3]["result"]["tools"].size(), 20u);
  EXPECT_EQ(responses[4]["error"], Json({{"code", -32602}, {"message", "tool not found"}}));
  EXPECT_EQ(responses[10]["error"]["code"], -32601);
  EXPECT_EQ(responses[11]["error"]["message"],
            "failed to deserialize parameters: invalid type: floating point `2.0`, expected u64");
  EXPECT_FALSE(responses[11]["error"].contains("data")) << responses[11];

  // Two lines answer with a null id: the malformed line and the empty batch.
  std::multiset<int> null_id_codes;
  for (auto [it, end] = all.equal_range(nullptr); it != end; ++it) {
    null_id_codes.insert(it->second["error"]["code"].get<int>());
  }
  EXPECT_EQ(null_id_codes, (std::multiset<int>{-32700, -32600}));

  // The batch comes back as one array holding its two requests' answers.
  bool batch_seen = false;
  for (const auto& line : run.lines) {
    if (!line.is_array()) continue;
    std::vector<Json> ids;
    for (const auto& r : line) ids.push_back(r["id"]);
    if (ids == std::vector<Json>{7}) continue;  // the cancelled call's batch: only the ping
    EXPECT_EQ(ids.size(), 2u) << line;
    batch_seen = true;
  }
  EXPECT_TRUE(batch_seen);
  EXPECT_EQ(responses[6]["error"]["message"], "failed to deserialize parameters: missing field `symbol`");
  EXPECT_FALSE(responses.contains(8));
  EXPECT_TRUE(responses.contains(7));

  // A tool with no arguments runs its handler: the empty store has no graph.
  EXPECT_EQ(responses[9]["error"],
            Json({{"code", -32600},
                  {"message", std::string("No Ostrel for project ") + kKey +
                                  ". Index the repository with ostrel-build first."}}));
}

// A value of another JSON kind than its published schema's, for every
// argument of every tool, generated from the tools' listing: each refusal
// is invalid params with its fixed text alone, and no data. So are a
// missing required argument and values nested in the composed query.
TEST(McpStdio, EveryRefusedArgumentIsItsMessageAlone) {
  const McpRun listing = run_mcp({"--project-hash", kKey}, {kInitialize, kInitialized, request(2, "tools/list")});
  ASSERT_EQ(listing.lines.size(), 2u) << listing.out;
  std::vector<std::string> input = {kInitialize, kInitialized};
  std::map<int, std::string> named;  // by call id: the argument refused
  const auto add = [&](const std::string& tool, const Json& arguments, const std::string& naming) {
    const int id = static_cast<int>(input.size());
    input.push_back(call(id, tool, arguments));
    named[id] = naming;
  };
  for (const auto& tool : listing.lines[1]["result"]["tools"]) {
    const Json& schema = tool["inputSchema"];
    const Json properties = schema.value("properties", Json::object());
    for (const auto& [key, property] : properties.items()) {
      const std::string type = property.value("type", "object");
      const Json wrong = type == "string" ? Json(1) : type == "object" ? Json(1) : Json("x");
      add(tool["name"], {{key, wrong}}, key);
    }
    const Json required = schema.value("required", Json::array());
    for (const auto& key : required) {
      Json others = Json::object();
      for (const auto& other : required) {
        if (other != key) others[other.get<std::string>()] = "x";
      }
      add(tool["name"], others, key.get<std::string>());
    }
  }
  add("ostrel_query", {{"query", {{"traverse", {{"max_hops", "x"}}}}}}, "query.traverse.max_hops");
  add("ostrel_query", {{"query", {{"filter", {{"kind", {"function", 5}}}}}}}, "query.filter.kind[1]");
  add("ostrel_query", {{"query", {{"security", {{"accepted", {{"expiring_within_days", -1}}}}}}}},
      "query.security.accepted.expiring_within_days");
  ASSERT_GT(named.size(), 60u);

  const McpRun run = run_mcp({"--project-hash", kKey}, input);
  const auto responses = by_id(run);
  for (const auto& [id, naming] : named) {
    const auto found = responses.find(id);
    ASSERT_NE(found, responses.end()) << input[static_cast<size_t>(id)];
    const Json& error = found->second["error"];
    EXPECT_EQ(error.value("code", 0), -32602) << input[static_cast<size_t>(id)] << "\n" << found->second;
    EXPECT_FALSE(error.contains("data")) << naming << ": " << input[static_cast<size_t>(id)] << "\n" << error;
    EXPECT_EQ(error.value("message", "").find("(at `"), std::string::npos) << error;
  }
}

// Input the server must not hold or walk whole: it answers a parse error
// and goes on with the next line.
TEST(McpStdio, OverlongAndDeepLinesAreRefused) {
  const McpRun run = run_mcp({"--project-hash", kKey},
                             {kInitialize, "\"" + std::string(17 * 1024 * 1024, 'a') + "\"",
                              std::string(100000, '[') + std::string(100000, ']'), request(2, "ping")});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[1]["error"]["code"], -32700);
  EXPECT_EQ(run.lines[2]["error"]["code"], -32700);
  EXPECT_EQ(run.lines[3]["result"], Json::object());
}

TEST(McpStdio, InputEndingBeforeTheHandshakeFailsToStart) {
  const McpRun run = run_mcp({"--project-hash", kKey}, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("ostrel-mcp: serving project ") + kKey +
                         " (tree resolved on first query) over stdio\n"
                         "ostrel-mcp: failed to start: input ended before the initialize request\n");
  EXPECT_TRUE(run.lines.empty());
}

TEST(McpStdio, AddressesACheckoutByPath) {
  testing::IsolatedHome home;
  TempDir repo;
  testing::init_repo(repo.path());
  testing::write_file(repo / "a.txt", "a\n");
  testing::commit_all(repo.path());
  std::string tree = testing::git(repo.path(), {"rev-parse", "HEAD^{tree}"});
  tree.pop_back();

  const McpRun run = run_mcp({"--project-path", repo.path().string()},
                             {kInitialize, call(2, "ostrel_structure", {{"scope", "project"}})});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string prefix = "ostrel-mcp: serving project ";
  ASSERT_TRUE(run.err.starts_with(prefix)) << run.err;
  const std::string key = run.err.substr(prefix.size(), 16);
  EXPECT_EQ(run.err, prefix + key + " (tree " + tree + ") over stdio\n");
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1]["error"]["message"],
            "No Ostrel for project " + key + ". Index the repository with ostrel-build first.");
}

TEST(McpStdio, CommandLineRefusals) {
  const std::string usage = std::string(kUsage) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "ostrel-mcp: --project-path <dir> or --project-hash <hash> is required\n" + usage},
      {{"--project-hash"}, "ostrel-mcp: --project-path <dir> or --project-hash <hash> is required\n" + usage},
      {{"--project-hash", ""}, "ostrel-mcp: --project-path <dir> or --project-hash <hash> is required\n" + usage},
      {{"--project-hash", kKey, "--help"}, "ostrel-mcp: " + usage},
      {{"-h"}, "ostrel-mcp: " + usage},
      {{"--project-hash", kKey, "--verbose", "--help"}, "ostrel-mcp: unknown argument: --verbose\n" + usage},
      {{"--project-hash=abc"}, "ostrel-mcp: unknown argument: --project-hash=abc\n" + usage},
      {{"--project-hash", "abc", "--tree", "def", "--branch", "main"},
       "ostrel-mcp: --branch needs a repository to resolve against: give --project-path <dir>, or name the "
       "content directly with --tree <git-tree-id>. A branch name selects no graph on its own — graphs are "
       "keyed by tree.\n"},
      {{"--project-hash", "", "--project-path", "d"},
       "ostrel-mcp: give --project-path or --project-hash, not both: they are two ways to name the same thing "
       "and disagreeing about it is how the wrong graph gets opened.\n"},
      // Only a real project key can name graph files.
      {{"--project-hash", "../../etc/passwd"},
       "ostrel-mcp: --project-hash '../../etc/passwd' is not a project key: a key is 16 lower-case "
       "hexadecimal digits (as ostrel-build reports it)\n"},
      {{"--project-hash", "0123456789ABCDEF"},
       "ostrel-mcp: --project-hash '0123456789ABCDEF' is not a project key: a key is 16 lower-case "
       "hexadecimal digits (as ostrel-build reports it)\n"},
      {{"--project-hash", std::string("abc\xff", 4)},
       "ostrel-mcp: argument is not valid UTF-8: abc\xEF\xBF\xBD\n" + usage},
  };
  for (const auto& c : cases) {
    const McpRun run = run_mcp(c.args, {kInitialize});
    EXPECT_EQ(run.status, 2) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(run.lines.empty()) << c.err;
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using testing::TempDir;

// A tail after an over-long message is never a message of its own, whether
// the message ends with a newline or with the input; only the next line is.
TEST(McpStdio, AnOverlongMessageIsDroppedUpToItsEnd) {
  // Blanks are JSON white space: were the reader to keep the bytes after its
  // limit, they would read as the ping after them.
  const std::string padding(17 * 1024 * 1024, ' ');
  struct Case {
    std::string text;
    std::vector<Json> answered;  // ids answered after the handshake
  };
  const Case cases[] = {
      {kInitialize + "\n" + padding + request(9, "ping"), {}},
      {kInitialize + "\n" + padding + request(9, "ping") + "\n" + request(10, "ping") + "\n", {10}},
      {kInitialize + "\n" + padding + "\n" + request(10, "ping"), {10}},
  };
  for (const auto& c : cases) {
    const McpRun run = run_mcp_text({"--project-hash", kKey}, c.text);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 2 + c.answered.size());
    EXPECT_EQ(run.lines[1]["error"]["message"], "Parse error: the message is longer than 16777216 bytes");
    for (size_t i = 0; i < c.answered.size(); ++i) EXPECT_EQ(run.lines[2 + i]["id"], c.answered[i]);
  }
}

// Bytes that are not UTF-8 in a request never reach the output as they are.
TEST(McpStdio, EveryLineWrittenIsUtf8) {
  const McpRun run = run_mcp({"--project-hash", kKey},
                             {kInitialize, "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"ping\"}",
                              "\xff\xfe{", "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"x\":\"\xc3\"}"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 4u) << run.out;
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(run.lines[i]["error"]["code"], -32700) << run.lines[i];
    EXPECT_TRUE(run.lines[i]["error"]["message"].get<std::string>().starts_with("Parse error: ")) << run.lines[i];
  }
  EXPECT_NE(run.out.find("\xEF\xBF\xBD"), std::string::npos) << "the bytes are shown repaired";
}

TEST(McpStdio, AFileAsProjectPathIsRefused) {
  TempDir dir;
  const std::filesystem::path file = dir / "not-a-dir";
  testing::write_file(file, "x\n");
  const McpRun run = run_mcp({"--project-path", file.string()}, {kInitialize});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ostrel-mcp: --project-path '" + file.string() + "' is not a directory\n");
  EXPECT_TRUE(run.lines.empty());
}

// The real server on pipes the test holds: lines go in and come out one at
// a time, either side can be closed early, and a server that does not end
// by a deadline is killed (the test then fails instead of hanging).
class LiveServer {
 public:
  LiveServer(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv = {OSTREL_MCP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto c_strings = [](const std::vector<std::string>& v) {
      std::vector<char*> out_v;
      for (const auto& s : v) out_v.push_back(const_cast<char*>(s.c_str()));
      out_v.push_back(nullptr);
      return out_v;
    };
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env);
    EXPECT_EQ(::posix_spawn(&pid_, OSTREL_MCP_BIN, &actions, nullptr, c_argv.data(), c_env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~LiveServer() {
    close_input();
    close_output();
    if (err_ >= 0) ::close(err_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // Writes one line; false once the server has stopped reading (it may end
  // at any time after its output is closed). SIGPIPE is blocked on this
  // thread for the write so the test process survives a closed pipe.
  bool send(const std::string& line) {
    const std::string text = line + "\n";
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    const ssize_t n = ::write(in_, text.data(), text.size());
    if (n < 0 && errno == EPIPE) {
      const timespec none{0, 0};
      while (::sigtimedwait(&pipe_set, nullptr, &none) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return n == static_cast<ssize_t>(text.size());
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The read end of the server's output: closed, its writes fail.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // The next output line, or a discarded value when output ends first.
  Json read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return Json::parse(line);
      line.push_back(c);
    }
    return Json(Json::value_t::discarded);
  }

  struct End {
    bool exited = false;  // false: still running at the deadline, and killed
    int status = -1;
    int signal = 0;  // the signal that ended the server, if one did
    std::vector<Json> lines;  // the output lines not read before
    std::string err;
  };
  // Reads both outputs to their end, then reaps the server.
  End wait(std::chrono::seconds deadline) {
    End end;
    std::string out_text;
    const auto stop = std::chrono::steady_clock::now() + deadline;
    while (out_ >= 0 || err_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      for (auto& f : fds) {
        if (f.fd < 0 || f.revents == 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n > 0) {
          (f.fd == out_ ? out_text : end.err).append(buffer, static_cast<size_t>(n));
          continue;
        }
        ::close(f.fd);
        (f.fd == out_ ? out_ : err_) = -1;
      }
    }
    end.exited = out_ < 0 && err_ < 0;
    if (!end.exited) ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    reaped_ = true;
    if (end.exited && WIFEXITED(raw)) end.status = WEXITSTATUS(raw);
    if (end.exited && WIFSIGNALED(raw)) end.signal = WTERMSIG(raw);
    std::istringstream lines(out_text);
    for (std::string line; std::getline(lines, line);) end.lines.push_back(Json::parse(line));
    return end;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
};

// A store whose graph file of kKey is a FIFO: opening it blocks until a
// writer comes, so a job that opens it is stuck.
struct StuckStore {
  TempDir store;
  StuckStore() { EXPECT_EQ(::mkfifo((store / (std::string(kKey) + ".db")).c_str(), 0600), 0); }
  std::vector<std::string> env(int exit_wait_ms) const {
    auto env = testing::environment_with_store(store.path());
    env.push_back("TARVIK_OSTREL_EXIT_WAIT_MS=" + std::to_string(exit_wait_ms));
    return env;
  }
};

// When input ends, the answers that can come are written, and a stuck job
// is given up on after the exit wait: the process still ends.
TEST(McpStdio, InputEndingWithAStuckJobEndsTheProcess) {
  StuckStore stuck;
  LiveServer server({"--project-hash", kKey}, stuck.env(200));
  ASSERT_TRUE(server.send(kInitialize));
  ASSERT_TRUE(server.send(call(2, "ostrel_search", {{"query", "parse"}})));
  ASSERT_TRUE(server.send(request(3, "ping")));
  server.close_input();
  const auto end = server.wait(std::chrono::seconds(60));
  ASSERT_TRUE(end.exited) << "the server did not end after its input";
  std::map<Json, Json> answers;
  for (const auto& line : end.lines) answers[line["id"]] = line;
  EXPECT_EQ(answers[3]["result"], Json::object());
  // A graph store that refuses the FIFO answers the call instead.
  if (!answers.contains(2)) {
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.err.find("ostrel-mcp: server error: 1 request(s) still running 200 ms after input ended; "
                           "exiting without their answers\n"),
              std::string::npos)
        << end.err;
  }
}

// Once output is closed no answer can be delivered: the server stops at
// once, without starting the calls it had queued or waiting for stuck ones.
TEST(McpStdio, ClosedOutputEndsServing) {
  StuckStore stuck;
  LiveServer server({"--project-hash", kKey}, stuck.env(600000));
  ASSERT_TRUE(server.send(kInitialize));
  ASSERT_EQ(server.read_line()["id"], 1);
  server.close_output();
  // The server may end before it has read all of these (an answer that
  // comes early meets the closed output too), so a failed send is fine.
  // Call 40 lacks its query: refused at once, its answer meets the closed output.
  for (int id = 2; id <= 40; ++id) {
    const Json arguments = id < 40 ? Json{{"query", "parse"}} : Json(nullptr);
    if (!server.send(call(id, "ostrel_search", arguments))) break;
  }
  // Input stays open: the failed write alone must end the server.
  const auto end = server.wait(std::chrono::seconds(60));
  ASSERT_TRUE(end.exited) << "the server kept running with its output closed";
  EXPECT_EQ(end.status, 1) << "signal " << end.signal << "; " << end.err;
  EXPECT_NE(end.err.find("ostrel-mcp: server error: cannot write to standard output: Broken pipe\n"),
            std::string::npos)
      << end.err;
}

}  // namespace
}  // namespace ostrel
