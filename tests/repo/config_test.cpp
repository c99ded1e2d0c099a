/*
 * Checks what an OstrelConfig answers about excluded paths, build-output names and enabled
 * languages. Most tests start from the preset that OstrelConfig::oss() returns, the others from a
 * bare config whose lists they fill themselves. Fields are changed between two questions to the
 * same object, so the query methods must work from the current lists, not from a result kept
 * earlier.
 */
#include "repo/config.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Config, Defaults) {
  const auto c = OstrelConfig::oss();
  EXPECT_TRUE(c.languages.empty());
  EXPECT_TRUE(c.entry_point_dirs.empty());
  EXPECT_EQ(c.max_file_size, 1048576u);
  // Build-output names are no plain patterns: they are left out only where
  // they are output (repo::IndexedSurface).
  ASSERT_EQ(c.exclude_patterns.size(), 12u);
  EXPECT_EQ(c.exclude_patterns.front(), "node_modules");
  EXPECT_EQ(c.exclude_patterns.back(), ".nuxt");
  EXPECT_EQ(c.build_output_dirs, (std::vector<std::string>{"build", "dist", "out", "target"}));
}

TEST(Config, ExcludesWholeComponentRuns) {
  const auto c = OstrelConfig::oss();
  struct Case {
    const char* path;
    bool excluded;
  };
  // A pattern matches a whole component with its exact case. Both slash kinds separate components,
  // and ".." is not resolved: "a/../vendor/x.go" still holds the component "vendor".
  const Case cases[] = {
      {"src/node_modules/pkg/index.js", true}, {"a\\node_modules\\b.js", true},
      {"a//./node_modules/b.js", true},        {"node_modules/a.js", true},
      {"web/node_modules/x/y.ts", true},       {"src/modules/node.js", false},
      {"node_modules_old/a.js", false},        {".github/ci.py", false},
      {"Vendor/lib.go", false},                {"", false},
      {"/./", false},                          {"a/../vendor/x.go", true},
  };
  for (const auto& k : cases) EXPECT_EQ(c.should_exclude(k.path), k.excluded) << k.path;
}

TEST(Config, MultiComponentAndDegeneratePatterns) {
  OstrelConfig c;
  // The last three patterns hold no component and must match nothing; an empty run counted as
  // found would exclude every path.
  c.exclude_patterns = {"a/b", "", ".", "//"};
  EXPECT_TRUE(c.should_exclude("x/a/b/c.py"));
  EXPECT_FALSE(c.should_exclude("a/x/b.py"));
  EXPECT_FALSE(c.should_exclude("a"));
  EXPECT_FALSE(c.should_exclude("anything/at/all.py"));
}

TEST(Config, EntryPointDirsLiftExactPatternsOnly) {
  auto c = OstrelConfig::oss();
  c.entry_point_dirs = {"dist"};
  EXPECT_FALSE(c.is_build_output_name("dist"));
  EXPECT_TRUE(c.is_build_output_name("build"));
  c.entry_point_dirs = {"Dist"};
  EXPECT_TRUE(c.is_build_output_name("dist"));
  // An entry point directory lifts an ordinary exclude pattern too.
  c.entry_point_dirs = {"vendor"};
  EXPECT_FALSE(c.should_exclude("vendor/x.go"));
}

TEST(Config, LanguageFilter) {
  OstrelConfig c;
  EXPECT_TRUE(c.is_language_enabled(Language::Unknown));
  c.languages = {"TypeScript"};
  EXPECT_TRUE(c.is_language_enabled(Language::TypeScript));
  EXPECT_FALSE(c.is_language_enabled(Language::JavaScript));
  EXPECT_FALSE(c.is_language_enabled(Language::Unknown));
  c.languages = {"PYTHON", " go"};
  EXPECT_TRUE(c.is_language_enabled(Language::Python));
  EXPECT_FALSE(c.is_language_enabled(Language::Go));  // entries are not trimmed
}

}  // namespace
}  // namespace ostrel
