// Unicode-aware text helpers shared by every subsystem: UTF-8 validation and
// repair, full lower-casing and White_Space trimming (ICU underneath).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Characters (Unicode scalar values) of well-formed UTF-8: the bytes that
// do not continue a sequence.
size_t count_characters(std::string_view utf8);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

// The bytes as one line of UTF-8 fit for a terminal: repaired as by
// repair_utf8, then each control character written as an escape ("\n",
// "\r", "\t"; other C0 controls and DEL "\xNN"; C1 controls "\u00NN"), so
// text from a repository can neither start a line of its own nor steer the
// terminal. Every other character is kept as it is.
std::string printable_line(std::string_view bytes);

// Full Unicode lower-casing, independent of locale ("İ" becomes "i̇", the
// Kelvin sign "K" becomes "k"). Ill-formed input is repaired first.
std::string to_lower(std::string_view s);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when the whole text is empty or White_Space only.
bool is_blank(std::string_view s);
bool contains_white_space(std::string_view s);
// Byte length of the White_Space character starting at byte i; 0 when the
// character there is not White_Space, is ill-formed, or i is past the end.
size_t white_space_length_at(std::string_view s, size_t i);

// The text after the last `sep`; all of it when there is none.
std::string_view after_last(std::string_view s, char sep);
// `s` without any of `chars` at either end ("" when made only of them).
std::string_view trim_chars(std::string_view s, std::string_view chars);
// The byte offset of the first White_Space character, or npos.
size_t find_white_space(std::string_view s);
// The text with every White_Space character removed.
std::string remove_white_space(std::string_view s);

// The parts of `s` between its `separator`s, empty ones kept; none of an
// empty text.
std::vector<std::string_view> parts(std::string_view s, char separator);

// The lines of a text, split at '\n', each without a '\r' that ends it.
// A trailing '\n' yields a last, empty line.
std::vector<std::string_view> lines(std::string_view s);

// True when the text is not empty and every character is a letter or digit
// of any script or one of the ASCII characters in `extra`.
bool is_word_text(std::string_view s, std::string_view extra);

}  // namespace ostrel::text
