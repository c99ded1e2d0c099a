#include "wardline/inline_grammar.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <initializer_list>

#include "util/text.h"

namespace ostrel::wardline {

namespace {

// The reference pieces every slot pattern is made of.
constexpr std::string_view kHashRef = R"(#[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*)";
constexpr std::string_view kQuotedRef = R"("(?:[^"\\\n]|\\.)*")";
constexpr std::string_view kAssetRefTemplate = R"((?:{}|{}|[A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*))";
// Words joined by single spaces, hyphens or underscores, as
// "[A-Za-z]\w*(?:[_\- ][A-Za-z]\w*)*" reads them, written so that a text is
// read in one way only: "_" is a word character, so the joined form could
// split a run of "a_a_a..." in exponentially many ways when the rest of the
// line did not match. Each run of word characters is taken whole (never
// given back): in every slot pattern a name is followed by a blank, "*/" or
// the end, never by a word character, so a name that ends inside a run
// never leads to a match. Only the places between words are tried again.
constexpr std::string_view kNameRefTemplate = R"((?:{}|{}|[A-Za-z]\w*+(?:[\- ][A-Za-z]\w*+)*))";
constexpr std::string_view kSeverityTail =
    R"((?:\s+\[(?:P[0-3]|critical|high|medium|low)\])?(?:\s+[a-zA-Z]+:[A-Za-z0-9_:.\-]+)*)";
constexpr std::string_view kEndTail = R"((?:\s+--.*|\s*\*+/.*|\s*)$)";

// The template with each "{}" replaced by the next piece, in order.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> pieces) {
  std::string out;
  auto piece = pieces.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl.compare(i, 2, "{}") == 0 && piece != pieces.end()) {
      out += *piece++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

const std::string& asset_ref() {
  static const std::string s = fill(kAssetRefTemplate, {kHashRef, kQuotedRef});
  return s;
}

const std::string& name_ref() {
  static const std::string s = fill(kNameRefTemplate, {kHashRef, kQuotedRef});
  return s;
}

// Steps a search here may take per byte of its text. Every pattern runs in
// steps linear in its text on annotation lines (a few per byte), but some
// (a description's quotes, a citation's dotted name, a chain of "->") can
// retry from many starts on a crafted line; the budget keeps such a line's
// cost in proportion to its length, and a search given up finds nothing.
constexpr uint32_t kStepsPerByte = 64;

// `$` is the end of the text in every pattern here.
Pattern compile(std::string_view source) {
  return Pattern(source, PatternOptions{.dollar_end_only = true, .match_steps_per_byte = kStepsPerByte});
}

std::string annotation_source() {
  std::string s = "@(";
  for (size_t i = 0; i < kInlineVerbs.size(); ++i) {
    if (i > 0) s += '|';
    s += kInlineVerbs[i];
  }
  return s + R"()\b\s*([^\n\r]*))";
}

std::vector<SlotRule> build_slot_grammar() {
  const std::string& a = asset_ref();
  const std::string& n = name_ref();
  const std::string handles = fill(R"(^\s*\w+\s+(?i:on)\s+({}){})", {a, kEndTail});
  std::vector<SlotRule> rules;
  const auto add = [&](std::string_view verb, const std::string& source) {
    rules.push_back(SlotRule{verb, compile(source)});
  };
  add("exposes", fill(R"(^\s*({})\s+to\s+({}){}{})", {a, n, kSeverityTail, kEndTail}));
  add("mitigates", fill(R"(^\s*({})\s+against\s+({})(?:\s+(?:using|with)\s+({}))?{})", {a, n, n, kEndTail}));
  add("confirmed", fill(R"(^\s*({})\s+on\s+({}){}{})", {n, a, kSeverityTail, kEndTail}));
  add("accepts", fill(R"(^\s*({})\s+(?:on|to)\s+({})(?:\s+by\s+(?:{}|[A-Za-z][\w.@+\-]*))?)"
                      R"((?:\s+until\s+\d{4}-\d{2}-\d{2})?{})",
                      {n, a, kQuotedRef, kEndTail}));
  add("flows", fill(R"(^\s*({}(?:\s+->\s+{})+)(?:\s+via\s+.*|{}))", {a, a, kEndTail}));
  add("boundary", fill(R"(^\s*(?:between\s+)?({})\s+and\s+({})(?:\s+\(#[A-Za-z0-9_-]+\))?{})", {a, a, kEndTail}));
  add("boundary", fill(R"(^\s*({})\s*\|\s*({})(?:\s+\(#[A-Za-z0-9_-]+\))?{})", {a, a, kEndTail}));
  add("handles", handles);
  add("data", handles);
  add("audit", fill(R"(^\s*({}){})", {a, kEndTail}));
  return rules;
}

// The first match at or after `from`; a search PCRE2 gives up on (its match
// limit, on pathological text) counts as no match, as the operations here
// never fail.
std::optional<Match> first_match(const Pattern& pattern, std::string_view text, size_t from = 0) {
  auto found = pattern.find(text, from);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<std::string> group_of_first(const Pattern& pattern, std::string_view text, size_t group) {
  const auto m = first_match(pattern, text);
  if (!m || m->group_start(group) == std::string_view::npos) return std::nullopt;
  return std::string(m->group(group));
}

// Every non-overlapping match from left to right; stops at a failed search.
template <class F>
void each_match(const Pattern& pattern, std::string_view text, F&& on_match) {
  auto done = pattern.each(text, on_match);
  if (!done) return;  // a given-up search ends the list where it stood
}

bool is_word_char(UChar32 c, std::string_view extra) {
  if (c >= 0 && c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) return true;
  return c >= 0 && (u_isalpha(c) || u_isdigit(c));
}

}  // namespace

const InlinePatterns& inline_patterns() {
  static const InlinePatterns kPatterns{
      compile(annotation_source()),
      compile(R"(^\s*([A-Za-z_][A-Za-z0-9_\.]*))"),
      compile(R"(#([A-Za-z0-9_\-\.]+))"),
      compile(R"(\(#([A-Za-z0-9_\-\.]+)\))"),
      compile(R"(\[(P[0-3]|critical|high|medium|low)\])"),
      compile(R"re(--\s*"([^"]*)")re"),
      compile(R"(\buntil\s+(\d{4}-\d{2}-\d{2}))"),
      compile(R"(cwe:(CWE-\d+))"),
      compile(R"(owasp:([A-Za-z0-9:\-]+))"),
      // Starts only where a run of path characters starts: a match inside
      // a run would start at the run's start, and this way a long run
      // without a ":line" is read once, not once from each of its bytes.
      compile(R"((?<![A-Za-z0-9_\-./])([A-Za-z0-9_\-./]+\.[A-Za-z0-9]+):(\d+))"),
      compile(asset_ref()),
  };
  return kPatterns;
}

const std::vector<SlotRule>& slot_grammar() {
  static const std::vector<SlotRule> kRules = build_slot_grammar();
  return kRules;
}

std::optional<std::string> severity_word(std::string_view bracketed) {
  const std::string word = text::ascii_lower(bracketed);
  if (word == "p0" || word == "critical") return "critical";
  if (word == "p1" || word == "high") return "high";
  if (word == "p2" || word == "medium") return "medium";
  if (word == "p3" || word == "low") return "low";
  return std::nullopt;
}

std::optional<std::string> leading_ident(std::string_view text) {
  return group_of_first(inline_patterns().ident, text, 1);
}

std::optional<std::string> paren_id(std::string_view text) {
  return group_of_first(inline_patterns().paren_id, text, 1);
}

std::optional<std::string> hash_ref(std::string_view text, bool second) {
  std::string masked;
  size_t copied = 0;
  each_match(inline_patterns().paren_id, text, [&](const Match& m) {
    masked.append(text.substr(copied, m.start() - copied));
    masked += ' ';
    copied = m.end();
  });
  masked.append(text.substr(copied));
  const Pattern& hash_id = inline_patterns().hash_id;
  auto m = first_match(hash_id, masked);
  if (m && second) m = first_match(hash_id, masked, m->end());
  if (!m) return std::nullopt;
  return std::string(m->group(1));
}

std::string clean_ref(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string quotes;
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
      quotes += inner[i];
    }
    std::string out;
    for (size_t i = 0; i < quotes.size(); ++i) {
      if (quotes[i] == '\\' && i + 1 < quotes.size() && quotes[i + 1] == '\\') ++i;
      out += quotes[i];
    }
    return out;
  }
  if (text.starts_with('#')) return std::string(text.substr(1));
  return std::string(text);
}

std::optional<std::vector<std::string>> slot_match(std::string_view verb, std::string_view text) {
  for (const SlotRule& rule : slot_grammar()) {
    if (rule.verb != verb) continue;
    const auto m = first_match(rule.pattern, text);
    if (!m) continue;
    std::vector<std::string> groups;
    for (size_t g = 1; g < m->group_count(); ++g) {
      if (m->group_start(g) != std::string_view::npos) groups.emplace_back(m->group(g));
    }
    return groups;
  }
  return std::nullopt;
}

std::optional<std::string> ident_after_connector(std::string_view text) {
  for (std::string_view connector : {" to ", " against ", " from ", " -> "}) {
    const size_t at = find_ascii_ci(text, connector);
    if (at == std::string_view::npos) continue;
    if (auto ident = leading_ident(text.substr(at + connector.size()))) return ident;
  }
  return std::nullopt;
}

std::optional<std::string> keyword_ref(std::string_view text, std::string_view keyword) {
  const std::string needle = " " + std::string(keyword) + " ";
  const size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view word = strip_non_word(first_word(text.substr(at + needle.size())), "-._", false);
  if (word.starts_with('#')) {
    if (word.size() == 1) return std::nullopt;
    return std::string(word.substr(1));
  }
  return leading_ident(word);
}

size_t find_ascii_ci(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (text::iequals_ascii(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::string_view first_word(std::string_view text) {
  const std::string_view rest = text::trim_start(text);
  const size_t end = text::find_white_space(rest);
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

std::string_view strip_non_word(std::string_view text, std::string_view extra, bool both_ends) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  int32_t end = size;
  while (end > 0) {
    int32_t before = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, before, c);
    if (is_word_char(c, extra)) break;
    end = before;
  }
  int32_t start = 0;
  while (both_ends && start < end) {
    int32_t after = start;
    UChar32 c = 0;
    U8_NEXT(bytes, after, end, c);
    if (is_word_char(c, extra)) break;
    start = after;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace ostrel::wardline
