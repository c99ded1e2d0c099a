// Which lines of a source file are comment lines, and which grammar parses a
// file of an extension, for the inline annotation parser. Comment recognition
// does not depend on the file's language: a line that begins with any known
// comment opener counts, in a Python file as well as in a C file.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ostrel::wardline {

// The byte offset within `line` (without its line end) where the text of the
// comment that begins the line starts, after the opener, its repetitions,
// up to three documentation markers ("!", "<", "^", "|") and white space;
// the line's length for an empty body. None when the line does not begin
// (after white space) with a comment opener. A closer at the end of the
// line stays in the body.
std::optional<size_t> comment_body_start(std::string_view line);

// The grammar name for a file extension (compared exactly, case included,
// with the language table's annotation extensions), one of the thirteen
// grammars the builder has; none for any other text.
std::optional<std::string_view> grammar_for_extension(std::string_view extension);

}  // namespace ostrel::wardline
