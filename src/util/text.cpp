/*
 * Checks, repairs, escapes, lower-cases, trims and splits text held as UTF-8 bytes. Forward scans
 * for white space decode one code point at a time through decode_at and classify it with
 * is_white_space, while trim_end walks backwards through space_before. Functions that need
 * well-formed input, such as printable_line and the non-ASCII path of to_lower, run repair_utf8
 * first. Nothing is kept between calls. Trimming and splitting return views into the caller's
 * bytes, which must outlive them; functions that change text return new strings.
 */
#include "util/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace ostrel::text {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    // Eight bytes at a time while they are ASCII, as most texts are.
    if (n - i >= 8) {
      uint64_t word = 0;
      // memcpy reads the word at any alignment. The mask tests the top bit of each of the eight
      // bytes, so byte order does not matter.
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    // U8_NEXT moves i past what it read and sets c negative for an ill-formed sequence, including
    // one cut off at n.
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

size_t count_characters(std::string_view utf8) {
  size_t n = 0;
  // Continuation bytes look like 10xxxxxx, so masking with 0xC0 leaves 0x80 for them alone. "é" is
  // C3 A9: C3 adds 1 and A9 adds 0.
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return n;
}

std::string repair_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // U8_NEXT consumes exactly one maximal ill-formed subpart per step, the
  // replacement practice Unicode recommends.
  std::string out;
  // A replacement takes three bytes, so a lone bad byte grows the text by two. The spare 8 covers
  // four of those before the string has to reallocate.
  out.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

std::string printable_line(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string valid = repair_utf8(bytes);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    // C1 controls are encoded as C2 80 to C2 9F; C2 followed by A0 or above is an ordinary
    // character and is kept. Since the text is already repaired, a C2 byte here is a lead byte
    // with its continuation after it.
    const bool c1 = byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else if (c1) {  // U+0080..U+009F, the C1 controls (CSI among them)
      const auto second = static_cast<unsigned char>(valid[++i]);
      out += "\\u00";
      out += kHex[second >> 4];
      out += kHex[second & 0xf];
    } else {
      out += valid[i];
    }
  }
  return out;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(s);
  const std::string valid = repair_utf8(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  // The root locale keeps language-specific rules, such as the Turkish dotless i, out of the
  // result.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// Bytes from 0x80 up are not folded and must match exactly, so "É" and "é" differ here.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// Decodes the code point starting at byte i; ill-formed bytes count as
// non-space of length 1.
UChar32 decode_at(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t idx = static_cast<int32_t>(i);
  UChar32 c;
  // Reads the byte at i without a check of its own, so callers must ensure i < s.size(). On return
  // i is just past the decoded unit.
  U8_NEXT(p, idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(idx);
  return c;
}

// Whether a decoded code point is White_Space; ASCII without a table
// lookup, as most text is.
bool is_white_space(UChar32 c) {
  if (c < 0) return false;
  // The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
  // return.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Length in bytes of the White_Space character ending at byte `end`, or 0.
size_t space_before(std::string_view s, size_t end) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t idx = static_cast<int32_t>(end);
  UChar32 c;
  // Steps back from `end` to the start of the character before it, so `end` must be above 0.
  // Ill-formed bytes give a negative c and therefore length 0, which stops trim_end there.
  U8_PREV(p, 0, idx, c);
  if (!is_white_space(c)) return 0;
  return end - static_cast<size_t>(idx);
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Decodes through a copy, so that i still points at the first character to keep when the loop
    // breaks.
    size_t next = i;
    const UChar32 c = decode_at(s, next);
    if (!is_white_space(c)) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const size_t len = space_before(s, end);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

namespace {

// Calls f(start, end, is_space) for each code point (ill-formed bytes are
// single non-space units).
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    const UChar32 c = decode_at(s, i);
    f(start, i, is_white_space(c));
  }
}

// The offset of the first White_Space character of `s`; npos when none.
size_t first_white_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    if (is_white_space(decode_at(s, i))) return start;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view after_last(std::string_view s, char sep) {
  const size_t cut = s.rfind(sep);
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  // A kept character exists at this point, so the backward search succeeds too. Trimming "x" from
  // "xxabx" gives first 2 and last 3, hence length 2: "ab".
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

bool contains_white_space(std::string_view s) { return first_white_space(s) != std::string_view::npos; }

// Stops at the first: a caller may hand the rest of a whole file.
size_t find_white_space(std::string_view s) { return first_white_space(s); }

size_t white_space_length_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  size_t next = i;
  const UChar32 c = decode_at(s, next);
  if (!is_white_space(c)) return 0;
  return next - i;
}

std::string remove_white_space(std::string_view s) {
  std::string out;
  for_each_code_point(s, [&](size_t b, size_t e, bool space) {
    if (!space) out.append(s.substr(b, e - b));
  });
  return out;
}

bool is_word_text(std::string_view s, std::string_view extra) {
  if (s.empty()) return false;
  size_t i = 0;
  while (i < s.size()) {
    const UChar32 c = decode_at(s, i);
    // The range test must come before the cast: U+015F cut down to a char would be 0x5F and match
    // a '_' in `extra`.
    if (c >= 0 && c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (c < 0 || !(u_isalpha(c) || u_isdigit(c))) return false;
  }
  return true;
}

std::vector<std::string_view> parts(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  // After a trailing separator, `from` equals s.size(); find then returns npos and substr gives
  // the last, empty part. "a,,b" yields "a", "" and "b".
  for (size_t from = 0;;) {
    const size_t at = s.find(separator, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The <= allows one more turn when start equals s.size(), which produces the empty line after a
  // final '\n'. For the same reason an empty text yields one empty line, where `parts` yields
  // nothing.
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

}  // namespace ostrel::text
