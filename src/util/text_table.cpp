/*
 * Packs texts into arena blocks and numbers the distinct ones through an open hash table. An
 * insert finds a slot, copies a new text into the arena behind its length, and appends the pointer
 * to chunks_ under the next number. Slots hold just a hash tag and that number, so a lookup goes
 * from slot to chunk to arena bytes. This also lets rehash rebuild the slots from the stored texts
 * alone, after growth or after drop_lookups has freed them.
 */
#include "util/text_table.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <functional>

#include "util/keyed_hash.h"

namespace ostrel {

namespace {

// Keyed per process (keyed_hash.h): texts from a repository cannot be
// chosen to share a probe run.
uint64_t hash_of(std::string_view text) { return keyed_hash(text); }

// The home slot comes from the low bits of the hash, so the high half still tells apart texts that
// land near each other.
uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

char* TextArena::room(size_t size) {
  if (size > left_) {
    // Room larger than a block is a block of its own; the current block's
    // free end stays in use for the texts after it.
    const size_t block = std::max(kBlockSize, size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    // free_ and left_ are left alone here, so smaller texts go on filling the earlier block.
    // Growing blocks_ moves the owning pointers, not the bytes, so addresses already handed out
    // hold.
    if (block > kBlockSize) return blocks_.back().get();
    free_ = blocks_.back().get();
    left_ = block;
  }
  char* at = free_;
  free_ += size;
  left_ -= size;
  return at;
}

std::string_view TextArena::keep(std::string_view text) {
  if (text.empty()) return {};
  char* at = room(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

const char* TextArena::keep_counted(std::string_view text) {
  // Ten groups of 7 bits are enough for a 64-bit length.
  std::array<char, 10> head{};
  size_t head_size = 0;
  size_t rest = text.size();
  // The body runs at least once, so an empty text still gets a length byte of 0. A length of 300
  // is written as AC 02: the low group 44 with the continuation bit set, then 2, and 44 + 2 * 128
  // is 300.
  do {
    const auto group = static_cast<unsigned char>(rest & 0x7f);
    rest >>= 7;
    head[head_size++] = static_cast<char>(rest == 0 ? group : group | 0x80);
  } while (rest != 0);
  char* at = room(head_size + text.size());
  std::memcpy(at, head.data(), head_size);
  if (!text.empty()) std::memcpy(at + head_size, text.data(), text.size());
  return at;
}

size_t TextTable::slot_of(std::string_view text, uint64_t hash) const {
  const uint32_t tag = tag_of(hash);
  // A differing tag skips the read of the stored text. Tags can coincide, so the bytes decide.
  return probe_slots(slots_, hash, [&](const Slot& slot) {
    return slot.number == kEmpty || (slot.tag == tag && this->text(slot.number) == text);
  });
}

std::pair<uint32_t, bool> TextTable::insert(std::string_view text) {
  // Growth has to come before the slot is looked up, because rehash replaces slots_ and would
  // leave the reference dangling. With no slots, as after drop_lookups, the size is worked out
  // from the number of texts, since doubling 0 gives 0.
  if (!fits(size_ + 1, slots_.size())) rehash(slots_.empty() ? slots_for(size_ + 1) : slots_.size() * 2);
  const uint64_t hash = hash_of(text);
  Slot& slot = slots_[slot_of(text, hash)];
  if (slot.number != kEmpty) return {slot.number, false};
  assert(size_ < kMaxTexts);
  // The number is size_ before `append` raises it, so it matches the position where the pointer is
  // stored.
  slot = Slot{tag_of(hash), static_cast<uint32_t>(size_)};
  append(arena_.keep_counted(text));
  return {slot.number, true};
}

void TextTable::append(const char* kept) {
  // A chunk holds 4096 pointers; text 4096 opens the second one at index 0.
  if ((size_ & kChunkMask) == 0) chunks_.push_back(std::make_unique_for_overwrite<const char*[]>(kChunkMask + 1));
  chunks_.back()[size_ & kChunkMask] = kept;
  ++size_;
}

std::optional<uint32_t> TextTable::find(std::string_view text) const {
  assert(can_find());
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(text, hash_of(text))];
  if (slot.number == kEmpty) return std::nullopt;
  return slot.number;
}

void TextTable::find_all(std::span<const std::string_view> texts, std::span<uint32_t> numbers) const {
  assert(texts.size() == numbers.size());
  assert(can_find());
  constexpr size_t kGroup = 32;
  // Wraps to the largest value when there are no slots, but the empty case below continues before
  // using it.
  const size_t mask = slots_.size() - 1;
  std::array<uint64_t, kGroup> hashes{};
  for (size_t first = 0; first < texts.size(); first += kGroup) {
    const size_t count = std::min(kGroup, texts.size() - first);
    if (slots_.empty()) {
      std::fill_n(numbers.begin() + static_cast<ptrdiff_t>(first), count, kNotFound);
      continue;
    }
    // Three rounds of prefetches, each for what the one before brought in:
    // the home slot, the pointer to the text it names, the text (its
    // length and bytes).
    for (size_t i = 0; i < count; ++i) {
      hashes[i] = hash_of(texts[first + i]);
      __builtin_prefetch(&slots_[static_cast<size_t>(hashes[i]) & mask]);
    }
    for (size_t i = 0; i < count; ++i) {
      // The home slot may hold another text. That wastes a prefetch at worst, as slot_of does the
      // real probing in the last round.
      const uint32_t number = slots_[static_cast<size_t>(hashes[i]) & mask].number;
      if (number != kEmpty) __builtin_prefetch(&chunks_[number >> kChunkShift][number & kChunkMask]);
    }
    for (size_t i = 0; i < count; ++i) {
      const uint32_t number = slots_[static_cast<size_t>(hashes[i]) & mask].number;
      if (number != kEmpty) __builtin_prefetch(held(number));
    }
    for (size_t i = 0; i < count; ++i) {
      const Slot& slot = slots_[slot_of(texts[first + i], hashes[i])];
      numbers[first + i] = slot.number == kEmpty ? kNotFound : slot.number;
    }
  }
}

size_t TextTable::slots_for(size_t count) {
  size_t slots = 16;
  while (!fits(count, slots)) slots *= 2;
  return slots;
}

void TextTable::reserve(size_t count) {
  // Rounds up to whole chunks: 4097 texts need 2. This reserves the list of chunks; `append` still
  // allocates each one.
  chunks_.reserve((count + kChunkMask) >> kChunkShift);
  const size_t wanted = slots_for(count);
  if (wanted > slots_.size()) rehash(wanted);
}

// Swapping with a temporary releases the memory, which clear() would keep as capacity.
void TextTable::drop_lookups() { std::vector<Slot>().swap(slots_); }

void TextTable::rehash(size_t slot_count) {
  // The slots are rebuilt from the texts, so the old ones go first: the
  // two never take memory at once.
  std::vector<Slot>().swap(slots_);
  slots_.assign(slot_count, Slot{});
  for (uint32_t number = 0; number < size_; ++number) {
    const uint64_t hash = hash_of(text(number));
    // The stored texts are distinct, so the first free slot will do and no texts are compared.
    slots_[probe_slots(slots_, hash, [](const Slot& slot) { return slot.number == kEmpty; })] =
        Slot{tag_of(hash), number};
  }
}

namespace detail {

size_t longest_probe(const TextTable& table) {
  const size_t mask = table.slots_.size() - 1;
  size_t longest = 0;
  for (size_t at = 0; at < table.slots_.size(); ++at) {
    const uint32_t number = table.slots_[at].number;
    if (number == TextTable::kEmpty) continue;
    const size_t home = static_cast<size_t>(hash_of(table.text(number))) & mask;
    // The mask handles runs that wrap round the end. With 16 slots, home 14 and position 1 give 3,
    // plus 1 for the home slot itself: 4 probes.
    longest = std::max(longest, ((at - home) & mask) + 1);
  }
  return longest;
}

}  // namespace detail

}  // namespace ostrel
