/*
 * Turns a finished plan into an echo of what will run: a labelled explanation, an equivalent
 * command line, a normalized query document and the plan's warnings. echo drives it all. For the
 * explanation, clauses collects label and text pairs and rendered lays them out in two columns;
 * for the command line, the push functions append raw arguments to one vector and command_line
 * quotes them at the end. Output order is simply the order of the pushes. The plan is only read,
 * and no state is kept between calls.
 */
#include "graph_query/render.h"

#include <algorithm>

namespace ostrel::graph_query::render {

namespace {

// "confidence", the longest label used here, has exactly this many characters. A longer one would
// not be cut, but its text would start further right than the rest.
constexpr size_t kLabelWidth = 10;
// Punctuation that quote leaves bare beside ASCII letters and digits. A character a shell treats
// specially inside a word, such as a space, * or $, must stay out of this list.
constexpr std::string_view kQuoteSafe = "._/:=,-@+";

// The texts of `items` joined with `separator`, each made by `text`.
template <class T, class F>
std::string joined(const std::vector<T>& items, std::string_view separator, F&& text) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += text(items[i]);
  }
  return out;
}

std::string identity(const std::string& s) { return s; }

// The closing tick belongs to the last argument, so a caller that passes its own ending has to
// include it. An ending of "/`" turns src/auth into `src/auth/`.
std::string ticked(std::string_view before, std::string_view value, std::string_view after = "`") {
  return std::string(before) + "`" + std::string(value) + std::string(after);
}

// std::visit needs an overload for each alternative, so a new kind of selection does not compile
// until it has a text here.
std::string select_text(const Select& select) {
  struct Text {
    std::string operator()(const Select::All&) const { return "every node in the graph"; }
    std::string operator()(const Select::Symbol& s) const {
      return ticked("the symbol addressed ", s.symbol, "` (unique or refused)");
    }
    std::string operator()(const Select::Nodes& n) const {
      // One address gives "1 addressed symbol: a", two give "2 addressed symbols: a, b".
      return std::to_string(n.addresses.size()) + " addressed symbol" + (n.addresses.size() == 1 ? "" : "s") + ": " +
             joined(n.addresses, ", ", identity);
    }
    std::string operator()(const Select::Search& s) const {
      return ticked("symbols whose name or qualified name contains ", s.text);
    }
    // Ends in a colon because clauses puts the filter's own conditions on the lines that follow.
    std::string operator()(const Select::Matching&) const { return "every node matching:"; }
  };
  return std::visit(Text{}, select.value);
}

std::string_view direction_text(TraversalDirection direction) {
  switch (direction) {
    case TraversalDirection::Out: return "outward (what these reach)";
    case TraversalDirection::In: return "inward (what reaches these)";
    case TraversalDirection::Both: return "both ways";
  }
  // Reached only by a value outside the enum. With no default case in the switch, compilers can
  // warn when a new direction has no text.
  return "";
}

std::string_view order_text(Order order) {
  switch (order) {
    case Order::SecurityFirst:
      return "confirmed exploitable, then open exposures, then audit flags — then by severity, path and address";
    case Order::Path: return "by path, then line, then address";
    case Order::Name: return "by name, then address";
    case Order::Hops: return "nearest the seed first, then path, line and address";
    case Order::Address: return "by address";
  }
  return "";
}

// The comparison is exact, so a floor that differs from the default at all is reported as raised
// or lowered.
std::string confidence_text(float floor) {
  const std::string def = plain_decimal(kDefaultConfidenceFloor);
  std::string text = "floor " + plain_decimal(floor);
  if (floor > kDefaultConfidenceFloor) return text + " — raised above the default " + def;
  if (floor < kDefaultConfidenceFloor) {
    return text + " — LOWERED below the default " + def + "; rows reached only through a weaker edge are marked";
  }
  return text + " (the default)";
}

