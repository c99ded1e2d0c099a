#include "util/keyed_hash.h"

#include <sys/random.h>

#include <bit>
#include <cassert>
#include <chrono>
#include <cstring>

namespace ostrel {

namespace {

static_assert(std::endian::native == std::endian::little, "blocks are read as little-endian words");

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  void absorb(uint64_t block, int c) {
    v3 ^= block;
    rounds(c);
    v0 ^= block;
  }
};

// The last 0-7 bytes of a text as a little-endian word, zeros above: read
// in at most two overlapping loads, as a loop over the bytes would branch
// once per byte on a count that changes from text to text.
inline uint64_t tail_block(std::string_view rest) {
  const size_t n = rest.size();
  assert(n < 8);
  const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
  if (n >= 4) {
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | static_cast<uint64_t>(high) << (8 * (n - 4));
  }
  if (n == 0) return 0;
  return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2)) |
         static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
}

// SipHash as its authors define it: the text in little-endian 8-byte
// blocks, the last one padded with zeros and topped with the length's low
// byte.
inline uint64_t sip(std::string_view text, const std::array<uint64_t, 2>& key, int c, int d) {
  SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL, key[0] ^ 0x6c7967656e657261ULL,
             key[1] ^ 0x7465646279746573ULL};
  const size_t whole = text.size() / 8;
  for (size_t i = 0; i < whole; ++i) {
    uint64_t block = 0;
    std::memcpy(&block, text.data() + i * 8, 8);
    s.absorb(block, c);
  }
  s.absorb(tail_block(text.substr(whole * 8)) | static_cast<uint64_t>(text.size() & 0xff) << 56, c);
  s.v2 ^= 0xff;
  s.rounds(d);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::array<uint64_t, 2> draw_key() {
  std::array<uint64_t, 2> key{};
  if (::getrandom(key.data(), sizeof key, 0) == static_cast<ssize_t>(sizeof key)) return key;
  // No entropy source answered (a sandbox without getrandom): the clock
  // and where this process's memory lies still differ from run to run.
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  key[0] = now ^ reinterpret_cast<uintptr_t>(&key);
  key[1] = std::rotl(now, 29) ^ reinterpret_cast<uintptr_t>(&draw_key);
  return key;
}

}  // namespace

uint64_t keyed_hash(std::string_view text) { return sip(text, detail::process_hash_key(), 1, 3); }

namespace detail {

uint64_t siphash(std::string_view text, const std::array<uint64_t, 2>& key, int c, int d) {
  return sip(text, key, c, d);
}

const std::array<uint64_t, 2>& process_hash_key() {
  static const std::array<uint64_t, 2> key = draw_key();
  return key;
}

}  // namespace detail

}  // namespace ostrel
