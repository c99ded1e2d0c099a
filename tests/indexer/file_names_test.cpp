// File names a build cannot store as they are: never merged into one node.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "support/project_build.h"
#include "util/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::write_file;

// Two names that differ only in bytes that are not UTF-8 would both repair
// to "a\uFFFD.py": both are skipped with a warning naming that form, and no
// node claims their functions.
TEST(FileNames, NamesThatAreNotUtf8AreSkippedWithAWarningNeverMerged) {
  testing::IsolatedHome home;
  TempDir store, project;
  write_file(project / "a\xff.py", "def from_ff():\n    pass\n");
  write_file(project / "a\xfe.py", "def from_fe():\n    pass\n");
  write_file(project / "b.py", "def kept():\n    pass\n");
  ProcessOptions options;
  options.env = testing::environment_with_store(store.path());
  const auto built =
      run_process({OSTREL_BUILD_BIN, "--project-path", project.path().string(), "--json"}, options);
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_THAT(built.out, HasSubstr("\"files\":1,"));
  const std::string skipped = "\"Skipped a file whose name is not valid UTF-8: a\xEF\xBF\xBD.py\"";
  EXPECT_THAT(built.out, HasSubstr("\"warnings\":[" + skipped + "," + skipped + "]"));

  const auto db_at = built.out.find("\"db_path\":\"") + 11;
  const fs::path db = built.out.substr(db_at, built.out.find('"', db_at) - db_at);
  EXPECT_EQ(testing::query_rows(db, "SELECT file_path, name FROM graph_nodes ORDER BY file_path, name"),
            "b.py|b.py\nb.py|kept");
}

}  // namespace
}  // namespace ostrel
