/*
 * Turns a parsed query into a Plan by trimming and checking its texts, dropping repeats, filling
 * in defaults and clamping numbers that are too large. `plan` runs the steps in a fixed order, and
 * the first refusal ends the work, so a caller gets one error and no partial plan. Clamped
 * numbers, a dropped path prefix and a defaulted edge list are not errors: they are reported in
 * the plan's warnings, which the steps share. Texts go through check_line, and each caller decides
 * what an empty result means. The query itself is left unchanged.
 */
#include "graph_query/plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "util/calendar.h"
#include "util/text.h"

namespace ostrel::graph_query {

namespace {

using Planned = Expected<Plan, GraphQueryError>;
using Line = Expected<std::string, GraphQueryError>;

// Returns the bare error wrapper, which converts to an Expected of whatever value type the calling
// step returns.
Unexpected<GraphQueryError> refuse(std::string message) {
  return unexpected(GraphQueryError::invalid(std::move(message)));
}

// U+0000..U+001F, U+007F, and U+0080..U+009F (encoded C2 80..C2 9F).
bool holds_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x20U || byte == 0x7FU) return true;
    // C2 is the only lead byte looked at, because 80..9F also occur as ordinary continuation
    // bytes: E2 80 99 is a printable quote. C2 A0 passes too. The length test keeps a C2 at the
    // very end from reading past the text.
    if (byte == 0xC2U && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80U && next <= 0x9FU) return true;
    }
  }
  return false;
}

// The list without repeats, first occurrences kept in order.
template <class T>
std::vector<T> first_occurrences(const std::vector<T>& items) {
  // A linear search per item needs only equality and keeps the caller's order: calls, uses, calls
  // becomes calls, uses.
  std::vector<T> out;
  out.reserve(items.size());
  for (const T& item : items) {
    if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
  }
  return out;
}

// An optional text through check_line; an empty result leaves it absent.
Expected<std::optional<std::string>, GraphQueryError> optional_line(std::string_view field,
                                                                    const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>{};
  auto line = check_line(field, *text);
  if (!line) return unexpected(std::move(line).error());
  // A text that trims to nothing counts as no constraint at all, the same as leaving the field
  // out.
  if (line->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(*line)};
}

// An optional text through check_line; an empty result stays present.
Expected<std::optional<std::string>, GraphQueryError> kept_line(std::string_view field,
                                                                const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>{};
  auto line = check_line(field, *text);
  if (!line) return unexpected(std::move(line).error());
  // In contrast to optional_line, a blank text remains a set key, so the filter is not silently
  // widened by dropping it.
  return std::optional<std::string>{std::move(*line)};
}

// Each entry through check_line; empty results dropped, and repeats too
// when `distinct`. More than kMaxListEntries entries are refused.
Expected<std::vector<std::string>, GraphQueryError> line_list(std::string_view field,
                                                              const std::vector<std::string>& texts, bool distinct) {
  // Counts the entries as given, before blanks and repeats are dropped, so a list that would
  // shrink below the limit is still refused.
  if (texts.size() > kMaxListEntries) {
    return refuse(std::string(field) + " holds " + std::to_string(texts.size()) + " entries; the limit is " +
                  std::to_string(kMaxListEntries) + ".");
  }
  std::vector<std::string> out;
  for (const auto& text : texts) {
    auto line = check_line(field, text);
    if (!line) return unexpected(std::move(line).error());
    if (line->empty()) continue;
    // Compares trimmed texts, so entries that differ only in outer blanks count as repeats.
    if (distinct && std::find(out.begin(), out.end(), *line) != out.end()) continue;
    out.push_back(std::move(*line));
  }
  return out;
}

// The prefix without its trailing slashes; absent (with a warning) when
// nothing remains.
Expected<std::optional<std::string>, GraphQueryError> plan_path_prefix(const std::optional<std::string>& prefix,
                                                                       std::string_view path,
                                                                       std::vector<std::string>& warnings) {
  if (!prefix) return std::optional<std::string>{};
  // Length and control characters are checked before the slashes are removed, so trailing slashes
  // count toward the limit.
  auto line = check_line("path_prefix", *prefix);
  if (!line) return unexpected(std::move(line).error());
  while (!line->empty() && line->back() == '/') line->pop_back();
  // Only trailing slashes go: "src//" becomes "src" and "/src/" becomes "/src", while "/" becomes
  // empty and falls through to the warning.
  if (!line->empty()) return std::optional<std::string>{std::move(*line)};
  warnings.push_back(std::string(path) +
                     ".path_prefix was empty or `/` and has been dropped — an empty prefix matches every path, "
                     "which is what leaving it out means");
  return std::optional<std::string>{};
}

