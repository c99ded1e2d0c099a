/*
 * Tests a file that is appended to and read back by offset. Each append returns the offset that a
 * later read needs, so a caller keeps offset and size together. Failures come back as error
 * values, not exceptions.
 */
#include "util/scratch_file.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// What is appended reads back by offset, from several threads at once, and
// leaves no name behind in the directory.
TEST(ScratchFile, AppendedBytesReadBackByOffsetAndLeaveNoName) {
  const testing::TempDir dir;
  auto file = ScratchFile::create(dir.path());
  ASSERT_TRUE(file.has_value()) << file.error();
  std::vector<uint64_t> offsets;
  for (int i = 0; i < 50; ++i) {
    // Item i is i + 1 bytes of one letter, so a wrong offset or length shows up as wrong text; the
    // sizes add up to 1 + 2 + ... + 50 = 1275.
    auto at = file->append(std::string(static_cast<size_t>(i) + 1, static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(at.has_value()) << at.error();
    offsets.push_back(*at);
  }
  EXPECT_EQ(file->size(), 50u * 51u / 2u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  std::vector<int> wrong(4, 0);
  {
    // Each thread counts in its own element of wrong, and the jthreads join at the end of this
    // block, before the counts are compared.
    std::vector<std::jthread> readers;
    for (int& bad : wrong) {
      readers.emplace_back([&] {
        std::string got;
        for (int i = 49; i >= 0; --i) {
          const size_t size = static_cast<size_t>(i) + 1;
          if (!file->read(offsets[static_cast<size_t>(i)], size, got) ||
              got != std::string(size, static_cast<char>('a' + i % 26))) {
            ++bad;
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(ScratchFile, ReadsPastTheEndAndMissingDirectoriesAreErrors) {
  const testing::TempDir dir;
  auto file = ScratchFile::create(dir.path());
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->append("abc").has_value());
  std::string got;
  EXPECT_TRUE(file->read(1, 2, got).has_value());
  EXPECT_EQ(got, "bc");
  // Three bytes are held, so offset 2 has one byte left and a read of two fails instead of
  // returning less.
  EXPECT_FALSE(file->read(2, 2, got).has_value());
  // Offset 4 lies past the end, which is an error even for zero bytes.
  EXPECT_FALSE(file->read(4, 0, got).has_value());
  const auto missing = ScratchFile::create(dir / "no-such-dir");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("no-such-dir"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace ostrel
