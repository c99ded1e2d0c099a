#include "wardline/inline_languages.h"

#include <algorithm>
#include <array>

#include "repo/languages.h"
#include "util/text.h"

namespace ostrel::wardline {

namespace {

// How the rest of a line after its leading white space opens a comment.
struct Opener {
  std::string_view text;
  char repeated = 0;           // further copies passed over ("/*": every "*")
  bool enclosed = false;       // a one-line comment whose closer must end the line
  std::string_view closer;     // the closer of an enclosed comment
  size_t min_rest = 0;         // bytes the rest must have at least
};

constexpr std::array<Opener, 12> kOpeners = {{
    {"//", '/'},
    {"#", '#'},
    {"--", '-'},
    {"%", '%'},
    {";", ';'},
    {"REM", 0, false, {}, 4},
    {"'", '\''},
    {"*", 0},
    {"<!--", 0, true, "-->", 7},
    {"/*", '*'},
    {"{-", 0, true, "-}", 4},
    {"(*", 0, true, "*)", 4},
}};

bool is_marker(char c) { return c == '!' || c == '<' || c == '^' || c == '|'; }

// Whether the opener and its condition fit the rest of the line.
bool fits(const Opener& o, std::string_view rest) {
  if (!rest.starts_with(o.text) || rest.size() < o.min_rest) return false;
  if (o.enclosed) return rest.ends_with(o.closer);
  if (o.text == "REM") return rest[3] == ' ' || rest[3] == '\t';
  if (o.text == "*") return rest.size() == 1 || rest[1] != '/';
  return true;
}

// The offset after the Unicode white space that starts at `at`.
size_t skip_white_space(std::string_view line, size_t at) {
  while (at < line.size()) {
    const size_t n = text::white_space_length_at(line, at);
    if (n == 0) break;
    at += n;
  }
  return at;
}

// After the opener: its repetitions, up to three markers, then white space.
size_t body_after(const Opener& o, std::string_view line, size_t at) {
  while (o.repeated != 0 && at < line.size() && line[at] == o.repeated) ++at;
  size_t probe = at;
  while (probe < line.size() && (line[probe] == ' ' || line[probe] == '\t')) ++probe;
  if (probe < line.size() && is_marker(line[probe])) {
    at = probe + 1;
    for (int more = 0; more < 2 && at < line.size() && is_marker(line[at]); ++more) ++at;
  }
  return skip_white_space(line, at);
}

}  // namespace

std::optional<size_t> comment_body_start(std::string_view line) {
  const size_t start = skip_white_space(line, 0);
  const std::string_view rest = line.substr(start);
  if (rest.empty()) return std::nullopt;
  for (const Opener& o : kOpeners) {
    if (!fits(o, rest)) continue;
    const size_t after = start + o.text.size();
    if (o.enclosed) return skip_white_space(line, after);
    return body_after(o, line, after);
  }
  return std::nullopt;
}

std::optional<std::string_view> grammar_for_extension(std::string_view extension) {
  for (const LanguageSpec& spec : language_specs()) {
    const auto& annotated = spec.annotation_extensions;
    if (std::find(annotated.begin(), annotated.end(), extension) == annotated.end()) continue;
    return extension == spec.variant_grammar ? spec.variant_grammar : spec.grammar;
  }
  return std::nullopt;
}

}  // namespace ostrel::wardline
