/*
 * Checks SHA-256 against known digests, and hashing in pieces against hashing at once.
 */
#include "util/sha256.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, IncrementalEqualsOneShot) {
  Sha256 h;
  h.update("a");
  // The explicit length keeps the zero byte, which would otherwise end the text at once.
  h.update(std::string_view("\0b", 2));
  const auto d = h.digest();
  EXPECT_EQ(to_hex(d.data(), d.size()), sha256_hex(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace ostrel
