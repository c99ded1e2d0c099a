// The real ostrel_mcp over real pipes: raw protocol lines in, response lines
// out, the start-up line and the exit status.
#include <gtest/gtest.h>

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
};

// Runs the server with `args`, the given input lines and an empty store.
McpRun run_mcp(const std::vector<std::string>& args, const std::vector<std::string>& input) {
  TempDir store;
  const std::vector<std::string> env = testing::environment_with_store(store.path());
  std::string text;
  for (const auto& line : input) text += line + "\n";
  std::vector<std::string> argv = {OSTREL_MCP_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = run_process(argv, {.env = env, .input = text});
  McpRun run{r.exit_code, {}, r.err};
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    run.lines.push_back(Json::parse(line));  // every output line is one whole JSON value
  }
  return run;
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
  EXPECT_EQ(init["serverInfo"], Json({{"name", "ostrel-mcp"}, {"version", "0.1.0"}}));
  EXPECT_EQ(init["capabilities"], Json({{"tools", Json::object()}}));
  EXPECT_EQ(responses[2]["result"], Json::object());
  EXPECT_EQ(responses[3]["result"]["tools"].size(), 20u);
  EXPECT_EQ(responses[4]["error"], Json({{"code", -32602}, {"message", "tool not found"}}));
  EXPECT_EQ(responses[10]["error"]["code"], -32601);
  EXPECT_EQ(responses[11]["error"]["message"],
            "failed to deserialize parameters: invalid type: floating point `2.0`, expected u64");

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
