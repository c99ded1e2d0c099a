/*
 * Turns the annotation lines of one text into report records. parse_comment splits the text,
 * parses a source file into a syntax tree and takes the lines in order: candidate_at decides
 * whether a line holds an annotation, fill_common reads the parts that do not depend on the verb,
 * and add_record picks the builder for the verb. The builders copy those common parts out of the
 * candidate, so fill_common has to run first. Many builders try the verb's slot grammar and fall
 * back on looser searches with placeholders. FileView shares lines and tree between annotations,
 * and FlowBudget carries the remaining cap into flow chains.
 */
#include "wardline/inline_parser.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <charconv>
#include <optional>
#include <set>
#include <string>

#include "extract/syntax.h"
#include "util/text.h"
#include "wardline/inline_anchor.h"
#include "wardline/inline_grammar.h"
#include "wardline/inline_languages.h"

namespace ostrel::wardline {

namespace {

constexpr std::string_view kUnknownVerb = "Wardline inline parser: unknown verb";

// The values every accepted annotation carries.
struct Candidate {
  // Verb and rest are views, so a candidate must not be kept longer than the text they point into;
  // the other fields own their strings.
  std::string_view verb;
  std::string_view rest;  // the text after the verb and its blanks, to the line's end
  std::optional<std::string> description;
  std::optional<std::string> severity;
  std::vector<std::string> references;  // "CWE-89", ..., then "owasp:A03:2021", ...
  SourceLocation location;
};

bool contains_ci(std::string_view text, std::string_view needle) {
  return find_ascii_ci(text, needle) != std::string_view::npos;
}

// The outer test is for a search that failed, the optional inside it for a search without a match.
// Both come out as nullopt, so callers cannot tell them apart.
std::optional<Match> first(const Pattern& p, std::string_view text) {
  auto found = p.find(text);
  if (!found) return std::nullopt;  // a given-up search finds nothing
  return std::move(*found);
}

// Whether an annotation of this verb and rest is taken at all.
bool accepted(std::string_view verb, std::string_view rest) {
  // The shape tests keep prose that happens to start with a verb out of the report. For example
  // "flows A -> B" passes through its arrow, while "flows nicely" has a leading identifier but no
  // arrow and is left to the hash_id test at the end.
  const bool ident_ok = leading_ident(rest).has_value();
  const bool dashes = rest.find("--") != std::string_view::npos;
  if (verb == "comment") return true;
  if ((verb == "data" || verb == "handles") && ident_ok && dashes && contains_ci(rest, " on ")) return true;
  if (verb == "owns" && ident_ok && contains_ci(rest, " for ")) return true;
  if (verb == "flows" && ident_ok && rest.find("->") != std::string_view::npos) return true;
  if ((verb == "audit" || verb == "assumes") && ident_ok && dashes) return true;
  if (verb == "feature" && dashes && rest.find('"') != std::string_view::npos) return true;
  // Reached by every verb whose own test failed or that has none, such as asset, threat or
  // boundary: a match of the hash_id pattern is then enough. A failed shape test above is
  // therefore not yet a rejection.
  return first(inline_patterns().hash_id, rest).has_value();
}

std::vector<std::string> references_of(std::string_view rest) {
  std::vector<std::string> refs;
  const auto collect = [&](const Pattern& p, std::string_view prefix) {
    // Group 1 is the reference without its family prefix, which the caller supplies: "A03:2021"
    // becomes "owasp:A03:2021", while CWE matches are kept as they are. Repeated references are
    // not merged here.
    auto walked = p.each(rest, [&](const Match& m) { refs.push_back(std::string(prefix) + std::string(m.group(1))); });
    if (!walked) return;  // a given-up search keeps what it found
  };
  collect(inline_patterns().cwe, "");
  collect(inline_patterns().owasp, "owasp:");
  return refs;
}

std::optional<std::string> group1(const Pattern& p, std::string_view text) {
  const auto m = first(p, text);
  if (!m) return std::nullopt;
  return std::string(m->group(1));
}

std::string or_text(std::optional<std::string> value, std::string_view fallback) {
  return value ? std::move(*value) : std::string(fallback);
}

// The slot texts of the verb, each cleaned, when the rule gives `count`.
std::optional<std::vector<std::string>> slots_of(const Candidate& c, size_t count) {
  // The count must match exactly, since callers index the slots by position. With none returned
  // they read the operands one by one from the raw rest of the line.
  auto slots = slot_match(c.verb, c.rest);
  if (!slots || slots->size() != count) return std::nullopt;
  for (std::string& s : *slots) s = clean_ref(s);
  return slots;
}

std::string ident_or(const Candidate& c, std::string_view fallback) { return or_text(leading_ident(c.rest), fallback); }

std::string ref_or(const Candidate& c, std::string_view fallback) { return or_text(hash_ref(c.rest), fallback); }

// ---- Declarations ------------------------------------------------------------

void add_asset(const Candidate& c, WardlineReport& report) {
  WDAsset a;
  // The dotted name gives both the path and a default id. "Shop.Api.Db" is cut at its dots into
  // the path Shop, Api, Db, the last part being added when no further dot is found; a name without
  // dots gives a path of one element.
  const std::string name = ident_or(c, "Unknown");
  size_t from = 0;
  for (size_t dot = name.find('.'); ; dot = name.find('.', from)) {
    a.path.push_back(name.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  a.id = paren_id(c.rest);
  // An id written in the annotation wins. Otherwise the name is used with dots as underscores and
  // in lower case, so "Shop.Api" gets "shop_api".
  if (!a.id) {
    std::string underscored = name;
    std::replace(underscored.begin(), underscored.end(), '.', '_');
    a.id = text::to_lower(underscored);
  }
  a.description = c.description;
  a.location = c.location;
  report.assets.push_back(std::move(a));
}

void add_threat(const Candidate& c, WardlineReport& report) {
  WDThreat t;
  t.name = ident_or(c, "Unknown");
  t.canonical_name = t.name;
  // Unlike an asset, a threat gets no id made from its name: without an explicit one it stays
  // absent, and exposures then cannot inherit this threat's severity by id.
  t.id = paren_id(c.rest);
  t.severity = c.severity;
  t.external_refs = c.references;
  t.description = c.description;
  t.location = c.location;
  report.threats.push_back(std::move(t));
}

template <class Named>
void add_named(const Candidate& c, std::vector<Named>& list) {
  Named n;
  n.name = ident_or(c, "Unknown");
  n.canonical_name = n.name;
  n.id = paren_id(c.rest);
  n.description = c.description;
  n.location = c.location;
  list.push_back(std::move(n));
}

// ---- Relations ----------------------------------------------------------------

template <class Exposure>
Exposure exposure_base(const Candidate& c) {
  Exposure e;
  e.severity = c.severity;
  e.external_refs = c.references;
  e.description = c.description;
  e.location = c.location;
  return e;
}

void add_exposure(const Candidate& c, WardlineReport& report) {
  auto e = exposure_base<WDExposure>(c);
  // The first slot of an exposure is the asset and the second the threat. The fallback takes the
  // leading identifier and the first hash reference instead, each with its own placeholder.
  if (auto slots = slots_of(c, 2)) {
    e.asset = (*slots)[0];
    e.threat = (*slots)[1];
  } else {
    e.asset = ident_or(c, "Unknown");
    e.threat = ref_or(c, "unknown");
  }
  report.exposures.push_back(std::move(e));
}

void add_confirmed(const Candidate& c, WardlineReport& report) {
  auto e = exposure_base<WDConfirmed>(c);
  // The slots come in the opposite order to add_exposure: threat first, then asset. Swapping them
  // would still compile and would fill the record the wrong way round.
  if (auto slots = slots_of(c, 2)) {
    e.threat = (*slots)[0];
    e.asset = (*slots)[1];
  } else {
    e.threat = ref_or(c, "unknown");
    e.asset = or_text(keyword_ref(c.rest, "on"), "Unknown");
  }
  report.confirmed.push_back(std::move(e));
}

void add_mitigation(const Candidate& c, WardlineReport& report) {
  WDMitigation m;
  // slots_of accepts one fixed count, but a mitigation may have two slots or three, so the slots
  // are matched and passed through clean_ref here. With two, the control stays absent.
  auto slots = slot_match(c.verb, c.rest);
  if (slots && (slots->size() == 2 || slots->size() == 3)) {
    m.asset = clean_ref((*slots)[0]);
    m.threat = clean_ref((*slots)[1]);
    if (slots->size() == 3) m.control = clean_ref((*slots)[2]);
  } else {
    m.asset = ident_or(c, "Unknown");
    m.threat = ref_or(c, "unknown");
    m.control = hash_ref(c.rest, true);
  }
  m.description = c.description;
  m.location = c.location;
  report.mitigations.push_back(std::move(m));
}

// Who accepted, from the head of an acceptance (its text before "--").
std::optional<std::string> accepted_by(std::string_view head) {
  // The first " by " is matched in lower case and with its blanks; the 4 skips exactly those
  // characters. In "#x on Api by alice" the text after it is "alice".
  const size_t by = head.find(" by ");
  if (by == std::string_view::npos) return std::nullopt;
  const std::string_view after = text::trim_start(head.substr(by + 4));
  if (after.starts_with('"')) {
    // A quoted name may hold blanks, as in by "Platform Team". The search for the closing quote
    // starts at 1 to pass the opening one; a close at 1 means empty quotes, and both that and an
    // unclosed quote give no name.
    const size_t close = after.find('"', 1);
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    return std::string(after.substr(1, close - 1));
  }
  const std::string_view word = strip_non_word(first_word(after), "+-.@_", true);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

void add_acceptance(const Candidate& c, WardlineReport& report) {
  WDAcceptance a;
  if (auto slots = slots_of(c, 2)) {
    a.threat = (*slots)[0];
    a.asset = (*slots)[1];
  } else {
    a.threat = ref_or(c, "unknown");
    auto asset = keyword_ref(c.rest, "on");
    // The target may follow either keyword; "on" has priority when both are present, and "to" is
    // tried just when "on" gave nothing.
    if (!asset) asset = keyword_ref(c.rest, "to");
    a.asset = or_text(std::move(asset), "Unknown");
  }
  // Name and expiry are read from the part before the dashes, so a " by " or a date inside the
  // description is not taken for them. Without "--" find gives npos and the head is the whole
  // rest.
  const std::string_view head = c.rest.substr(0, c.rest.find("--"));
  a.accepted_by = accepted_by(head);
  a.expires = group1(inline_patterns().expires, head);
  a.description = c.description;
  a.location = c.location;
  report.acceptances.push_back(std::move(a));
}

// How many more flow records the file may hold, and whether a chain had
// more distinct hops than that.
struct FlowBudget {
  // Starts at the cap minus what earlier lines used, which parse_comment keeps at 1 or more.
  uint64_t left = 0;
  bool cut = false;
};

using Hop = std::pair<std::string, std::string>;

// The hops of a chain from left to right, each distinct hop once (an equal
// hop of the same line would write the same row), at most `budget.left` of
// them; past that `budget.cut` is set and the rest of the chain is not read.
// A given-up search leaves no reliable chain: no hops.
std::vector<Hop> chain_hops(std::string_view chain, FlowBudget& budget) {
  // For the chain A -> B -> A -> B the hops are (A, B) and (B, A); the third step is (A, B) again
  // and is skipped. The vector keeps the order of the chain, the set only answers whether a hop
  // was seen.
  std::vector<Hop> hops;
  std::set<Hop> seen;
  std::optional<std::string> previous;
  for (size_t from = 0;;) {
    auto found = inline_patterns().asset_ref.find(chain, from);
    if (!found) return {};
    if (!*found) return hops;
    const Match& m = **found;
    assert(m.end() > m.start() && "an asset reference is never empty");
    std::string ref = clean_ref(m.group(0));
    // The comparison uses the references after clean_ref, so two spellings that come out the same
    // count as one hop. The first reference has no predecessor and forms no hop, so a chain of one
    // reference gives none.
    if (previous && !seen.contains(Hop{*previous, ref})) {
      // Checked after the duplicate test, so a repeated hop never sets the cut. With left at 1, A
      // -> B -> C stores (A, B) and stops at (B, C).
      if (hops.size() == budget.left) {
        budget.cut = true;
        return hops;
      }
      seen.emplace(*previous, ref);
      hops.emplace_back(*previous, ref);
    }
    previous = std::move(ref);
    // The next search starts behind this match. An empty match would leave the position unchanged
    // and loop forever, which is what the assertion above guards against.
    from = m.end();
  }
}

void add_flows(const Candidate& c, WardlineReport& report, FlowBudget& budget) {
  std::vector<Hop> hops;
  // A chain arrives as one slot holding the whole text. The hops own their strings, so they stay
  // valid after the slots go out of scope.
  if (auto slots = slot_match(c.verb, c.rest); slots && slots->size() == 1) {
    hops = chain_hops((*slots)[0], budget);
  } else {
    // The single fallback hop needs no budget test, because at least one record is left whenever a
    // line is read.
    hops.emplace_back(ident_or(c, "Unknown"), or_text(ident_after_connector(c.rest), "Unknown"));
  }
  for (auto& [source, target] : hops) {
    WDFlow f;
    f.source = std::move(source);
    f.target = std::move(target);
    f.description = c.description;
    f.location = c.location;
    report.flows.push_back(std::move(f));
  }
}

void add_boundary(const Candidate& c, WardlineReport& report) {
  WDBoundary b;
  if (auto slots = slots_of(c, 2)) {
    b.asset_a = (*slots)[0];
    b.asset_b = (*slots)[1];
  } else {
    b.asset_a = ident_or(c, "Unknown");
    b.asset_b = or_text(ident_after_connector(c.rest), "Unknown");
  }
  b.id = paren_id(c.rest);
  b.description = c.description;
  b.location = c.location;
  report.boundaries.push_back(std::move(b));
}

void add_data_handling(const Candidate& c, WardlineReport& report) {
  WDDataHandling d;
  d.classification = ident_or(c, "unknown");
  if (auto slots = slots_of(c, 1)) {
    d.asset = (*slots)[0];
  } else {
    std::optional<std::string> asset;
    // The blank-on-blank search ignores case, as the test in accepted does. In "pii on App.Db" it
    // matches at 3, and skipping 4 characters puts the identifier at 7.
    if (const size_t on = find_ascii_ci(c.rest, " on "); on != std::string_view::npos) {
      asset = leading_ident(c.rest.substr(on + 4));
    }
    if (!asset) asset = ident_after_connector(c.rest);
    d.asset = or_text(std::move(asset), "Unknown");
  }
  d.description = c.description;
  d.location = c.location;
  report.data_handling.push_back(std::move(d));
}

void add_audit(const Candidate& c, WardlineReport& report) {
  WDAudit a;
  if (auto slots = slots_of(c, 1)) {
    a.asset = (*slots)[0];
  } else {
    // The operand may be a plain identifier or a hash reference; the identifier is preferred.
    auto asset = leading_ident(c.rest);
    if (!asset) asset = hash_ref(c.rest);
    a.asset = or_text(std::move(asset), "Unknown");
  }
  a.description = c.description;
  a.location = c.location;
  report.audits.push_back(std::move(a));
}

void add_shield(const Candidate& c, WardlineReport& report) {
  WDShield s;
  s.reason = c.description;
  s.location = c.location;
  report.shields.push_back(std::move(s));
}

// The citation in an entitlement's description ("src/auth.rs:42").
std::optional<WDCitation> citation_of(const std::optional<std::string>& description) {
  if (!description) return std::nullopt;
  const auto m = first(inline_patterns().citation, *description);
  if (!m) return std::nullopt;
  WDCitation cite;
  cite.file = std::string(m->group(1));
  const std::string_view digits = m->group(2);
  uint64_t line = 0;
  // A number too large for 64 bits fails here and leaves the line absent, yet the citation still
  // stands: its raw text then ends in ":0". The end check refuses digits that were not read
  // completely.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
  if (ec == std::errc{} && end == digits.data() + digits.size()) cite.line = line;
  cite.raw = cite.file + ":" + std::to_string(cite.line.value_or(0));
  return cite;
}

// The capability after " to ": its first word without surrounding punctuation.
std::string capability_of(std::string_view rest) {
  const size_t to = rest.find(" to ");
  if (to == std::string_view::npos) return "unknown";
  const std::string_view word = strip_non_word(first_word(rest.substr(to + 4)), "-._", true);
  return word.empty() ? "unknown" : std::string(word);
}

void add_entitlement(const Candidate& c, WardlineReport& report) {
  WDEntitlement e;
  e.actor = ref_or(c, "unknown");
  e.capability = capability_of(c.rest);
  // The canonical form lets spellings be compared: "Read-All" and "read_all" both give "read_all".
  // The capability itself keeps its spelling.
  std::string canonical = text::to_lower(e.capability);
  std::replace(canonical.begin(), canonical.end(), '-', '_');
  e.canonical_capability = std::move(canonical);
  e.citation = citation_of(c.description);
  e.asset = keyword_ref(c.rest, "on");
  e.threat = keyword_ref(c.rest, "against");
  e.description = c.description;
  // An entitlement without a citation in its description is inert; one that lacks the asset or the
  // threat is imprecise. The two flags are independent, so a record can have both.
  e.inert = !e.citation.has_value();
  e.imprecise = !e.asset || !e.threat;
  e.location = c.location;
  report.entitlements.push_back(std::move(e));
}

// The record of an accepted annotation; verbs without one are logged.
void add_record(const Candidate& c, WardlineReport& report, IngestLog& log, FlowBudget& flow_budget) {
  const std::string_view v = c.verb;
  if (v == "asset") return add_asset(c, report);
  if (v == "threat") return add_threat(c, report);
  if (v == "control") return add_named(c, report.controls);
  if (v == "actor") return add_named(c, report.actors);
  if (v == "exposes") return add_exposure(c, report);
  if (v == "confirmed") return add_confirmed(c, report);
  if (v == "mitigates") return add_mitigation(c, report);
  if (v == "accepts") return add_acceptance(c, report);
  if (v == "flows") return add_flows(c, report, flow_budget);
  if (v == "boundary") return add_boundary(c, report);
  if (v == "handles" || v == "data") return add_data_handling(c, report);
  if (v == "audit") return add_audit(c, report);
  if (v == "shield") return add_shield(c, report);
  if (v == "entitles") return add_entitlement(c, report);
  if (v == "comment") return;
  // Reached by verbs that accepted lets through but that have no branch above, such as owns,
  // assumes and feature. They add no record but still cost one of the cap.
  log.debug(std::string(kUnknownVerb), {{"verb", std::string(v)}});
}

std::atomic<uint64_t> g_max_annotations{0};  // 0: kMaxAnnotationsPerFile

// The file's syntax tree and lines, shared by every annotation of it.
struct FileView {
  std::string_view text;
  // Borrowed from the SyntaxTree in parse_comment, which has to stay alive while lines are read.
  const TSTree* tree = nullptr;  // null: no grammar (or a definitions file)
  bool is_source = false;
  detail::SplitLines split;
  std::optional<SyntaxIndex> index;  // of the tree, made at the first candidate that needs it

  // Must not be called without a tree; both callers test for one first. A file whose lines give no
  // candidate does not pay for the index.
  SyntaxIndex& tree_index() {
    if (!index) index.emplace(tree, text);
    return *index;
  }
};

std::optional<AnchorInfo> anchor_for(FileView& file, uint64_t line) {
  // Takes the line number counted from 1, whereas candidate_at takes the index counted from 0.
  if (!file.is_source) return std::nullopt;
  if (!file.tree) return file_anchor(file.split.lines.size(), "no-grammar");
  return file.tree_index().anchor(file.split.lines, line);
}

// The annotation on line `index`, or none when the line holds no candidate
// that passes the position and acceptance checks.
std::optional<Candidate> candidate_at(FileView& file, size_t index, InlineParseCounts& counts) {
  const std::string_view line = file.split.lines[index];
  // The tests run from cheap to costly: a character search, the comment opener, UTF-8, the
  // pattern, then the tree. The order also defines non_utf8_lines, since a bad line is counted
  // only after it has passed the first two.
  if (line.find('@') == std::string_view::npos) return std::nullopt;
  std::optional<size_t> body;
  if (file.is_source && !(body = comment_body_start(line))) return std::nullopt;
  if (!text::is_valid_utf8(line)) {
    ++counts.non_utf8_lines;
    return std::nullopt;
  }
  const auto m = first(inline_patterns().annotation, line);
  if (!m) return std::nullopt;
  if (file.is_source) {
    // The annotation has to open the comment's text. In "// see @asset ..." the body starts at
    // "see" but the match starts later, so the line is prose.
    if (m->start() != *body) return std::nullopt;
    const size_t offset = file.split.offsets[index];
    // Looking like a comment is not enough: a line "# @asset ..." inside a multi-line Python
    // string passes the text tests, but its node is not a comment. The tree counts bytes from the
    // start of the file, so a match at column 3 of a line starting at byte 120 is looked up at
    // 123.
    if (file.tree && file.tree_index().position_class(static_cast<uint32_t>(offset + m->start()),
                                                      static_cast<uint32_t>(offset + m->end())) !=
                         SyntaxClass::Comment) {
      return std::nullopt;
    }
  }
  Candidate c;
  c.verb = m->group(1);
  c.rest = m->group(2);
  if (!accepted(c.verb, c.rest)) return std::nullopt;
  return c;
}

void fill_common(Candidate& c, FileView& file, std::string_view path, uint64_t line) {
  c.description = group1(inline_patterns().comment, c.rest);
  // Without a severity word the field stays empty, which lets the scan fill it in later for
  // exposures.
  if (auto word = group1(inline_patterns().severity, c.rest)) c.severity = severity_word(*word);
  c.references = references_of(c.rest);
  c.location.file = std::string(path);
  c.location.line = line;
  c.location.anchor = anchor_for(file, line);
}

}  // namespace

namespace detail {

SplitLines split_annotation_lines(std::string_view text) {
  SplitLines out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For "a\r\nb" the lines are "a" at 0 and "b" at 3. A "\r" at the end of an unterminated last
    // line is kept. Blank lines are stored too, so that index plus one remains the line number.
    if (terminated && line.ends_with('\r')) line.remove_suffix(1);
    out.lines.push_back(line);
    out.offsets.push_back(start);
    start = end + 1;
  }
  return out;
}

void set_max_annotations_per_file(uint64_t cap) { g_max_annotations.store(cap); }

uint64_t max_annotations_per_file() {
  const uint64_t set = g_max_annotations.load();
  return set == 0 ? kMaxAnnotationsPerFile : set;
}

}  // namespace detail

InlineParseCounts parse_comment(std::string_view text, std::string_view path, WardlineReport& report,
                                bool is_source, IngestLog& log, std::string_view read_from) {
  InlineParseCounts counts;
  FileView file{text, nullptr, is_source, detail::split_annotation_lines(text), std::nullopt};
  ParserCache cache;
  SyntaxTree tree;
  if (is_source) {
    const std::string_view extension = text::after_last(path, '.');
    const auto grammar = grammar_for_extension(extension);
    // An extension without a known grammar is passed on as it is. If no tree results, the tree
    // check is skipped and anchors cover the whole file.
    tree = parse_with_language(cache, grammar ? *grammar : extension, text, read_from);
    file.tree = tree.get();
  }
  // Every annotation costs one of the cap, a flow chain one per record it
  // adds: what the file holds in memory is bounded, not only its lines.
  const uint64_t cap = detail::max_annotations_per_file();
  uint64_t used = 0;
  for (size_t i = 0; i < file.split.lines.size(); ++i) {
    // Tested before a line is read, so a file whose last line uses up the cap is not reported as
    // capped, while one further line of any kind makes it so.
    if (used >= cap) {
      counts.capped = true;
      break;
    }
    auto c = candidate_at(file, i, counts);
    if (!c) continue;
    fill_common(*c, file, path, i + 1);
    const size_t flows_before = report.flows.size();
    FlowBudget flow_budget{.left = cap - used};
    add_record(*c, report, log, flow_budget);
    // The growth of the flow list is the cost of a chain; annotations that add no flow cost 1.
    // With a cap of 10000 and 9998 used, a chain of five distinct hops adds two records, sets the
    // cut and ends the file at exactly 10000.
    used += std::max<uint64_t>(1, report.flows.size() - flows_before);
    assert(used <= cap);
    if (flow_budget.cut) {
      counts.capped = true;
      break;
    }
  }
  return counts;
}

}  // namespace ostrel::wardline