std::string edges_joined(const std::vector<EdgeKind>& edges, std::string_view separator) {
  return joined(edges, separator, [](EdgeKind e) { return std::string(stored_spelling(e)); });
}

// The budget goes out with a blank label, which lines it up under the first line as part of the
// same clause. Three hops read "up to 3 hops", a single one "up to 1 hop".
void push_traversal_clauses(std::vector<Clause>& out, const PlannedTraversal& t) {
  out.emplace_back("traverse", std::string(direction_text(t.direction)) + " over " + edges_joined(t.edges, " / ") +
                                   " edges, up to " + std::to_string(t.max_hops) + " hop" +
                                   (t.max_hops == 1 ? "" : "s") + (t.include_seed ? "" : ", excluding the seed itself"));
  out.emplace_back("", "node budget " + std::to_string(t.node_budget) + " nodes");
}

// The texts under one label: the first line labelled, the rest continuations.
void push_labelled(std::vector<Clause>& out, std::string_view label, const std::vector<std::string>& texts) {
  // An empty list adds nothing, not even the label, so a section without conditions disappears.
  for (size_t i = 0; i < texts.size(); ++i) out.emplace_back(i == 0 ? std::string(label) : "", texts[i]);
}

std::string include_text(const Include& include) {
  std::vector<std::string> parts;
  if (include.security) parts.emplace_back("the threat model's column on every row");
  if (include.signature) parts.emplace_back("stored signatures");
  return joined(parts, ", ", identity);
}

// One three-state condition as its true or false text.
void push_state(std::vector<std::string>& out, const std::optional<bool>& state, std::string_view when_true,
                std::string_view when_false) {
  // Unset adds no text, unlike false, which states the opposite condition.
  if (state) out.emplace_back(*state ? when_true : when_false);
}

std::string accepted_text(const AcceptedFilter& a) {
  // The first part is there whatever the fields hold, so an acceptance filter with nothing
  // narrowed still shows as a condition.
  std::vector<std::string> parts = {"somebody signed an @accepts covering it"};
  if (!a.status.empty()) {
    parts.push_back("whose expiry state is " +
                    joined(a.status, " or ", [](security::ExpiryStatus s) { return std::string(to_text(s)); }));
  }
  if (!a.attribution.empty()) {
    parts.push_back("whose attribution is " +
                    joined(a.attribution, " or ", [](security::Attribution s) { return std::string(to_text(s)); }));
  }
  if (a.as_of) parts.push_back("judged as of " + *a.as_of);
  if (a.expiring_within_days) parts.push_back("with a " + std::to_string(*a.expiring_within_days) + "-day expiring window");
  return joined(parts, ", ", identity);
}

// "--{prefix}{name}" and the value, when there is one.
void push_value(std::vector<std::string>& args, std::string_view prefix, std::string_view name,
                const std::optional<std::string>& value) {
  if (!value) return;
  // Flag and value are separate arguments, so command_line can quote the value on its own.
  args.push_back("--" + std::string(prefix) + std::string(name));
  args.push_back(*value);
}

// "--{prefix}{name}" and the list joined with ",", when it is not empty.
template <class T, class F>
void push_list(std::vector<std::string>& args, std::string_view prefix, std::string_view name,
               const std::vector<T>& items, F&& text) {
  if (items.empty()) return;
  args.push_back("--" + std::string(prefix) + std::string(name));
  args.push_back(joined(items, ",", text));
}

void push_state_flag(std::vector<std::string>& args, std::string_view name, const std::optional<bool>& state) {
  // For the name "open", true gives --open, false gives --no-open and unset gives nothing.
  if (state) args.push_back((*state ? "--" : "--no-") + std::string(name));
}

