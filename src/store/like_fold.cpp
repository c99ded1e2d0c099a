#include "store/like_fold.h"

#include <cstdint>

namespace ostrel::sqlite {

namespace {

// The bits a lead byte from 0xC0 up contributes, as SQLite's decoder takes them.
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The character at `at` (not past the end), as SQLite decodes it; moves `at` past it.
uint32_t read_character(std::string_view text, size_t& at) {
  uint32_t c = static_cast<unsigned char>(text[at++]);
  if (c < 0xc0) return c;
  c = kLeadBits[c - 0xc0];
  // Unsigned arithmetic: a long run of continuation bytes wraps as it does in SQLite.
  while (at < text.size() && is_continuation(static_cast<unsigned char>(text[at]))) {
    c = (c << 6) + (0x3f & static_cast<unsigned char>(text[at++]));
  }
  if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  return c;
}

// Appends `c` as UTF-8 extended to 32 bits (a 0xFE lead and six continuation
// bytes above 31 bits): every character begins with a byte that is no
// continuation byte, and its lead byte gives its length.
void append_character(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return;
  }
  const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : c < 0x80000000 ? 6 : 7;
  constexpr unsigned char kLeads[8] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  const uint64_t value = c;
  out += static_cast<char>(kLeads[length] | (value >> (6 * (length - 1))));
  for (int shift = 6 * (length - 2); shift >= 0; shift -= 6) out += static_cast<char>(0x80 | ((value >> shift) & 0x3f));
}

}  // namespace

std::string like_folded(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) append_character(out, read_character(text, at));
  return out;
}

}  // namespace ostrel::sqlite
