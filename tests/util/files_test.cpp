/*
 * Checks the file helpers against real directories, links and FIFOs made afresh for each test that
 * needs them. The main rule under test is that a read stays inside its root, judged by where a
 * link leads rather than where it lies, and accepts only regular files. The other tests cover path
 * fallback, listing order, size limits, the wording of refusals and path containment.
 */
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(Files, ReadsRegularFilesInsideTheRootOnly) {
  TempDir root, outside;
  write_file(root / "a/manifest.json", "{}");
  write_file(outside / "secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", root / "a/link.json");
  fs::create_symlink(root / "a/manifest.json", root / "inner-link.json");
  ::mkfifo((root / "fifo").c_str(), 0600);

  EXPECT_EQ(read_file_in_root(root.path(), "a/manifest.json"), "{}");
  // The path may be absolute, and a link is accepted when its target lies inside the root.
  EXPECT_EQ(read_file_in_root(root.path(), root / "inner-link.json"), "{}");
  EXPECT_FALSE(read_file_in_root(root.path(), "a/link.json"));
  // Both temp dirs share a parent, so this path does lead to an existing file: the refusal comes
  // from the boundary, not from a missing file.
  EXPECT_FALSE(read_file_in_root(root.path(), "../" + outside.path().filename().string() + "/secret.txt"));
  // No writer has the FIFO open, so an ordinary blocking open for reading would hang here instead
  // of failing.
  EXPECT_FALSE(read_file_in_root(root.path(), "fifo"));
  EXPECT_FALSE(read_file_in_root(root.path(), "a"));
  EXPECT_FALSE(read_file_in_root(root.path(), "missing"));
  // The same rule without reading.
  EXPECT_TRUE(is_regular_file_in_root(root.path(), "a/manifest.json"));
  EXPECT_TRUE(is_regular_file_in_root(root.path(), root / "inner-link.json"));
  for (const char* no : {"a/link.json", "fifo", "a", "missing"}) EXPECT_FALSE(is_regular_file_in_root(root.path(), no)) << no;
}

TEST(Files, CanonicalOrGivenFallsBackToThePathAsGiven) {
  TempDir t;
  write_file(t / "real/f", "x");
  fs::create_symlink(t / "real", t / "link");
  EXPECT_EQ(canonical_or_given(t / "link/f"), fs::canonical(t / "real/f"));
  // The file does not exist, so the link in the path stays unresolved.
  EXPECT_EQ(canonical_or_given(t / "link/missing"), t / "link/missing");
}

TEST(Files, SortedEntryNamesInByteOrderUtf8Only) {
  TempDir t;
  // The byte 0xff cannot occur in UTF-8, so the last name is dropped from the list without failing
  // it. In byte order "B" (0x42) comes before "a" (0x61).
  for (const char* name : {"b", "B", "a.db", "bad\xff"}) write_file(t / name, "");
  EXPECT_EQ(sorted_entry_names(t.path()), (std::vector<std::string>{"B", "a.db", "b"}));
  EXPECT_EQ(sorted_entry_names(t / "missing"), std::nullopt);
}

TEST(Files, SizeCapIsInclusive) {
  TempDir t;
  write_file(t / "f", std::string(10, 'x'));
  EXPECT_TRUE(read_regular_file(t / "f", 10));
  EXPECT_FALSE(read_regular_file(t / "f", 9));
}

TEST(Files, RefusalsSayWhy) {
  TempDir root, outside;
  write_file(root / "big.json", std::string(10, 'x'));
  write_file(outside / "secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", root / "link.json");
  ::mkfifo((root / "fifo").c_str(), 0600);
  fs::create_directory(root / "dir");
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {{"link.json", "outside the repository root"},
                        {"fifo", "not a regular file"},
                        {"dir", "not a regular file"},
                        {"big.json", "larger than 9 bytes"},
                        {"missing", "No such file or directory"}};
  for (const auto& c : cases) {
    // The limit of 9 is one below the size of big.json, and the expected message repeats it.
    const auto bytes = read_file_in_root_explained(root.path(), c.path, 9);
    // The assertion stops the test before error() is called on a result that holds a value.
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error(), c.reason) << c.path;
  }
  // The same file passes with a limit of 10, so its size alone caused the refusal above.
  EXPECT_EQ(*read_file_in_root_explained(root.path(), "big.json", 10), std::string(10, 'x'));
}

TEST(Files, WithinComparesWholeComponents) {
  EXPECT_TRUE(is_within("/repo", "/repo/a/b"));
  EXPECT_TRUE(is_within("/repo", "/repo"));
  EXPECT_TRUE(is_within("/repo/", "/repo/x"));
  // As plain text "/repository/x" starts with "/repo", so a string prefix test would wrongly
  // accept it.
  EXPECT_FALSE(is_within("/repo", "/repository/x"));
  // The root comes first: a parent is not within its own child.
  EXPECT_FALSE(is_within("/repo/a", "/repo"));
}

}  // namespace
}  // namespace ostrel