// Stores a planned value in its slot, or passes the refusal on.
template <class T>
std::optional<GraphQueryError> assign(T& slot, Expected<T, GraphQueryError> planned) {
  // An engaged result means failure, which is why callers write `if (auto bad = assign(...))`. On
  // refusal the slot keeps its old value. For an optional slot, a planned absence overwrites
  // whatever was there.
  if (!planned) return std::move(planned).error();
  slot = std::move(*planned);
  return std::nullopt;
}

Expected<Select, GraphQueryError> plan_nodes(const Select::Nodes& nodes) {
  if (nodes.addresses.empty()) return refuse("select.addresses is empty.");
  // Repeated addresses count toward the limit, and they are kept in the result.
  if (nodes.addresses.size() > kMaxSelectNodes) {
    return refuse("select.addresses holds " + std::to_string(nodes.addresses.size()) +
                  " addresses; this surface accepts at most " + std::to_string(kMaxSelectNodes) +
                  " in one query. Split the list, or select with a filter instead of by enumeration.");
  }
  Select::Nodes out;
  for (const auto& address : nodes.addresses) {
    auto line = check_line("select.addresses", address);
    if (!line) return unexpected(std::move(line).error());
    // A blank address refuses the whole query, where line_list would skip it: each address is a
    // node the caller asked for by name.
    if (line->empty()) return refuse("select.addresses holds an empty address.");
    out.addresses.push_back(std::move(*line));
  }
  return Select{std::move(out)};
}

Expected<Select, GraphQueryError> plan_select(const Select& select, std::vector<std::string>& warnings) {
  if (const auto* symbol = std::get_if<Select::Symbol>(&select.value)) {
    auto line = check_line("select.symbol", symbol->symbol);
    if (!line) return unexpected(std::move(line).error());
    if (line->empty()) return refuse("select.symbol is empty.");
    return Select{Select::Symbol{std::move(*line)}};
  }
  if (const auto* nodes = std::get_if<Select::Nodes>(&select.value)) return plan_nodes(*nodes);
  if (const auto* search = std::get_if<Select::Search>(&select.value)) {
    auto line = check_line("select.text", search->text);
    if (!line) return unexpected(std::move(line).error());
    // Measured after trimming, so padding cannot lift a short text to the minimum.
    if (text::count_characters(*line) < kMinSearchLength) {
      return refuse("select.text must be at least " + std::to_string(kMinSearchLength) +
                    " characters. A shorter one matches most of a graph, which is a slow way of asking for "
                    "everything — use `from: all` with a filter for that.");
    }
    return Select{Select::Search{std::move(*line)}};
  }
  if (const auto* matching = std::get_if<Select::Matching>(&select.value)) {
    // Uses the same rules as the query's top-level filter; the path makes messages that include it
    // point at the nested one.
    auto filter = plan_filter(matching->filter, "select.filter", warnings);
    if (!filter) return unexpected(std::move(filter).error());
    return Select{Select::Matching{std::move(*filter)}};
  }
  // An alternative not handled above is passed on exactly as given.
  return select;
}

Expected<AcceptedFilter, GraphQueryError> plan_accepted(const AcceptedFilter& accepted) {
  // Starting from a copy carries over the keys this step does not check.
  AcceptedFilter out = accepted;
  out.status = first_occurrences(accepted.status);
  out.attribution = first_occurrences(accepted.attribution);
  if (!accepted.as_of) return out;
  auto line = check_line("security.accepted.as_of", *accepted.as_of);
  if (!line) return unexpected(std::move(line).error());
  // The parsed date serves only as a test; the plan keeps the trimmed text. An absent as_of
  // returned earlier, so no default date is filled in here.
  if (!calendar::parse_date(*line)) {
    return refuse("security.accepted.as_of must be a calendar date as YYYY-MM-DD; got '" + *line + "'.");
  }
  out.as_of = std::move(*line);
  return out;
}

Expected<SecurityFilter, GraphQueryError> plan_security(const SecurityFilter& security) {
  SecurityFilter out = security;
  out.severity = first_occurrences(security.severity);
  // Asking for an open exposure implies asking for a declared one, so the plan states both. No
  // warning is added, as this step receives no warnings list.
  if (security.exposure_open == true && !security.declares_exposure) out.declares_exposure = true;
  // `out` began as a copy of the query, so each text key holds the raw text until its line here
  // replaces it. A new text key without such a line would reach the plan untrimmed and unchecked.
  if (auto bad = assign(out.control, kept_line("security.control", security.control))) return unexpected(*bad);
  if (auto bad = assign(out.threat, kept_line("security.threat", security.threat))) return unexpected(*bad);
  if (auto bad = assign(out.asset, kept_line("security.asset", security.asset))) return unexpected(*bad);
  if (auto bad = assign(out.cwe, kept_line("security.cwe", security.cwe))) return unexpected(*bad);
  if (auto bad = assign(out.handles, line_list("security.handles", security.handles, true))) return unexpected(*bad);
  if (security.accepted) {
    auto accepted = plan_accepted(*security.accepted);
    if (!accepted) return unexpected(std::move(accepted).error());
    out.accepted = std::move(*accepted);
  }
  return out;
}

