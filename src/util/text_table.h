// Compact storage for many short texts read in bulk (ids, names, paths of a
// whole graph): bytes packed into large blocks instead of one allocation
// per text, and a table that numbers distinct texts for lookup by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "util/flat_slots.h"

namespace ostrel {

// Keeps copies of texts in blocks. A view it hands out stays valid, at the
// same address, for as long as the arena (moves included); nothing is freed
// before the arena is.
class TextArena {
 public:
  // A stable copy of `text`.
  std::string_view keep(std::string_view text);
  // A stable copy of `text` after its length (in 7-bit groups, low first):
  // one pointer names it, read back by `counted`.
  const char* keep_counted(std::string_view text);
  // The text a `keep_counted` pointer names.
  static std::string_view counted(const char* at) {
    size_t size = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at++);
      size |= static_cast<size_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return {at, size};
    }
  }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  // Room for `size` bytes that stays where it is.
  char* room(size_t size);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused end of the last block
  size_t left_ = 0;       // bytes left there
};

// A text kept counted (TextArena::keep_counted): one pointer where a view
// takes two, read as a view. Null is the empty text.
class CountedText {
 public:
  CountedText() = default;
  // `at` is a pointer `keep_counted` returned, or null.
  explicit CountedText(const char* at) : at_(at) {}
  std::string_view view() const { return at_ == nullptr ? std::string_view() : TextArena::counted(at_); }
  operator std::string_view() const { return view(); }  // NOLINT: reads as the text it keeps

  // Compared as the texts are, with any text.
  friend bool operator==(const CountedText& a, std::string_view b) { return a.view() == b; }
  friend auto operator<=>(const CountedText& a, std::string_view b) { return a.view() <=> b; }

 private:
  const char* at_ = nullptr;
};

class TextTable;
namespace detail {
// The longest way from a text's home slot to the slot holding it (test
// seam): what a lookup of it, or of a text not held, probes at most.
size_t longest_probe(const TextTable& table);
}  // namespace detail

// Numbers distinct texts 0, 1, 2 ... in the order they are first added and
// keeps each once. Lookups hash the text (keyed_hash.h: no input can aim at
// a slot) into a flat table of small slots, so a lookup touches one slot
// and, on a hash match, the stored bytes: no node per entry to chase. Order
// is that of insertion only; no hash order reaches a caller.
class TextTable {
 public:
  static constexpr uint32_t kMaxTexts = UINT32_MAX - 1;

  // The number of `text`, and whether this call added it (numbered
  // `size()` before the call). At most kMaxTexts texts (checked in debug
  // builds).
  std::pair<uint32_t, bool> insert(std::string_view text);
  // The number of `text`, or none when it was never added.
  std::optional<uint32_t> find(std::string_view text) const;
  // The numbers of `texts`, kNotFound for a text never added, into
  // `numbers` (of the same length). The lookups run together so that their
  // memory reads overlap: on a table larger than the caches, far faster
  // than one `find` after another.
  static constexpr uint32_t kNotFound = UINT32_MAX;
  void find_all(std::span<const std::string_view> texts, std::span<uint32_t> numbers) const;
  // The text numbered `number` (below `size()`); valid as long as the table.
  std::string_view text(uint32_t number) const { return TextArena::counted(held(number)); }
  // The same text as one pointer, valid as long as the table.
  CountedText counted(uint32_t number) const { return CountedText(held(number)); }
  size_t size() const { return size_; }
  // Makes room for `count` texts without growing the table on the way.
  void reserve(size_t count);
  // Frees the slots that lookups use; the texts and their numbers stay.
  // Until the next `insert`, which rebuilds the slots, `find` and
  // `find_all` must not be called (`can_find` tells; checked in debug
  // builds). For a table only read by number from some point on.
  void drop_lookups();
  // Whether `find` and `find_all` may be called.
  bool can_find() const { return size_ == 0 || !slots_.empty(); }

 private:
  friend size_t detail::longest_probe(const TextTable& table);
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t tag = 0;         // high bits of the text's hash
    uint32_t number = kEmpty;  // kEmpty: a free slot
  };
  // The slot holding `text`, or the free slot where it would go.
  size_t slot_of(std::string_view text, uint64_t hash) const;
  void rehash(size_t slot_count);
  // Whether `slots` slots hold `count` texts: at most three quarters used,
  // which keeps probe runs short (the tags make a probe cheap) while a
  // table of a million texts takes a few megabytes fewer.
  static bool fits(size_t count, size_t slots) { return slots_hold(count, slots); }
  // The fewest slots (a power of two, at least 16) that hold `count` texts.
  static size_t slots_for(size_t count);
  void append(const char* kept);
  // Where the text numbered `number` is kept, its length first.
  const char* held(uint32_t number) const { return chunks_[number >> kChunkShift][number & kChunkMask]; }

  // The texts by number, in fixed-size chunks: growing adds a chunk and
  // never copies (nor holds twice) the ones before.
  static constexpr uint32_t kChunkShift = 12;
  static constexpr uint32_t kChunkMask = (1U << kChunkShift) - 1;

  TextArena arena_;
  // number -> the text, counted (a pointer per text, not a view)
  std::vector<std::unique_ptr<const char*[]>> chunks_;
  size_t size_ = 0;
  std::vector<Slot> slots_;  // a power of two, at most three quarters used
};

}  // namespace ostrel