// One address and several share --symbol, the latter joined with commas. Everything not tested for
// ends in the last branch, so a new alternative of Select would be written as "--from all" without
// a compile error.
void push_select_flags(std::vector<std::string>& args, const Select& select) {
  if (const auto* symbol = std::get_if<Select::Symbol>(&select.value)) {
    args.insert(args.end(), {"--symbol", symbol->symbol});
  } else if (const auto* nodes = std::get_if<Select::Nodes>(&select.value)) {
    args.insert(args.end(), {"--symbol", joined(nodes->addresses, ",", identity)});
  } else if (const auto* search = std::get_if<Select::Search>(&select.value)) {
    args.insert(args.end(), {"--search", search->text});
  } else if (const auto* matching = std::get_if<Select::Matching>(&select.value)) {
    args.insert(args.end(), {"--from", "matching"});
    // The prefix keeps the seed's conditions apart from those on the reported nodes, which
    // command_line writes without one: --seed-kind beside --kind.
    push_filter_flags(args, matching->filter, "seed-");
  } else {
    args.insert(args.end(), {"--from", "all"});
  }
}

void push_traversal_flags(std::vector<std::string>& args, const PlannedTraversal& t) {
  args.insert(args.end(), {"--traverse", std::string(json_name(t.direction)), "--edges", edges_joined(t.edges, ","),
                           "--hops", std::to_string(t.max_hops)});
  // Including the seed is the default, so only the exclusion has a flag.
  if (!t.include_seed) args.emplace_back("--exclude-seed");
  args.insert(args.end(), {"--node-budget", std::to_string(t.node_budget)});
}

// The plan written back as a query document, every default explicit.
GraphQuery normalized_query(const Plan& plan) {
  // Filled by position, so the values have to follow the member order of GraphQuery. The nullopt
  // holds the place of traverse, which stays empty when the plan has no walk.
  GraphQuery query{plan.select, plan.filter, plan.security, std::nullopt, plan.min_confidence, plan.order,
                   plan.limit, plan.include};
  if (plan.traversal) {
    const PlannedTraversal& t = *plan.traversal;
    query.traverse = Traversal{t.edges, t.direction, t.max_hops, t.include_seed, t.node_budget};
  }
  return query;
}

}  // namespace

// Each entry is one condition and all of them must hold; alternatives within a condition are
// joined with "or". An unconstrained filter gives an empty list.
std::vector<std::string> filter_clauses(const NodeFilter& f) {
  std::vector<std::string> out;
  if (!f.kind.empty()) {
    out.push_back("kind is " + joined(f.kind, " or ", [](NodeKind k) { return std::string(stored_spelling(k)); }));
  }
  if (!f.language.empty()) {
    out.push_back("language is " + joined(f.language, " or ", [](Language l) { return std::string(to_text(l)); }));
  }
  // The slash is added here to show that the prefix names a directory, so the planned prefix is
  // expected without one; a trailing slash would show up doubled.
  if (f.path_prefix) out.push_back(ticked("path starts with ", *f.path_prefix, "/`"));
  if (f.path_contains) out.push_back(ticked("path contains ", *f.path_contains));
  // One clause per fragment, since a node has to avoid all of them; joining them with "or" would
  // say something weaker.
  for (const auto& fragment : f.exclude_path_contains) out.push_back(ticked("path does NOT contain ", fragment));
  if (f.name_equals) out.push_back(ticked("name is exactly ", *f.name_equals));
  if (f.name_starts_with) out.push_back(ticked("name starts with ", *f.name_starts_with));
  if (f.name_contains) out.push_back(ticked("name contains ", *f.name_contains));
  if (!f.visibility.empty()) {
    out.push_back("visibility is " +
                  joined(f.visibility, " or ", [](VisibilityLevel v) { return std::string(stored_spelling(v)); }) +
                  " (per-language — see the answer's warnings)");
  }
  return out;
}

