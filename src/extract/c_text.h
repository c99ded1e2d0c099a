// Readers of C and C++ source text where the tree says too little (see
// c_text.cpp).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ostrel::c_text {

// Whether a byte may start an identifier: a letter, '_', '$' or any byte of
// a multi-byte UTF-8 character.
bool is_identifier_start(unsigned char c);

// Letters, digits, '_', '$' and any byte of a multi-byte UTF-8 character,
// not starting with a digit.
bool is_identifier(std::string_view s);

// Where the template arguments opened at `open` (a '<') close: just past
// the matching '>'; npos when they do not close before a ';', a brace or
// the end of `text` (a comparison, not arguments). "->" inside them is no
// closing bracket.
size_t template_arguments_end(std::string_view text, size_t open);

// What follows the first name of a class key as written, read from the
// source rather than the tree: comments, attributes (`__attribute__((…))`,
// `__declspec(…)`, `alignas(…)`, `[[…]]`) skipped, the further names in
// order (`logger` of `class SPDLOG_API logger : public base {`), and what
// ends them: '{', ':' (a base clause), 'f' (`final` or `sealed`), ';', or
// 0 for anything else.
struct NamesAfter {
  std::vector<std::string_view> names;
  char end = 0;
  size_t at = 0;  // where `end` stands in the source
};

// The names written after `from` in `source` (at most 4 KiB further), as
// NamesAfter says.
NamesAfter names_after(std::string_view source, size_t from);

// Whether the braces opened at `open` hold a declaration of their own (a
// ';' before they close, outside nested braces, parentheses, literals and
// comments): a class's body (`class LEVELDB_EXPORT Handler { virtual
// ~Handler(); … }`), never a variable's initializer (`struct stat st{};`).
bool braces_hold_declaration(std::string_view source, size_t open);

}  // namespace ostrel::c_text
