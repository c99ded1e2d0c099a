// Open addressing over a power-of-two number of slots with linear probing:
// the probe and the fill rule the project's flat tables share (texts,
// owners of symbols, members of scopes), so that each keeps only what its
// slots hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

// Whether `slots` slots hold `count` entries: at most three quarters in
// use keeps probe runs short.
constexpr bool slots_hold(size_t count, size_t slots) { return count * 4 <= slots * 3; }

// The first slot, from the home slot of `hash` on, at which `stop` holds
// (the slot sought, or a free one). `slots` is a power of two in size and
// never full, so the probe ends.
template <class Slot, class Stop>
size_t probe_slots(const std::vector<Slot>& slots, uint64_t hash, Stop&& stop) {
  const size_t mask = slots.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    if (stop(slots[at])) return at;
  }
}

}  // namespace ostrel