Expected<float, GraphQueryError> plan_floor(std::optional<float> given) {
  if (!given) return kDefaultConfidenceFloor;
  const float floor = *given;
  // Has to precede the range test: every comparison with NaN is false, so NaN would pass as being
  // neither below 0 nor above 1. Both ends of the range are accepted.
  if (!std::isfinite(floor)) return refuse("min_confidence must be a number between 0.0 and 1.0; got a non-finite value.");
  if (floor < 0.0F || floor > 1.0F) {
    return refuse("min_confidence must be between 0.0 and 1.0; got " + plain_decimal(floor) +
                  ". The tiers it is measured against are same-file 1.0, import-by-name 0.95, re-export 0.9, "
                  "same-scope 0.85, imported-file 0.7, bare-name 0.3, and the floor every other query on this "
                  "graph applies is " +
                  plain_decimal(kDefaultConfidenceFloor) + ".");
  }
  return floor;
}

// Three outcomes: an absent limit takes the default silently, zero is refused, and a value above
// the maximum is lowered with a warning. The maximum itself passes without one.
Expected<uint64_t, GraphQueryError> plan_limit(std::optional<uint64_t> given, std::vector<std::string>& warnings) {
  if (!given) return kDefaultLimit;
  if (*given == 0) {
    return refuse("limit must be at least 1. A query for zero rows is a query with no answer; read `matched` on any "
                  "answer for the count without the rows.");
  }
  if (*given <= kMaxLimit) return *given;
  warnings.push_back("limit " + std::to_string(*given) + " clamped to " + std::to_string(kMaxLimit) +
                     ", this surface's maximum — `matched` on the answer still reports the true total and "
                     "`truncation` says the rows were cut");
  return kMaxLimit;
}

Expected<PlannedTraversal, GraphQueryError> plan_traversal(const Traversal& traverse,
                                                          std::vector<std::string>& warnings) {
  PlannedTraversal out;
  out.edges = first_occurrences(traverse.edges);
  // Repeats were removed first, but that cannot empty a list, so this branch means the query named
  // no edge kinds.
  if (out.edges.empty()) {
    out.edges = {EdgeKind::Calls};
    warnings.emplace_back("traverse.edges was empty; walked `calls`, the edge kind a call graph question means by default");
  }
  out.max_hops = traverse.max_hops.value_or(kDefaultHops);
  // Zero hops are accepted, unlike a zero node budget below. The warning is built before the value
  // is overwritten, because it quotes the number the caller gave.
  if (out.max_hops > kMaxHops) {
    warnings.push_back("traverse.max_hops " + std::to_string(out.max_hops) + " clamped to " + std::to_string(kMaxHops) +
                       " — the answer reports `frontier_remaining`, so a walk that stopped short says so");
    out.max_hops = kMaxHops;
  }
  out.node_budget = traverse.node_budget.value_or(kDefaultNodeBudget);
  if (out.node_budget == 0) return refuse("traverse.node_budget must be at least 1.");
  if (out.node_budget > kMaxNodeBudget) {
    warnings.push_back("traverse.node_budget " + std::to_string(out.node_budget) + " clamped to " +
                       std::to_string(kMaxNodeBudget));
    out.node_budget = kMaxNodeBudget;
  }
  out.direction = traverse.direction;
  out.include_seed = traverse.include_seed;
  return out;
}

}  // namespace

Line check_line(std::string_view field, std::string_view text) {
  // Trimming comes first, so whatever it removes counts neither toward the length nor as a control
  // character. An empty result is a success here, and callers differ: some refuse it, some drop
  // it, some keep it.
  const std::string_view trimmed = text::trim(text);
  const size_t length = text::count_characters(trimmed);
  if (length > kMaxLineLength) {
    return refuse(std::string(field) + " is " + std::to_string(length) + " characters; the limit is " +
                  std::to_string(kMaxLineLength) + ".");
  }
  // The refusal names the field but does not echo the text, which could not be shown plainly.
  if (holds_control_character(trimmed)) {
    return refuse(std::string(field) +
                  " must be a single plain line: it holds a control character, and a query that cannot be printed "
                  "back to you verbatim is one you cannot check.");
  }
  return std::string(trimmed);
}

