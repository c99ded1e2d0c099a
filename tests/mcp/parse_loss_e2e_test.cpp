// A file the grammar reads only in part, end to end: the real ostrel-build
// warns of it, counted and named, and the real ostrel_mcp's "Symbol not
// found" for a symbol lost with it carries the parse coverage the answers
// carry, so that the refusal is not read as "does not exist".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/git_repo.h"
#include "support/mcp_session.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// A Kotlin class whose nested class's primary constructor has its modifier
// on the next line: the grammar misreads the form, and `Reader` is lost
// with most of the file.
constexpr std::string_view kMisread =
    "public sealed class Reader {\n"
    "  public fun peek(): Int = 1\n"
    "  public class Options\n"
    "  private constructor(\n"
    "    internal val strings: Array<out String>,\n"
    "  ) {\n"
    "    public fun strings(): List<String> = strings.toList()\n"
    "  }\n"
    "}\n";

TEST(ParseLossEndToEnd, TheBuildWarnsAndNotFoundSaysWhy) {
  testing::IsolatedHome home;
  TempDir store, repo;
  testing::init_repo(repo.path());
  testing::write_file(repo / "ok.py", "def fine():\n    kept()\n");
  testing::write_file(repo / "Reader.kt", std::string(kMisread));
  testing::commit_all(repo.path());

  ProcessOptions options;
  options.env = current_environment();
  options.env->push_back("TARVIK_OSTREL_DIR=" + store.path().string());
  const ProcessResult built =
      run_process({OSTREL_BUILD_BIN, "--project-path", repo.path().string(), "--json"}, options);
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_THAT(built.out, HasSubstr("1 source file parsed only in part"));
  EXPECT_THAT(built.out, HasSubstr("(most lost first: Reader.kt ("));

  const auto responses = testing::mcp_session({OSTREL_MCP_BIN, "--project-path", repo.path().string()},
                                              {{"ostrel_callers", {{"symbol", "Reader"}}}}, {options.env});
  const Json& refused = responses.at(2);
  ASSERT_TRUE(refused.contains("error")) << refused;
  const Json& error = refused["error"];
  EXPECT_EQ(error["code"], -32602);
  const std::string message = error["message"];
  EXPECT_THAT(message, HasSubstr("Symbol not found: 'Reader'"));
  EXPECT_THAT(message, HasSubstr("only partly parsed"));
  EXPECT_THAT(message, HasSubstr("Read in part, most lost first: Reader.kt"));
  EXPECT_EQ(error["data"]["parse"]["files_degraded"], 1) << error;
  ASSERT_EQ(error["data"]["parse"]["examples"].size(), 1u) << error;
  EXPECT_THAT(error["data"]["parse"]["examples"][0].get<std::string>(), HasSubstr("Reader.kt"));
  EXPECT_TRUE(error["data"].contains("candidates"));
}

}  // namespace
}  // namespace ostrel
