/*
 * Pins how a path alone decides whether a file counts as a test: which rule claims it, with what
 * confidence, and which directory names veto it. The first test drives classify_test_file from a
 * table of paths and then from the list of excluded directories. The last one gathers such
 * verdicts in a TestFileMap, builds a TestClassification from them and checks its JSON.
 */
#include "security/test_files.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/text.h"

namespace ostrel::security {
namespace {

// One path per rule and per exclusion, and the paths where the order of the
// rules decides.
TEST(ClassifyTestFileTest, EveryRuleAndExclusion) {
  // A path can fit two rules, and then their order decides: spec/models/user_spec.rb counts as
  // RootSpecDir, while lib/user_spec.rb is left to RubySpecSuffix. A leading ./ or a doubled slash
  // does not hide a root tests directory, but an absolute path makes it a nested one.
  const struct {
    std::string_view path;
    // Empty when the path must get no verdict.
    std::optional<TestRule> rule;
  } cases[] = {
      {"tests/api_test.py", TestRule::RootTestsDir},
      {"./tests/x.rs", TestRule::RootTestsDir},
      {"tests//x.rs", TestRule::RootTestsDir},
      {"app/components/__tests__/Button.jsx", TestRule::JestDir},
      {"spec/models/user_spec.rb", TestRule::RootSpecDir},
      {"src\\auth\\Login.test.TSX", TestRule::JsSuffix},
      {"web/util.spec.mjs", TestRule::JsSuffix},
      {"pkg/server_test.go", TestRule::GoSuffix},
      {"test_utils.py", TestRule::PySuffix},
      {"app/models_test.py", TestRule::PySuffix},
      {"src/mod_tests.rs", TestRule::RustSuffix},
      {"src/parse_test.rs", TestRule::RustSuffix},
      {"src/FooTest.java", TestRule::JvmDotnetSuffix},
      {"src/FooTests.cs", TestRule::JvmDotnetSuffix},
      {"src/BarTest.kts", TestRule::JvmDotnetSuffix},
      {"src/BazTests.groovy", TestRule::JvmDotnetSuffix},
      {"src/QuxTest.scala", TestRule::JvmDotnetSuffix},
      {"lib/user_spec.rb", TestRule::RubySpecSuffix},
      {"pkg/tests/util.go", TestRule::NestedTestSegment},
      {"test/util.js", TestRule::NestedTestSegment},
      {"a/specs/b.c", TestRule::NestedTestSegment},
      {"/abs/tests/x.txt", TestRule::NestedTestSegment},
      {"tests.rs", std::nullopt},
      {"Tests/foo.py", std::nullopt},
      {"src/Test.java", std::nullopt},
      {"src/Tests.java", std::nullopt},
      {"src/FooTEST.java", std::nullopt},
      {"src/footest.java", std::nullopt},
      {"src/main.rs", std::nullopt},
      {"", std::nullopt},
      {"/./", std::nullopt},
      {"tests/fixtures/login_test.py", std::nullopt},
      {"src/Mocks/AuthTest.java", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto verdict = classify_test_file(c.path);
    // This has to be an ASSERT: a mismatch ends the test, so *c.rule below is read only when it
    // holds a value.
    ASSERT_EQ(verdict.has_value(), c.rule.has_value()) << c.path;
    if (verdict) {
      EXPECT_EQ(to_text(verdict->rule), to_text(*c.rule)) << c.path;
      EXPECT_EQ(verdict->confidence, confidence_of(*c.rule)) << c.path;
    }
  }
  // Every excluded name, in any ASCII case, shuts out the strongest rules.
  for (std::string_view dir : excluded_test_dirs()) {
    // Each name is tried under a root tests directory with a Go test suffix, then in upper case
    // with a Java test suffix, so a rule that won over the exclusion would show up here.
    for (const std::string& path : {"tests/" + std::string(dir) + "/a_test.go",
                                    "src/" + text::ascii_upper(dir) + "/FooTest.java"}) {
      EXPECT_FALSE(classify_test_file(path).has_value()) << path;
    }
  }
}

TEST(ClassifyTestFileTest, ConfidencesAndVocabulary) {
  // Changing the excluded directories changes this count and that of excluded_segments in the JSON
  // test below.
  EXPECT_EQ(excluded_test_dirs().size(), 21u);
  EXPECT_EQ(test_blind_spots().size(), 4u);
  EXPECT_EQ(to_text(confidence_of(TestRule::RustSuffix)), "medium");
  EXPECT_EQ(to_text(confidence_of(TestRule::NestedTestSegment)), "medium");
  EXPECT_EQ(to_text(confidence_of(TestRule::JvmDotnetSuffix)), "high");
}

TEST(TestClassificationTest, RuleDocsAndFileListFollowTheVerdicts) {
  EXPECT_EQ(rule_docs({}).size(), 10u);
  for (const auto& doc : rule_docs({})) EXPECT_EQ(doc.files, 0u);

  // Each dereference needs a path that gets a verdict; reading an empty optional is undefined
  // behaviour.
  const TestFileMap verdicts = {
      {"tests/a.py", *classify_test_file("tests/a.py")},
      {"src/x_test.go", *classify_test_file("src/x_test.go")},
      {"tests/b.py", *classify_test_file("tests/b.py")},
  };
  const Json without = to_json(TestClassification::of(verdicts, 7, false));
  EXPECT_TRUE(without["test_file_list"].is_null());
  EXPECT_EQ(without["test_files_by_rule"], Json::parse(R"({"go_suffix": 1, "root_tests_dir": 2})"));
  // The rules are not sorted by name: root_tests_dir leads although go_suffix sorts before it. The
  // raw string needs its j delimiter because the text itself contains a closing parenthesis
  // followed by a quote.
  EXPECT_EQ(without["rules"][0], Json::parse(R"j({"rule": "root_tests_dir", "confidence": "high", "files": 2,
      "matches": "a `tests/` directory at the repository root (cargo integration tests; also the usual home for pytest, phpunit and go test suites)"})j"));
  EXPECT_EQ(without["files_in_graph"], 7);
  EXPECT_EQ(without["test_files"], 3);
  EXPECT_EQ(without["basis"], "path");
  EXPECT_EQ(without["excluded_segments"].size(), 21u);

  // The list comes out in path order, so src/x_test.go leads although it was entered second.
  const Json with = to_json(TestClassification::of(verdicts, 7, true));
  EXPECT_EQ(with["test_file_list"], Json::parse(R"([
      {"file": "src/x_test.go", "rule": "go_suffix", "confidence": "high"},
      {"file": "tests/a.py", "rule": "root_tests_dir", "confidence": "high"},
      {"file": "tests/b.py", "rule": "root_tests_dir", "confidence": "high"}])"));
  EXPECT_EQ(to_json(TestClassification::of({}, 0, false))["test_files_by_rule"], Json::object());
}

}  // namespace
}  // namespace ostrel::security
