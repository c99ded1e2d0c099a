// Stored paths relative to the repository root.
#include <gtest/gtest.h>

#include "repo/project_id.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(PathScopeRelative, StripsTheRootByWholeComponents) {
  TempDir tmp;
  const auto root = tmp / "repo";
  write_file(root / "src" / "a.ts", "");
  // A plain text comparison would take repo as a prefix of repo2, so this path must come back
  // whole.
  write_file(tmp / "repo2" / "b.ts", "");
  std::filesystem::create_directory_symlink(root, tmp / "link");
  // A second link to the same root, which matches neither spelling the scope was given or
  // resolved, so only resolving the path itself can place it below the root.
  std::filesystem::create_directory_symlink(root, tmp / "other");
  const PathScope scope(tmp / "link");  // given through a link, canonical behind it

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string stored;
  };
  // Paths below the root lose it, the root becomes an empty string, and others stay whole. The
  // byte FF is not valid UTF-8 and becomes EF BF BD, the replacement character.
  const Case cases[] = {
      {"below the canonical root", root / "src" / "a.ts", "src/a.ts"},
      {"below the root as given", tmp / "link" / "src" / "a.ts", "src/a.ts"},
      {"reached only by canonicalising", tmp / "other" / "src" / "a.ts", "src/a.ts"},
      {"the root itself", root, ""},
      {"a sibling sharing the name's start", tmp / "repo2" / "b.ts", (tmp / "repo2" / "b.ts").string()},
      {"outside and missing, kept whole", "/nowhere/x.ts", "/nowhere/x.ts"},
      {"backslashes become slashes", root / "win\\dir\\c.ts", "win/dir/c.ts"},
      {"invalid UTF-8 replaced", root / "bad\xff.ts", "bad\xEF\xBF\xBD.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope.relative(c.path), c.stored);
  }
}

}  // namespace
}  // namespace ostrel
