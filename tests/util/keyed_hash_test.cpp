// Tables keyed by a repository's texts hash them with a key of the
// process's own: texts chosen to share a hash the library's std::hash gives
// spread over the table like any others.
#include "util/keyed_hash.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "util/text_table.h"

namespace ostrel {
namespace {

// OpenSSL's SipHash with `c` and `d` rounds, 8 bytes out, read little-endian.
uint64_t openssl_siphash(std::string_view text, const std::array<uint64_t, 2>& key, unsigned c, unsigned d) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  size_t size = 8;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  unsigned char key_bytes[16];
  std::memcpy(key_bytes, key.data(), 16);
  unsigned char out[8] = {};
  size_t written = 0;
  const bool ok = EVP_MAC_init(ctx, key_bytes, sizeof key_bytes, params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1 &&
                  EVP_MAC_final(ctx, out, &written, sizeof out) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && written == 8);
  uint64_t value = 0;
  std::memcpy(&value, out, 8);
  return value;
}

TEST(KeyedHash, IsSipHashAsOpenSslComputesIt) {
  // The authors' test key, 00 01 ... 0f, and a random one.
  const std::array<uint64_t, 2> reference{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  const std::array<uint64_t, 2> drawn = detail::process_hash_key();
  std::vector<std::string> texts = {"", "a", "handler", "abcdefg", "abcdefgh", "abcdefghi", std::string(1000, 'z')};
  std::string bytes;
  for (int i = 0; i < 64; ++i) {
    texts.push_back(bytes);
    bytes.push_back(static_cast<char>(i * 37));
  }
  for (const auto& key : {reference, drawn}) {
    for (const auto& text : texts) {
      EXPECT_EQ(detail::siphash(text, key, 1, 3), openssl_siphash(text, key, 1, 3)) << text.size();
      EXPECT_EQ(detail::siphash(text, key, 2, 4), openssl_siphash(text, key, 2, 4)) << text.size();
    }
  }
  // The first vector the authors publish: the empty text, 2-4 rounds.
  EXPECT_EQ(detail::siphash("", reference, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(keyed_hash("handler"), detail::siphash("handler", drawn, 1, 3));
}

// libstdc++'s std::hash of a text mixes each 8-byte block with an
// invertible function before folding it into its state, with a fixed seed:
// for any first block there is a second one that brings the state to a
// chosen value, so any number of 16-byte texts share one hash.
std::vector<std::string> texts_sharing_std_hash(size_t count) {
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  constexpr uint64_t kSeed = 0xc70f6907ULL;
  uint64_t inverse = kMul;  // Newton's iteration: each step doubles the bits that are right
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  const auto shift_mix = [](uint64_t v) { return v ^ (v >> 47); };
  const auto mix = [&](uint64_t block) { return shift_mix(block * kMul) * kMul; };
  const auto unmix = [&](uint64_t mixed) { return shift_mix(mixed * inverse) * inverse; };
  const uint64_t start = kSeed ^ (16 * kMul);
  const uint64_t target = 0x0123456789abcdefULL;
  std::vector<std::string> texts;
  for (uint64_t first = 1; texts.size() < count; ++first) {
    const uint64_t state = (start ^ mix(first)) * kMul;
    const uint64_t second = unmix(state ^ (target * inverse));
    std::string text(16, '\0');
    std::memcpy(text.data(), &first, 8);
    std::memcpy(text.data() + 8, &second, 8);
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(KeyedHash, TextsThatShareStdHashSpreadOverTheTables) {
  const std::vector<std::string> texts = texts_sharing_std_hash(20000);
  const size_t shared = std::hash<std::string_view>{}(texts.front());
  ASSERT_TRUE(std::all_of(texts.begin(), texts.end(),
                          [&](const std::string& t) { return std::hash<std::string_view>{}(t) == shared; }));

  // Under std::hash every one would probe past all the others: 20,000 slots.
  TextTable table;
  for (const auto& text : texts) table.insert(text);
  EXPECT_LT(detail::longest_probe(table), 2000u);
  for (size_t i = 0; i < texts.size(); i += 997) EXPECT_EQ(table.find(texts[i]), i);

  std::unordered_set<std::string, KeyedTextHash> set(texts.begin(), texts.end());
  size_t fullest = 0;
  for (size_t b = 0; b < set.bucket_count(); ++b) fullest = std::max(fullest, set.bucket_size(b));
  EXPECT_LT(fullest, 100u);
}

}  // namespace
}  // namespace ostrel
