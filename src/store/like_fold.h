// What SQLite's LIKE compares: texts reduced to the form in which its
// case-insensitive "contains" test (LIKE '%fragment%' with every character
// of the fragment escaped) is a plain byte search, so that names held in
// memory can be matched exactly as the SQL would match them.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::sqlite {

// `text` as LIKE compares it: read up to its first NUL character by
// character as SQLite reads UTF-8 (a lead byte takes every continuation
// byte after it; an overlong form, a surrogate, U+FFFE and U+FFFF read as
// U+FFFD; a stray continuation byte reads as the code point of its value),
// ASCII letters lower-cased and nothing else folded, each character then
// written as UTF-8 extended to 32-bit values. For fragment F and text T,
// T LIKE '%' || like_escape(F) || '%' ESCAPE '\' holds exactly when
// like_folded(T) contains like_folded(F) as bytes, for any F without NUL.
// Well-formed UTF-8 without NUL, U+FFFE or U+FFFF comes back with only its
// ASCII letters lowered.
std::string like_folded(std::string_view text);

}  // namespace ostrel::sqlite
