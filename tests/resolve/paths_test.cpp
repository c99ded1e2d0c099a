/*
 * Checks the path helpers the resolvers share. One group works on text alone: normalizing,
 * joining, and testing or adding extensions. The other walks a temporary tree for composer.json
 * and Ruby files, where depth limits, skipped directories and links decide what is found. The
 * normalizers differ in how they treat a path that climbs above its start: two of them drop the
 * surplus "..", normalize_within refuses the path.
 */
#include "resolve/paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(ResolverPaths, NormalizeLexically) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A ".." with nothing left to remove is dropped: in "a/../../b" the first removes a, the second
  // finds nothing, and b remains. An absolute path keeps its slash through all of this.
  const Case cases[] = {{"a/./b/../c", "a/c"}, {"../x.h", "x.h"}, {"/..", "/"},     {"a//b/", "a/b"},
                        {"a/../../b", "b"},    {"./a", "a"},       {"", ""},         {"/a/../../b", "/b"},
                        {"include/../x.h", "x.h"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_lexically(c.in).native(), c.out) << c.in;
}

// The text form walks the texts itself; it must keep the path library's
// components, including its odd ones (a text of slashes alone is one
// component, "//a" is rooted). Every text of up to eight of '/', '.', 'a'.
TEST(ResolverPaths, NormalizeLexicallyTextKeepsThePathLibrarysComponents) {
  // A plain second implementation on top of fs::path, slower but easy to check, which serves as
  // the measure for both normalizers.
  const auto by_components = [](const fs::path& path) {
    std::vector<fs::path> parts;
    fs::path root;
    for (const auto& c : path) {
      if (c.native() == "/") {
        root = "/";
      } else if (c.native() == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!c.empty() && c.native() != ".") {
        // The path library reports a trailing slash as an empty component, which must not become a
        // part of the result.
        parts.push_back(c);
      }
    }
    for (const auto& p : parts) root /= p;
    return root.native();
  };
  std::vector<std::string> texts{""};
  for (size_t begin = 0, length = 0; length < 8; ++length) {
    // The end is fixed before the loop appends, so each round extends just the texts of the round
    // before. Eight rounds give 1 + 3 + 9 + ... + 6561 = 9841 texts.
    const size_t end = texts.size();
    for (size_t i = begin; i < end; ++i) {
      for (const char c : {'/', '.', 'a'}) texts.push_back(texts[i] + c);
    }
    begin = end;
  }
  for (const std::string& text : texts) {
    ASSERT_EQ(normalize_lexically_text(text), by_components(text)) << text;
    ASSERT_EQ(normalize_lexically(text).native(), by_components(text)) << text;
  }
}

TEST(ResolverPaths, NormalizeWithinRefusesPathsThatLeaveTheirStart) {
  struct Case {
    const char* in;
    const char* out;  // "-" for none
  };
  // Climbing above the start is refused even when the path comes down again, as in "a/../../b".
  // Ending exactly at the start is allowed: "a/.." gives an empty path, which is not the same as
  // none.
  const Case cases[] = {{"a/../b", "b"}, {"a/./b/", "a/b"}, {"a/..", ""},      {"", ""},
                        {"..", "-"},     {"a/../../b", "-"}, {"/etc/x", "-"}, {"./../a", "-"}};
  for (const auto& c : cases) {
    const auto got = normalize_within(c.in);
    EXPECT_EQ(got ? got->native() : "-", c.out) << c.in;
  }
}

TEST(ResolverPaths, SlashKeyAndJoin) {
  EXPECT_EQ(slash_key(""), "");
  EXPECT_EQ(slash_key("src/net/io.h"), "src/net/io.h");
  EXPECT_EQ(join_segments("src", "net//io.h").native(), "src/net/io.h");
  // Joining cleans up slashes but leaves ".." in place; resolving it is the normalizers' part.
  EXPECT_EQ(join_segments("include", "../x.h").native(), "include/../x.h");
  // With the path library's own operator an absolute right side would replace the left one. Here
  // its leading slash is dropped, so the result stays relative.
  EXPECT_EQ(join_segments("", "/abs/x.h").native(), "abs/x.h");
}

TEST(ResolverPaths, ExtensionsAndRubySuffix) {
  const std::vector<std::string_view> headers = {"h", "hpp", "hxx", "hh", "h++"};
  EXPECT_TRUE(extension_in("Net/IO.H", headers));
  // A name that is only a dot and letters has no extension, and of several extensions the last one
  // counts.
  EXPECT_FALSE(extension_in(".h", headers));
  EXPECT_FALSE(extension_in("x.hpp.bak", headers));
  EXPECT_TRUE(extension_in("a.h++", headers));
  EXPECT_EQ(with_rb_suffix("lib/task.rb").native(), "lib/task.rb");
  EXPECT_EQ(with_rb_suffix("lib/task.rake").native(), "lib/task.rake.rb");
  EXPECT_EQ(with_rb_suffix("a.b").native(), "a.b.rb");
}

TEST(ResolverPaths, ComposerWalkIsBoundedAndPruned) {
  TempDir t;
  std::string deep12, deep13;
  for (int i = 0; i < 12; ++i) deep12 += "d/";
  deep13 = deep12 + "e/";
  write_file(t / "composer.json", "{}");
  write_file(t / (deep12 + "composer.json"), "{\"at\":12}");
  write_file(t / (deep13 + "composer.json"), "{}");
  for (const char* skip : {"vendor", ".git", "node_modules", "dist", "build"}) {
    write_file(t / skip / "composer.json", "{}");
  }
  // A directory named composer.json is not taken for the file, yet the walk still goes into it and
  // finds the real one inside.
  std::filesystem::create_directories(t / "odd" / "composer.json");
  write_file(t / "odd" / "composer.json" / "composer.json", "{\"odd\":1}");
  const auto found = find_composer_files(t.path());
  std::vector<std::string> dirs;
  for (const auto& f : found) dirs.push_back(f.dir.native());
  // The reported directories carry no trailing slash.
  deep12.pop_back();
  EXPECT_EQ(dirs, (std::vector<std::string>{"", deep12, "odd/composer.json"}));
  EXPECT_EQ(found[1].bytes, "{\"at\":12}");
}

TEST(ResolverPaths, RubyWalkKeepsVendorButNotHiddenOrLinks) {
  TempDir t;
  write_file(t / "models/user.rb", "");
  write_file(t / "node_modules/x.rb", "");
  write_file(t / ".hidden/y.rb", "");
  write_file(t / "a.rb.rb", "");
  write_file(t / "notes.txt", "");
  std::filesystem::create_directories(t / "elsewhere");
  write_file(t / "elsewhere/z.rb", "");
  std::filesystem::create_directory_symlink(t / "elsewhere", t / "models/link");
  const auto files = find_ruby_files(t.path());
  // Features are listed without their suffix, and a.rb.rb loses both, leaving a. If the link were
  // followed, models/link/z would appear as well.
  EXPECT_EQ(files, (std::vector<std::string>{"a", "elsewhere/z", "models/user", "node_modules/x"}));
}

}  // namespace
}  // namespace ostrel
