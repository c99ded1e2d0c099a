// The vocabulary of inline annotations, one-line statements in source
// comments such as `@exposes #users to #sqli [P1] cwe:CWE-89 -- "raw SQL"`:
// the verbs, the patterns that recognise an annotation and its parts, the
// slot grammar that reads the operands of the relation verbs, and the small
// extraction operations built on them. Nothing here reads files or writes
// records; every operation takes valid UTF-8 and never fails.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/pattern.h"

namespace ostrel::wardline {

// The annotation verbs, in the order the annotation pattern tries them and
// the scan probes a file for them.
inline constexpr std::array<std::string_view, 21> kInlineVerbs = {
    "asset",   "threat",   "control", "actor",   "exposes", "mitigates", "entitles",
    "confirmed", "accepts", "audit",   "shield",  "flows",   "boundary",  "data",
    "handles", "comment",  "validates", "owns",  "assumes", "transfers", "feature"};

// The compiled patterns, built once per process on first use and shared
// read-only afterwards. Groups are as each comment says.
struct InlinePatterns {
  Pattern annotation;  // 1: the verb, 2: the rest of the line after it and its blanks
  Pattern ident;       // 1: a leading dotted identifier
  Pattern hash_id;     // 1: the id after "#"
  Pattern paren_id;    // 1: the id inside "(#...)"
  Pattern severity;    // 1: the word inside "[...]"
  Pattern comment;     // 1: the description quoted after "--"
  Pattern expires;     // 1: the date after "until"
  Pattern cwe;         // 1: "CWE-<digits>"
  Pattern owasp;       // 1: the text after "owasp:"
  Pattern citation;    // 1: a file with an extension, 2: its line
  Pattern asset_ref;   // one asset reference, unanchored
};

const InlinePatterns& inline_patterns();

// One entry of the slot grammar: the verb it reads and its anchored pattern.
struct SlotRule {
  std::string_view verb;
  Pattern pattern;
};

// The ten slot rules in order (two for "boundary").
const std::vector<SlotRule>& slot_grammar();

// The severity word of a bracketed severity ("P1" gives "high"); none for
// anything the severity pattern does not accept.
std::optional<std::string> severity_word(std::string_view bracketed);

// Group 1 of the ident pattern, or none.
std::optional<std::string> leading_ident(std::string_view text);

// Group 1 of the first paren id match, or none.
std::optional<std::string> paren_id(std::string_view text);

// The id of the first (or second) "#" reference of the text that does not
// stand inside a parenthesised "(#id)".
std::optional<std::string> hash_ref(std::string_view text, bool second = false);

// A slot text as a plain reference: a quoted text unquoted and unescaped
// (\" then \\), else one leading "#" removed, else unchanged.
std::string clean_ref(std::string_view text);

// The operands the first matching slot rule of the verb captures, groups that
// took no part left out; none when no rule of the verb matches.
std::optional<std::vector<std::string>> slot_match(std::string_view verb, std::string_view text);

// The identifier after the first of " to ", " against ", " from ", " -> "
// (any letter case) that is followed by one.
std::optional<std::string> ident_after_connector(std::string_view text);

// The reference written after " <keyword> " (exact case): its first word with
// trailing punctuation removed, without its "#", or its leading identifier.
std::optional<std::string> keyword_ref(std::string_view text, std::string_view keyword);

// Byte offset of the first occurrence of `needle` in `text`, ASCII letters
// compared without regard to case; npos when there is none.
size_t find_ascii_ci(std::string_view text, std::string_view needle);

// The first word of the text, words being separated by Unicode white space;
// empty when the text is blank.
std::string_view first_word(std::string_view text);

// The text without the characters at its end (and, with `both_ends`, at its
// start) that are neither letters nor digits (any script) nor one of the
// ASCII characters of `extra`.
std::string_view strip_non_word(std::string_view text, std::string_view extra, bool both_ends);

}  // namespace ostrel::wardline