std::vector<std::string> security_clauses(const SecurityFilter& f) {
  std::vector<std::string> out;
  push_state(out, f.declares_exposure, "carries a declared @exposes", "carries NO declared @exposes");
  push_state(out, f.exposure_open, "has an exposure no @mitigates covers (node-scoped coverage rule)",
             "every declared exposure is covered by a control");
  push_state(out, f.declares_control, "is declared to uphold a @mitigates", "upholds no declared control");
  if (f.control) out.push_back(ticked("upholds the control ", *f.control));
  if (f.threat) out.push_back(ticked("its annotations name the threat ", *f.threat));
  if (f.asset) out.push_back(ticked("its annotations name the asset ", *f.asset));
  if (!f.severity.empty()) {
    out.push_back("declared severity is " +
                  joined(f.severity, " or ", [](Severity s) { return std::string(json_name(s)); }));
  }
  if (f.cwe) out.push_back("cites " + *f.cwe);
  if (!f.handles.empty()) out.push_back("@handles " + joined(f.handles, " or ", identity) + " (not anchor-scoped)");
  push_state(out, f.confirmed, "carries a @confirmed — verified exploitable", "carries no @confirmed");
  push_state(out, f.flagged_for_audit, "is flagged @audit for human review", "is not flagged for audit");
  push_state(out, f.at_trust_boundary, "sits at a declared @boundary", "sits at no declared @boundary");
  if (f.accepted) out.push_back(accepted_text(*f.accepted));
  push_state(out, f.untested,
             "has a declared exposure NO test reaches (verdict unreached_by_tests — the two unknown states are doubt, "
             "not absence)",
             "every declared exposure here is reached by a test");
  // The anchor only qualifies the conditions above. Without this return an empty filter would
  // still produce a security section holding nothing but the anchor line.
  if (out.empty()) return out;
  out.emplace_back(f.anchor == AnchorScope::Node ? "counting only annotations anchored to the node itself"
                                                 : "counting annotations anchored to the node OR to its file");
  return out;
}

void push_filter_flags(std::vector<std::string>& args, const NodeFilter& f, std::string_view prefix) {
  push_list(args, prefix, "kind", f.kind, [](NodeKind k) { return std::string(stored_spelling(k)); });
  push_list(args, prefix, "language", f.language, [](Language l) { return std::string(to_text(l)); });
  push_value(args, prefix, "path", f.path_prefix);
  push_value(args, prefix, "path-contains", f.path_contains);
  // The flag is repeated for each fragment, as in --exclude-path a --exclude-path b, while the
  // lists of fixed words go into one comma-joined argument.
  for (const auto& fragment : f.exclude_path_contains) push_value(args, prefix, "exclude-path", fragment);
  push_value(args, prefix, "name", f.name_equals);
  push_value(args, prefix, "name-contains", f.name_contains);
  push_value(args, prefix, "name-starts-with", f.name_starts_with);
  push_list(args, prefix, "visibility", f.visibility, [](VisibilityLevel v) { return std::string(stored_spelling(v)); });
}

void push_security_flags(std::vector<std::string>& args, const SecurityFilter& f) {
  push_state_flag(args, "declares-exposure", f.declares_exposure);
  push_state_flag(args, "open", f.exposure_open);
  push_state_flag(args, "declares-control", f.declares_control);
  push_state_flag(args, "confirmed", f.confirmed);
  push_state_flag(args, "audit", f.flagged_for_audit);
  push_state_flag(args, "boundary", f.at_trust_boundary);
  push_state_flag(args, "untested", f.untested);
  push_value(args, "", "control", f.control);
  push_value(args, "", "threat", f.threat);
  push_value(args, "", "asset", f.asset);
  push_list(args, "", "severity", f.severity, [](Severity s) { return std::string(json_name(s)); });
  push_value(args, "", "cwe", f.cwe);
  push_list(args, "", "handles", f.handles, identity);
  if (f.accepted) {
    const AcceptedFilter& a = *f.accepted;
    // Pushed before the narrowing flags and independent of them, so a filter that asks for any
    // acceptance at all is not lost from the command.
    args.emplace_back("--accepted");
    push_list(args, "", "acceptance-status", a.status, [](security::ExpiryStatus s) { return std::string(to_text(s)); });
    push_list(args, "", "acceptance-attribution", a.attribution,
              [](security::Attribution s) { return std::string(to_text(s)); });
    push_value(args, "", "as-of", a.as_of);
    if (a.expiring_within_days) args.insert(args.end(), {"--expiring-within-days", std::to_string(*a.expiring_within_days)});
  }
  if (f.anchor == AnchorScope::NodeOrFile) args.insert(args.end(), {"--anchor", "node_or_file"});
}

