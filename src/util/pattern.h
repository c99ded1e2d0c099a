// Regular expressions of the program's own fixed texts: PCRE2 patterns
// compiled with UTF and UCP (Unicode-aware \w, \s and \b), line feed as the
// only newline, searched over text already known to be valid UTF-8, with a
// bounded match effort. A compiled pattern is read-only: one may be shared
// between threads (each search has its own match data).
#pragma once

#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/expected.h"

namespace ostrel {

// A search that PCRE2 gave up (match or depth limit, JIT stack); `code` is
// PCRE2's negative error code.
struct PatternError {
  int code = 0;
  // PCRE2's own text for the code, as a sentence fragment.
  std::string message() const;
};

// One match: the whole match and its capture groups as views into the
// searched text.
class Match {
 public:
  Match(std::string_view subject, const PCRE2_SIZE* ovector, uint32_t pairs);
  // Byte offset of the start of the whole match.
  size_t start() const { return spans_[0].first; }
  size_t end() const { return spans_[0].second; }
  // Group n (0 = the whole match); empty when the group did not take part.
  std::string_view group(size_t n) const;
  // Groups the pattern has, the whole match included.
  size_t group_count() const { return spans_.size(); }
  // Byte offset where group n starts; npos when it did not take part.
  size_t group_start(size_t n) const;

 private:
  std::string_view subject_;
  std::vector<std::pair<size_t, size_t>> spans_;
};

// How a pattern is compiled beyond UTF and UCP.
struct PatternOptions {
  // "$" matches only at the very end of the text, never before a final line
  // feed.
  bool dollar_end_only = false;
  // When not 0, a search gives up after kMatchStepFloor plus this many
  // steps per byte of its text instead of after PCRE2's fixed limit, so a
  // pattern that can backtrack over long text costs time in proportion to
  // the text it is given, never the same large budget on every short text.
  uint32_t match_steps_per_byte = 0;
};

// The steps every search with a per-byte budget may take whatever its text.
inline constexpr uint32_t kMatchStepFloor = 10'000;

// A compiled pattern; searching does not change it.
class Pattern {
 public:
  // Compiles a fixed pattern of this program; an invalid one is a
  // programming error (asserted), and then never matches.
  explicit Pattern(std::string_view source, PatternOptions options = {});

  // The leftmost match at or after byte `from`, or none.
  Expected<std::optional<Match>, PatternError> find(std::string_view text, size_t from = 0) const;
  // Whether the pattern matches anywhere in the text.
  Expected<bool, PatternError> test(std::string_view text) const;
  // Every non-overlapping match from left to right, handed to on_match;
  // when on_match returns an Expected, its first failure ends the search.
  template <class F>
  Expected<void, PatternError> each(std::string_view text, F&& on_match) const {
    size_t from = 0;
    while (from <= text.size()) {
      auto found = find(text, from);
      if (!found) return unexpected(std::move(found).error());
      if (!*found) return {};
      const Match m = std::move(**found);
      if constexpr (std::is_void_v<decltype(on_match(m))>) {
        on_match(m);
      } else if (auto done = on_match(m); !done) {
        return done;
      }
      from = m.end() > m.start() ? m.end() : next_character(text, m.end());
    }
    return {};
  }

 private:
  static size_t next_character(std::string_view text, size_t at);

  struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  struct ContextFree {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
  };
  using ContextHolder = std::unique_ptr<pcre2_match_context, ContextFree>;
  // The match context of a search over `bytes` bytes: the pattern's own, or
  // one with the per-byte budget, held by `own`.
  pcre2_match_context* context_for(size_t bytes, ContextHolder& own) const;
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_context, ContextFree> context_;  // carries the match limit
  uint32_t steps_per_byte_ = 0;
  bool jit_ = false;
};

namespace detail {
// The match limit of every search from now on (PCRE2's own default, or a
// pattern's per-byte budget, unless a test lowers it to provoke a failing
// search); 0 restores it.
void set_match_limit(uint32_t limit);
}  // namespace detail

}  // namespace ostrel
