// scripts/demo.sh as a new user runs it, asking its default question of a
// graph of this repository, with the programs of this build in place of the
// Release build the script would otherwise make. A default that no longer
// names exactly one function with callers (a second function of that name,
// a rename) fails here rather than on a newcomer's first try.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/project_build.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

const fs::path kRepository = fs::path(OSTREL_FIXTURES).parent_path().parent_path();

// The value of the script's `default_symbol="..."` line; empty when missing.
std::string default_address(const std::string& script) {
  std::smatch found;
  static const std::regex line(R"re(\ndefault_symbol="([^"]+)")re");
  return std::regex_search(script, found, line) ? found[1].str() : std::string();
}

// The answer the demo prints after its header line: the rest of its output
// from the first line that opens a JSON object.
Json printed_answer(const std::string& out) {
  const size_t start = out.find("\n{");
  return start == std::string::npos ? Json() : json::parse_or_discarded(out.substr(start + 1));
}

TEST(Demo, DefaultQuestionNamesOneFunctionAndFindsItsCallers) {
  const std::string address = default_address(testing::read_file(kRepository / "scripts/demo.sh"));
  ASSERT_NE(address.find("::"), std::string::npos) << "the default is addressed as file::symbol: " << address;
  const std::string file = address.substr(0, address.rfind("::"));
  const std::string name = address.substr(address.rfind("::") + 2);

  testing::IsolatedHome home;
  testing::TempDir store;
  ProcessOptions options;
  options.env = testing::environment_with_store(store.path());
  options.env->push_back("OSTREL_DEMO_BIN_DIR=" + fs::path(OSTREL_MCP_BIN).parent_path().string());
  const ProcessResult run = run_process({"bash", (kRepository / "scripts/demo.sh").string()}, options);
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;

  const Json answer = printed_answer(run.out);
  ASSERT_TRUE(answer.is_object()) << run.out;
  EXPECT_EQ(answer["symbol"], address);
  EXPECT_EQ(answer["resolved"]["file"], file) << answer["resolved"];
  EXPECT_EQ(answer["resolved"]["name"], name) << answer["resolved"];
  ASSERT_TRUE(answer["count"].is_number_unsigned()) << answer;
  EXPECT_GT(answer["count"].get<uint64_t>(), 0u) << "the demo's function has no callers to show";
  EXPECT_EQ(answer["count"], answer["callers"].size());
}

}  // namespace
}  // namespace ostrel
