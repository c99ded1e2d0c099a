/*
 * Compiles a PCRE2 pattern once and then searches with it, sorting PCRE2's return codes into a
 * match, no match or an error. The work is in `find`: it allocates match data, asks `context_for`
 * for the limit of this one search, and builds a Match from the resulting offsets. `test` wraps
 * it. The offsets are copied because the match data is freed when `find` returns, but the subject
 * stays a view, so the searched text must outlive the Match.
 */
#include "util/pattern.h"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace ostrel {

namespace {

// 0: PCRE2's default limit.
std::atomic<uint32_t> g_match_limit{0};

struct CompileContextFree {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

std::string PatternError::message() const {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

Match::Match(std::string_view subject, const PCRE2_SIZE* ovector, uint32_t pairs) : subject_(subject) {
  spans_.reserve(pairs);
  for (uint32_t i = 0; i < pairs; ++i) spans_.emplace_back(ovector[2 * i], ovector[2 * i + 1]);
}

std::string_view Match::group(size_t n) const {
  // A group that matched nothing and one that took no part both come back empty; only
  // `group_start` tells them apart.
  if (n >= spans_.size() || spans_[n].first == PCRE2_UNSET) return {};
  return subject_.substr(spans_[n].first, spans_[n].second - spans_[n].first);
}

size_t Match::group_start(size_t n) const {
  if (n >= spans_.size() || spans_[n].first == PCRE2_UNSET) return std::string_view::npos;
  return spans_[n].first;
}

Pattern::Pattern(std::string_view source, PatternOptions options) {
  std::unique_ptr<pcre2_compile_context, CompileContextFree> compile(pcre2_compile_context_create(nullptr));
  if (compile) pcre2_set_newline(compile.get(), PCRE2_NEWLINE_LF);
  uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), flags, &error, &offset,
                            compile.get()));
  assert(code_ && "fixed pattern must compile");
  if (!code_) return;
  // A failure here is no error: `pcre2_match` then interprets the pattern.
  jit_ = pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) == 0;
  context_.reset(pcre2_match_context_create(nullptr));
  steps_per_byte_ = options.match_steps_per_byte;
}

pcre2_match_context* Pattern::context_for(size_t bytes, ContextHolder& own) const {
  // The test seam's limit is read at each search: patterns compiled once
  // per process outlive the test that lowered it.
  const uint32_t lowered = g_match_limit.load();
  if ((steps_per_byte_ == 0 && lowered == 0) || !context_) return context_.get();
  // The limit goes on a copy, because changing the shared context would race with other threads'
  // searches.
  own.reset(pcre2_match_context_copy(context_.get()));
  if (!own) return context_.get();
  uint32_t limit = UINT32_MAX;
  if (steps_per_byte_ != 0) {
    // 20 steps per byte over 1000 bytes give 10000 + 20000 = 30000. The sum is made in 64 bits so
    // that a large one is capped at UINT32_MAX instead of wrapping.
    const uint64_t budget = kMatchStepFloor + uint64_t{steps_per_byte_} * bytes;
    limit = static_cast<uint32_t>(std::min<uint64_t>(budget, UINT32_MAX));
  }
  if (lowered != 0) limit = std::min(limit, lowered);
  pcre2_set_match_limit(own.get(), limit);
  return own.get();
}

Expected<std::optional<Match>, PatternError> Pattern::find(std::string_view text, size_t from) const {
  if (!code_) return std::optional<Match>{};
  // Each search owns its match data, so one pattern serves many threads.
  const std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  if (!data) return unexpected(PatternError{PCRE2_ERROR_NOMEMORY});
  // The caller validated the text once; PCRE2 need not re-check it per call.
  ContextHolder own;
  // The whole text is passed with `from` as a start offset, so \b and lookbehind see the bytes
  // before it. The budget counts only the rest: 100 bytes searched from 40 are budgeted as 60.
  // With the UTF check off, `from` must be the start of a character.
  const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                             PCRE2_NO_UTF_CHECK, data.get(), context_for(from <= text.size() ? text.size() - from : 0, own));
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>{};
  if (rc < 0) return unexpected(PatternError{rc});
  // The count covers all groups of the pattern, while `rc` stops at the last one set: (a)|(b) on
  // "a" gives an `rc` of 2 but 3 pairs, the last PCRE2_UNSET.
  return std::optional<Match>(Match(text, pcre2_get_ovector_pointer(data.get()), pcre2_get_ovector_count(data.get())));
}

Expected<bool, PatternError> Pattern::test(std::string_view text) const {
  auto found = find(text);
  if (!found) return unexpected(std::move(found).error());
  return found->has_value();
}

// Moves `each` on after an empty match, which would otherwise be found again forever. UTF-8
// continuation bytes (10xxxxxx) are skipped, so from 0 in the bytes C3 A9 it goes to 2. At the end
// of the text it returns size + 1, which ends that loop.
size_t Pattern::next_character(std::string_view text, size_t at) {
  size_t next = at + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  return next;
}

namespace detail {
void set_match_limit(uint32_t limit) { g_match_limit.store(limit); }
}  // namespace detail

}  // namespace ostrel