std::string quote(std::string_view argument) {
  // std::all_of is true for an empty range, so the emptiness test is needed: an empty argument
  // becomes '' and keeps its place in the command. The explicit ranges do not depend on the
  // locale, and bytes outside ASCII lead to quoting.
  const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || kQuoteSafe.find(c) != std::string_view::npos;
  });
  if (plain) return std::string(argument);
  std::string out = "'";
  for (const char c : argument) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes in a POSIX shell, so the quote is closed, an
      // escaped one added and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<Clause> clauses(const Plan& plan) {
  std::vector<Clause> out;
  out.emplace_back("select", select_text(plan.select));
  if (const auto* matching = std::get_if<Select::Matching>(&plan.select.value)) {
    // The blank label makes these lines continue the select clause; "where" below is kept for the
    // conditions on reported nodes.
    push_labelled(out, "", filter_clauses(matching->filter));
  }
  if (plan.traversal) push_traversal_clauses(out, *plan.traversal);
  std::vector<std::string> where = filter_clauses(plan.filter);
  // Keeps the where line present even without conditions, while an empty security section is
  // simply left out.
  if (where.empty()) where.emplace_back("any node");
  push_labelled(out, "where", where);
  push_labelled(out, "security", security_clauses(plan.security));
  out.emplace_back("confidence", confidence_text(plan.min_confidence));
  out.emplace_back("order", order_text(plan.order));
  out.emplace_back("limit", std::to_string(plan.limit) + " rows");
  if (plan.include.security || plan.include.signature) out.emplace_back("include", include_text(plan.include));
  return out;
}

std::string rendered(const std::vector<Clause>& clauses) {
  std::string out;
  for (size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += '\n';
    const auto& [label, text] = clauses[i];
    out += label;
    // Pads to a fixed text column plus one space: "order" gets 10 - 5 + 1 = 6 spaces, "confidence"
    // gets 1 and a blank label 11. The min keeps the unsigned subtraction from wrapping when a
    // label is longer than the column.
    out.append(kLabelWidth - std::min(label.size(), kLabelWidth) + 1, ' ');
    out += text;
  }
  return out;
}

std::string command_line(const Plan& plan) {
  std::vector<std::string> args = {"tarvik-cli", "ostrel", "query"};
  push_select_flags(args, plan.select);
  push_filter_flags(args, plan.filter, "");
  if (plan.traversal) push_traversal_flags(args, *plan.traversal);
  push_security_flags(args, plan.security);
  args.insert(args.end(), {"--min-confidence", plain_decimal(plan.min_confidence), "--order",
                           std::string(json_name(plan.order)), "--limit", std::to_string(plan.limit)});
  // Only departures from the defaults of Include get a flag: the security column is on and
  // signatures are off unless stated.
  if (!plan.include.security) args.emplace_back("--no-security");
  if (plan.include.signature) args.emplace_back("--signatures");
  args.emplace_back("--json");
  // The one place where quoting happens. The push functions have to add raw values, or they would
  // be quoted twice.
  return joined(args, " ", [](const std::string& a) { return quote(a); });
}

QueryEcho echo(const Plan& plan) {
  return QueryEcho{rendered(clauses(plan)), command_line(plan), to_json(normalized_query(plan)), plan.warnings};
}

}  // namespace ostrel::graph_query::render
