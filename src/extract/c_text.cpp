// Readers of C and C++ source text where the tree says too little: names
// and template arguments as written, the names after a class key, and
// whether braces hold declarations. They read bytes, never the tree.
#include "extract/c_text.h"

#include <algorithm>
#include <cctype>

namespace ostrel::c_text {

// Takes an unsigned char so that UTF-8 bytes compare as 0x80 and above; with a plain, possibly
// signed char they would be negative and match nothing, which is why callers cast first. Digits
// are left to the callers to allow after the first byte.
bool is_identifier_start(unsigned char c) {
  return c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool is_identifier(std::string_view s) {
  if (s.empty() || !is_identifier_start(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return is_identifier_start(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9');
  });
}

// Each '>' closes one level, so ">>" closes two: in `map<int, vector<int>>` with `open` at 3,
// depth reaches 2 at the inner '<' and the result is 21, just past the last '>'.
size_t template_arguments_end(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>' && (i == 0 || text[i - 1] != '-')) {
      if (--depth == 0) return i + 1;
    } else if (c == ';' || c == '{' || c == '}') {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

namespace {

// A cursor, `i_`, moves forward over the source and `read` drives it; the helpers leave it just
// past what they consumed, so a name is the slice between two cursor positions.
class NameReader {
 public:
  NameReader(std::string_view source, size_t from) : s_(source), i_(from), limit_(std::min(source.size(), from + 4096)) {}

  NamesAfter read() {
    NamesAfter out;
    // Skipped attributes use up rounds too, so 16 bounds names and attributes together.
    for (int n = 0; n < 16 && i_ < limit_; ++n) {
      skip_space();
      // Single brackets are counted, so "[[" opens two levels and the group ends at the second ']'
      // of "]]".
      if (at("[[")) {
        skip_group('[', ']');
        continue;
      }
      if (i_ >= limit_ || !is_identifier_start(static_cast<unsigned char>(s_[i_]))) break;
      const size_t start = i_;
      const std::string_view word = identifier();
      // These words read as identifiers, so they must be caught before the push below or they
      // would be listed as names.
      if (word == "__attribute__" || word == "__attribute" || word == "__declspec" || word == "alignas") {
        skip_space();
        if (at("(")) skip_group('(', ')');
        continue;
      }
      if (word == "final" || word == "sealed") {
        out.end = 'f';
        return out;
      }
      name_rest();
      out.names.push_back(s_.substr(start, i_ - start));
    }
    // A "::" here is a leading scope qualifier, not the start of a base clause, and leaves `end`
    // at 0.
    if (at(":") && !at("::")) out.end = ':';
    if (at("{") || at(";")) out.end = s_[i_];
    out.at = i_;
    return out;
  }

 private:
  bool at(std::string_view text) const { return i_ < limit_ && s_.substr(i_).starts_with(text); }

  void skip_space() {
    while (i_ < limit_) {
      if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
      } else if (at("//")) {
        i_ = std::min(s_.find('\n', i_), limit_);
      } else if (at("/*")) {
        const size_t close = s_.find("*/", i_ + 2);
        i_ = close == std::string_view::npos ? limit_ : std::min(close + 2, limit_);
      } else {
        return;
      }
    }
  }

  // Past the group opened at the cursor and its nested groups.
  void skip_group(char open, char close) {
    // An unclosed group leaves the cursor at `limit_`, which ends the loop in `read`.
    int depth = 0;
    for (; i_ < limit_; ++i_) {
      if (s_[i_] == open) ++depth;
      if (s_[i_] == close && --depth == 0) {
        ++i_;
        return;
      }
    }
  }

  std::string_view identifier() {
    const size_t start = i_;
    while (i_ < limit_ && (is_identifier_start(static_cast<unsigned char>(s_[i_])) || std::isdigit(static_cast<unsigned char>(s_[i_])))) {
      ++i_;
    }
    return s_.substr(start, i_ - start);
  }

  // The rest of a name after its first identifier: template arguments and
  // further "::"-joined pieces.
  void name_rest() {
    while (true) {
      // `j` looks ahead and `i_` follows only once a piece is complete, so `Foo :: {` yields `Foo`
      // without the trailing blanks or "::".
      size_t j = i_;
      while (j < limit_ && (s_[j] == ' ' || s_[j] == '\t')) ++j;
      if (j < limit_ && s_[j] == '<') {
        // Cutting only the tail keeps offsets relative to the whole source, so `end` can be
        // assigned to the cursor directly.
        const size_t end = template_arguments_end(s_.substr(0, limit_), j);
        if (end == std::string_view::npos) return;
        i_ = j = end;
        while (j < limit_ && (s_[j] == ' ' || s_[j] == '\t')) ++j;
      }
      if (!s_.substr(j).starts_with("::")) return;
      j += 2;
      while (j < limit_ && (s_[j] == ' ' || s_[j] == '\t')) ++j;
      if (j >= limit_ || !is_identifier_start(static_cast<unsigned char>(s_[j]))) return;
      i_ = j;
      identifier();
    }
  }

  std::string_view s_;
  size_t i_;
  size_t limit_;
};

}  // namespace

NamesAfter names_after(std::string_view source, size_t from) { return NameReader(source, from).read(); }

bool braces_hold_declaration(std::string_view source, size_t open) {
  int depth = 0;
  for (size_t i = open; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '"' || c == '\'') {
      // A literal: to its closing quote on the line.
      for (++i; i < source.size() && source[i] != c && source[i] != '\n'; ++i) i += source[i] == '\\' ? 1 : 0;
    } else if (c == '/' && i + 1 < source.size() && (source[i + 1] == '/' || source[i + 1] == '*')) {
      const size_t close = source[i + 1] == '/' ? source.find('\n', i) : source.find("*/", i + 2);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '{' || c == '(') {
      // Parentheses share the depth with braces, so the semicolons of a `for (;;)` header lie
      // deeper than 1 and do not count.
      ++depth;
    } else if (c == '}' || c == ')') {
      if (--depth == 0) return false;
    } else if (c == ';' && depth == 1) {
      // `{ int x; }` returns true at its ';', while `{1, 2}` reaches depth 0 first and returns
      // false.
      return true;
    }
  }
  return false;
}

}  // namespace ostrel::c_text
