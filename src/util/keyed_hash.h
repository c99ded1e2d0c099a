// Hashes for the in-memory tables keyed by text that comes from a
// repository or a request (names, ids, paths). A fixed hash such as
// std::hash can be aimed at: texts chosen so that it agrees pile into one
// probe run or one bucket, and each lookup among them then walks all of
// them, so a table of n such texts costs time growing with n squared. These
// are SipHash-1-3 (the keyed hash made for exactly this) under a key drawn
// at random once per process: no input can tell where its texts land, so
// probe runs stay as short as for texts taken at random. The tables that
// use them let no hash order reach an answer, a stored row or a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel {

// SipHash-1-3 of `text` under the process's key.
uint64_t keyed_hash(std::string_view text);

// A transparent hasher over keyed_hash, for unordered containers keyed by
// std::string or std::string_view (lookups by either, without a copy).
struct KeyedTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return static_cast<size_t>(keyed_hash(text)); }
};

namespace detail {
// SipHash with `c` compression and `d` finalization rounds of `text` under
// the 128-bit key `key` (its first word the key's first eight bytes, read
// little-endian): the reference function keyed_hash computes with c = 1,
// d = 3 and the process's key.
uint64_t siphash(std::string_view text, const std::array<uint64_t, 2>& key, int c, int d);
// The process's key.
const std::array<uint64_t, 2>& process_hash_key();
}  // namespace detail

}  // namespace ostrel
