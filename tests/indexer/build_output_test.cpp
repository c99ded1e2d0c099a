// Folders named like build output in a real ostrel-build run: a folder git
// tracks is source and indexed, an untracked one is output and left out,
// and the currency check agrees, so the fresh graph is current.
#include <gtest/gtest.h>

#include "repo/config.h"
#include "store/working_tree.h"
#include "support/graph_fixture.h"
#include "support/project_build.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;
using testing::write_file;

class BuildOutputFolders : public testing::ProjectBuildTest {};

TEST_F(BuildOutputFolders, TrackedFolderIsIndexedUntrackedOneIsNot) {
  testing::init_repo(project());
  write_file(project() / "src/build/x.py", "def pack():\n    return 1\n");
  write_file(project() / "src/main.py", "def main():\n    return 2\n");
  testing::commit_all(project());
  write_file(project() / "build/y.py", "def generated():\n    return 3\n");
  write_file(project() / "dist/z.ts", "export function bundled() { return 4; }\n");

  const fs::path db = build_project();
  ASSERT_FALSE(db.empty());
  EXPECT_EQ(query_rows(db, "SELECT file_path FROM graph_nodes WHERE level = 2 ORDER BY file_path"),
            "src/build/x.py\nsrc/main.py");
  EXPECT_EQ(query_rows(db, "SELECT id FROM graph_nodes WHERE name = 'pack'"), "src/build/x.py::pack");
  EXPECT_EQ(working_tree::assess(db, project(), OstrelConfig::oss()), Currency::current());

  // A new file in the tracked folder is on the surface; one in the
  // untracked folder is not.
  write_file(project() / "build/later.py", "def later():\n    return 5\n");
  EXPECT_EQ(working_tree::assess(db, project(), OstrelConfig::oss()), Currency::current());
  write_file(project() / "src/build/later.py", "def later():\n    return 5\n");
  const Currency moved = working_tree::assess(db, project(), OstrelConfig::oss());
  ASSERT_EQ(moved.state, Currency::State::Diverged);
  EXPECT_EQ(moved.files, (std::vector<DriftedFile>{{"src/build/later.py", FileDrift::Added}}));
}

}  // namespace
}  // namespace ostrel