Expected<NodeFilter, GraphQueryError> plan_filter(const NodeFilter& filter, std::string_view path,
                                                  std::vector<std::string>& warnings) {
  // Starts empty, not as a copy as in plan_security: a field added to NodeFilter is lost from the
  // plan until it is handled here.
  NodeFilter out;
  out.kind = first_occurrences(filter.kind);
  out.language = first_occurrences(filter.language);
  out.visibility = first_occurrences(filter.visibility);
  // One `unknown` refuses the filter even when real languages stand beside it; it is not quietly
  // removed.
  if (std::find(out.language.begin(), out.language.end(), Language::Unknown) != out.language.end()) {
    return refuse(std::string(path) +
                  ".language cannot be `unknown`: language is decided from the file extension, and `unknown` names "
                  "the absence of a mapping rather than a language. Filter on the languages you mean, or leave the "
                  "field out.");
  }
  if (auto bad = assign(out.path_prefix, plan_path_prefix(filter.path_prefix, path, warnings))) return unexpected(*bad);
  if (auto bad = assign(out.path_contains, optional_line("path_contains", filter.path_contains))) return unexpected(*bad);
  // Blank entries must go, since an empty text is contained in every path and would exclude them
  // all. Repeats are kept, as excluding twice changes nothing.
  if (auto bad = assign(out.exclude_path_contains,
                        line_list("exclude_path_contains", filter.exclude_path_contains, false))) {
    return unexpected(*bad);
  }
  if (filter.name_equals) {
    auto line = check_line("name_equals", *filter.name_equals);
    if (!line) return unexpected(std::move(line).error());
    // Refused, whereas a blank name_contains or name_starts_with below is simply dropped: those
    // would match every name, but an exact match on nothing is no usable request.
    if (line->empty()) return refuse(std::string(path) + ".name_equals is empty.");
    out.name_equals = std::move(*line);
  }
  if (auto bad = assign(out.name_contains, optional_line("name_contains", filter.name_contains))) return unexpected(*bad);
  if (auto bad = assign(out.name_starts_with, optional_line("name_starts_with", filter.name_starts_with))) {
    return unexpected(*bad);
  }
  return out;
}

Planned plan(const GraphQuery& query) {
  Plan out;
  // The steps append to one list, so warnings come out in the order of these calls: select,
  // filter, limit, then traversal.
  if (auto bad = assign(out.select, plan_select(query.select, out.warnings))) return unexpected(*bad);
  if (auto bad = assign(out.filter, plan_filter(query.filter, "filter", out.warnings))) return unexpected(*bad);
  if (auto bad = assign(out.security, plan_security(query.security))) return unexpected(*bad);
  if (auto bad = assign(out.min_confidence, plan_floor(query.min_confidence))) return unexpected(*bad);
  if (auto bad = assign(out.limit, plan_limit(query.limit, out.warnings))) return unexpected(*bad);
  // Without a traverse part the plan's traversal stays unset; the traversal defaults apply only to
  // a query that asks for a walk.
  if (query.traverse) {
    auto traversal = plan_traversal(*query.traverse, out.warnings);
    if (!traversal) return unexpected(std::move(traversal).error());
    out.traversal = std::move(*traversal);
  }
  out.order = query.order;
  out.include = query.include;
  return out;
}

std::string plain_decimal(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Both zeros compare equal to 0, so negative zero prints as "0" rather than "-0".
  if (value == 0.0F) return "0";
  // The shortest round-trip digits, in scientific form "d.ddde±XX".
  char buffer[32];
  // The buffer is ample: a float needs at most 9 digits plus sign, point and exponent, so the
  // error code is not examined. to_chars writes no terminating zero, hence the length taken from
  // the end pointer.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
  const size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  // Collects the digits without sign or point: 0.95 is written as "9.5e-01" and gives "95".
  for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  // The copy into a string supplies the terminator atoi needs. atoi accepts the sign and leading
  // zero, so "-01" gives -1.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // The decimal point sits after `point` digits (negative: zeros before).
  const int point = exponent + 1;
  std::string out = negative ? "-" : "";
  // 0.95 has point 0 and becomes "0." + "95"; 0.05 has digits "5" and point -1, so one zero goes
  // between, giving "0.05".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // Whole numbers are padded with zeros: 100 is "1e+02", so digits "1" and point 3 give "100"
    // with no decimal point.
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    // The point falls inside the digits: 12.5 is "1.25e+01", so "125" is split after two digits.
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace ostrel::graph_query
