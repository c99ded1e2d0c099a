/*
 * Reads a JSON query document into a GraphQuery and writes a GraphQuery back as JSON. Reading
 * starts at read_graph_query, and each record goes through read_as, which hands a `*_field`
 * function the position of a key in that record's key table; the function picks a reader by that
 * number and `store` fills the slot or passes the refusal up. The selection has its own path,
 * because its "from" tag decides which other key is allowed. Key tables and switches, and name
 * tables and enum values, are tied only by position, so they must change together. Texts and
 * numbers are not defaulted or clamped here; planning does that later.
 */
#include "graph_query/query.h"

#include <array>
#include <limits>
#include <utility>

#include "util/text.h"

namespace ostrel::graph_query {

namespace {

using json_read::Read;
using json_read::RecordShape;
using json_read::refuse;

// The position of a key is the `field` number query_field switches on: "order" is 5 and "limit" is
// 6. Swapping two entries without swapping their cases would send values to the wrong reader.
constexpr std::array<std::string_view, 8> kQueryKeys = {"select", "filter",         "security", "traverse",
                                                        "min_confidence", "order", "limit",    "include"};
// Same order as the cases of filter_field. A key appended here without a case of its own would
// fall into that switch's default and be read as a visibility list.
constexpr std::array<std::string_view, 9> kFilterKeys = {
    "kind", "language", "path_prefix", "path_contains", "exclude_path_contains",
    "name_equals", "name_contains", "name_starts_with", "visibility"};
// Numbered from 0 for security_field, row by row: "asset" is 5, "severity" 6, "accepted" 12, and
// "anchor", the last, is 14 and handled by the default case.
constexpr std::array<std::string_view, 15> kSecurityKeys = {
    "declares_exposure", "exposure_open", "declares_control", "control",  "threat",
    "asset",             "severity",      "cwe",              "handles",  "confirmed",
    "flagged_for_audit", "at_trust_boundary", "accepted",     "untested", "anchor"};
constexpr std::array<std::string_view, 4> kAcceptedKeys = {"status", "attribution", "as_of",
                                                           "expiring_within_days"};
constexpr std::array<std::string_view, 5> kTraversalKeys = {"edges", "direction", "max_hops", "include_seed",
                                                            "node_budget"};
// Position 0 is `security`; read_include takes any other position as `signature`, so a third key
// needs a change there too.
constexpr std::array<std::string_view, 2> kIncludeKeys = {"security", "signature"};

// This table and the three full name tables below are indexed by enum value in both directions:
// read_enum casts a position to the enum and json_name uses the enum as a position. The order must
// therefore match the enum's declaration.
constexpr std::array<std::string_view, 3> kDirectionNames = {"out", "in", "both"};
constexpr std::array<std::string_view, 5> kSeverityNames = {"critical", "high", "medium", "low", "info"};
// Aliases run parallel to the first four severity names, so "p0" is critical and "p3" is low,
// while info has none. Only `matches` consults them; read_severity does not accept them in a
// query.
constexpr std::array<std::string_view, 4> kSeverityAliases = {"p0", "p1", "p2", "p3"};
constexpr std::array<std::string_view, 2> kAnchorNames = {"node", "node_or_file"};
constexpr std::array<std::string_view, 5> kOrderNames = {"security_first", "path", "name", "hops", "address"};

// The selection's tag values, the key of each variant's one field (none
// for `all`), and the variants' names as length refusals give them.
constexpr std::array<std::string_view, 5> kSelectTags = {"all", "symbol", "nodes", "search", "matching"};
constexpr std::array<std::string_view, 5> kSelectFields = {"", "symbol", "addresses", "text", "filter"};
constexpr std::array<std::string_view, 5> kSelectVariants = {"Select::All", "Select::Symbol", "Select::Nodes",
                                                             "Select::Search", "Select::Matching"};
// Position of "all" in the three selection tables. The code tests for it wherever a variant
// without a field needs different handling, so it must move if the tables are reordered.
constexpr size_t kAll = 0;

// The bound given to reads that narrow32 then shrinks; it is what makes that cast lossless.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kUsizeMax = std::numeric_limits<uint64_t>::max();

// Takes a plain function pointer, so the callers' lambdas must capture nothing. The array keeps
// views, not copies, so `text` has to return views of storage that outlives the array.
template <size_t N>
std::array<std::string_view, N> texts_of(std::string_view (*text)(size_t)) {
  std::array<std::string_view, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = text(i);
  return out;
}

// Built on the first call and kept for the life of the program. Position i names kAllLanguages[i],
// which is why read_language looks its result up in that same table.
const std::array<std::string_view, kLanguageCount>& language_names() {
  static const auto names = texts_of<kLanguageCount>([](size_t i) { return to_text(kAllLanguages[i]); });
  return names;
}

// The 6 covers enum values 0 to 5. A status added with value 6 could not be read from a query
// until this count is raised in both the return type and the call.
const std::array<std::string_view, 6>& expiry_names() {
  static const auto names = texts_of<6>([](size_t i) { return to_text(static_cast<security::ExpiryStatus>(i)); });
  return names;
}

const std::array<std::string_view, 3>& attribution_names() {
  static const auto names = texts_of<3>([](size_t i) { return to_text(static_cast<security::Attribution>(i)); });
  return names;
}

// Stores a read value in its slot, or passes the refusal on.
template <class T>
Read<void> store(T& slot, Read<T> read) {
  // On refusal the slot keeps what it held. T is deduced from both arguments, so a reader whose
  // type differs from the slot's fails to compile instead of converting silently.
  if (!read) return unexpected(std::move(read).error());
  slot = std::move(*read);
  return {};
}

// Null leaves an optional record absent; anything else is read as the record.
template <class T>
Read<void> store_optional(std::optional<T>& slot, const Json& v, Read<T> (*read)(const Json&)) {
  if (v.is_null()) {
    // Clears the slot instead of leaving it alone, so the outcome is the same whether or not it
    // already held a record.
    slot.reset();
    return {};
  }
  auto record = read(v);
  if (!record) return unexpected(std::move(record).error());
  slot = std::move(*record);
  return {};
}

// Narrows a bounded unsigned read to 32 bits.
Read<std::optional<uint32_t>> narrow32(Read<std::optional<uint64_t>> read) {
  // Needed because `store` wants the exact slot type and the unsigned reader yields 64 bits.
  // Callers must bound the read by kU32Max: with a larger bound, 4294967296 would become 0 in the
  // cast below.
  if (!read) return unexpected(std::move(read).error());
  // An absent number stays absent; turning it into 0 would hide from planning that the default
  // applies.
  if (!*read) return std::optional<uint32_t>{};
  return std::optional<uint32_t>{static_cast<uint32_t>(**read)};
}

// A unit enumeration value as the enum type E.
template <class E, size_t N>
Read<E> read_enum(const Json& value, const std::array<std::string_view, N>& names, bool buffered = false) {
  // The position in `names` becomes the enum value, so "high" at position 1 yields the Severity
  // with value 1. The table has to be in enum value order with no gaps.
  auto index = json_read::read_unit_variant(value, names, buffered);
  if (!index) return unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

Read<std::vector<std::string>> read_texts(const Json& value) {
  return json_read::read_list<std::string>(value, json_read::read_text);
}

// ---- Records ----

Read<void> filter_field(NodeFilter& f, size_t field, const Json& v, bool buffered) {
  // `field` is a position in kFilterKeys. `buffered` matters only to the lists of enumerated
  // values, whose element readers take it; the text fields are read the same way either way.
  switch (field) {
    case 0:
      return store(f.kind, json_read::read_list<NodeKind>(v, [&](const Json& j) { return read_node_kind(j, buffered); }));
    case 1:
      return store(f.language,
                   json_read::read_list<Language>(v, [&](const Json& j) { return read_language(j, buffered); }));
    case 2: return store(f.path_prefix, json_read::read_optional_text(v));
    case 3: return store(f.path_contains, json_read::read_optional_text(v));
    case 4: return store(f.exclude_path_contains, read_texts(v));
    case 5: return store(f.name_equals, json_read::read_optional_text(v));
    case 6: return store(f.name_contains, json_read::read_optional_text(v));
    case 7: return store(f.name_starts_with, json_read::read_optional_text(v));
    // Position 8, "visibility", the last key of the table.
    default:
      return store(f.visibility, json_read::read_list<VisibilityLevel>(
                                     v, [&](const Json& j) { return read_visibility_level(j, buffered); }));
  }
}

Read<void> security_field(SecurityFilter& f, size_t field, const Json& v) {
  using json_read::read_optional_bool;
  using json_read::read_optional_text;
  switch (field) {
    case 0: return store(f.declares_exposure, read_optional_bool(v));
    case 1: return store(f.exposure_open, read_optional_bool(v));
    case 2: return store(f.declares_control, read_optional_bool(v));
    case 3: return store(f.control, read_optional_text(v));
    case 4: return store(f.threat, read_optional_text(v));
    case 5: return store(f.asset, read_optional_text(v));
    case 6: return store(f.severity, json_read::read_list<Severity>(v, read_severity));
    case 7: return store(f.cwe, read_optional_text(v));
    case 8: return store(f.handles, read_texts(v));
    case 9: return store(f.confirmed, read_optional_bool(v));
    case 10: return store(f.flagged_for_audit, read_optional_bool(v));
    case 11: return store(f.at_trust_boundary, read_optional_bool(v));
    // The one nested record in this filter, and the one field here read through store_optional:
    // null means no restriction record at all, which differs from a record whose fields are empty.
    case 12:
      return store_optional(f.accepted, v, read_accepted_filter);
    case 13: return store(f.untested, read_optional_bool(v));
    default: return store(f.anchor, read_anchor_scope(v));
  }
}

Read<void> accepted_field(AcceptedFilter& f, size_t field, const Json& v) {
  switch (field) {
    case 0:
      // The lambda is there to supply the name table, since read_list calls its element reader
      // with the JSON value alone.
      return store(f.status, json_read::read_list<security::ExpiryStatus>(v, [](const Json& j) {
                     return read_enum<security::ExpiryStatus>(j, expiry_names());
                   }));
    case 1:
      return store(f.attribution, json_read::read_list<security::Attribution>(v, [](const Json& j) {
                     return read_enum<security::Attribution>(j, attribution_names());
                   }));
    case 2: return store(f.as_of, json_read::read_optional_text(v));
    default: return store(f.expiring_within_days, narrow32(json_read::read_optional_unsigned(v, kU32Max, "u32")));
  }
}

Read<void> traversal_field(Traversal& t, size_t field, const Json& v) {
  switch (field) {
    case 0:
      return store(t.edges, json_read::read_list<EdgeKind>(v, [](const Json& j) { return read_edge_kind(j, false); }));
    case 1: return store(t.direction, read_traversal_direction(v));
    // Only the 32-bit range is asked for here. A value such as 50, above the hop limit planning
    // allows, is still read, so that planning can clamp it and add its warning.
    case 2: return store(t.max_hops, narrow32(json_read::read_optional_unsigned(v, kU32Max, "u32")));
    case 3: return store(t.include_seed, json_read::read_bool(v));
    default: return store(t.node_budget, json_read::read_optional_unsigned(v, kUsizeMax, "usize"));
  }
}

Read<void> query_field(GraphQuery& q, size_t field, const Json& v) {
  switch (field) {
    // Goes straight to read_select, which refuses null, unlike `traverse` below, where null means
    // no walk.
    case 0: return store(q.select, read_select(v));
    case 1: return store(q.filter, read_node_filter(v, false));
    case 2: return store(q.security, read_security_filter(v));
    case 3:
      return store_optional(q.traverse, v, read_traversal);
    case 4: return store(q.min_confidence, json_read::read_optional_f32(v));
    case 5: return store(q.order, read_order(v));
    case 6: return store(q.limit, json_read::read_optional_unsigned(v, kUsizeMax, "usize"));
    default: return store(q.include, read_include(v));
  }
}

// Reads a record of type R through `field` (one of the *_field readers).
template <class R, class F>
Read<R> read_as(const Json& value, const RecordShape& shape, F&& field) {
  // Value-initialised, so a field the callback is never called for keeps the default its struct
  // declares.
  R record{};
  auto done = json_read::read_record(value, shape,
                                     [&](size_t index, const Json& v) { return field(record, index, v); });
  // The partly filled record is dropped here; a caller gets either a complete record or the
  // refusal.
  if (!done) return unexpected(std::move(done).error());
  return record;
}

// ---- Selection ----

Read<size_t> select_tag(const Json& tag) {
  // The type test must come first, because get_ref throws when the value is not a string.
  if (!tag.is_string()) return refuse(json_read::invalid_type(tag, "variant identifier"));
  const auto& word = tag.get_ref<const std::string&>();
  // Tested before the word is quoted in the unknown-variant refusal below.
  if (!text::is_valid_utf8(word)) return refuse(json_read::not_utf8("variant identifier"));
  // Returns the position that also indexes kSelectFields and kSelectVariants: "nodes" gives 2,
  // whose field is "addresses". The comparison is exact, so "All" is refused.
  for (size_t i = 0; i < kSelectTags.size(); ++i) {
    if (kSelectTags[i] == word) return i;
  }
  return refuse(json_read::unknown_variant(word, kSelectTags));
}

// The one field of a variant other than `all`.
Read<Select> select_content(size_t variant, const Json& v) {
  // Turns a refused read into a refused selection, or lets `make` build the alternative from the
  // moved value. It is generic because the variants read three different types: a text, a list of
  // texts and a filter.
  auto wrap = [](auto read, auto make) -> Read<Select> {
    if (!read) return unexpected(std::move(read).error());
    return Select{make(std::move(*read))};
  };
  switch (variant) {
    case 1: return wrap(json_read::read_text(v), [](std::string s) { return Select::Symbol{std::move(s)}; });
    case 2: return wrap(read_texts(v), [](std::vector<std::string> a) { return Select::Nodes{std::move(a)}; });
    case 3: return wrap(json_read::read_text(v), [](std::string s) { return Select::Search{std::move(s)}; });
    // Position 4, "matching". The nested filter is read with `buffered` true, whereas the
    // document's own "filter" is read with false.
    default: return wrap(read_node_filter(v, true), [](NodeFilter f) { return Select::Matching{std::move(f)}; });
  }
}

// The keys a variant accepts beside "from": its one field, none for `all`.
std::span<const std::string_view> variant_keys(size_t variant) {
  // Without this test the placeholder entry for `all` would be listed as an accepted key. The span
  // returned below points into a table of static lifetime, so it stays valid after the call.
  if (variant == kAll) return {};
  return {&kSelectFields[variant], 1};
}

Read<Select> read_select_object(const Json& value) {
  // Looked up before the loop, so "from" may stand anywhere in the object: the tag has to be known
  // before another key can be judged.
  const auto from = value.find("from");
  if (from == value.end()) return refuse(json_read::missing_field("from"));
  const auto variant = select_tag(*from);
  // `variant` is const and cannot be moved from, so a temporary copy supplies the error that is
  // given its place.
  if (!variant) return unexpected(Read<size_t>(variant).error().within("from"));
  std::optional<Select> read;
  for (const auto& [key, v] : value.items()) {
    if (key == "from") continue;
    if (!text::is_valid_utf8(key)) return refuse(json_read::not_utf8("field identifier"));
    // For `all` each key besides "from" is refused. For {"from": "symbol", "text": "x"} the
    // expected key is "symbol", so "text" is refused as unknown.
    if (*variant == kAll || key != kSelectFields[*variant]) {
      return refuse(json_read::unknown_field(key, variant_keys(*variant)));
    }
    auto content = select_content(*variant, v);
    if (!content) return unexpected(std::move(content).error().within(key));
    read = std::move(*content);
  }
  if (*variant == kAll) return Select{};
  // Reached by {"from": "symbol"} alone: the loop found nothing to read, and the refusal names
  // "symbol" as missing.
  if (!read) return refuse(json_read::missing_field(kSelectFields[*variant]));
  return std::move(*read);
}

// Positional form of the same selection: the tag first, then the variant's one value, so
// ["symbol", "main"] equals {"from": "symbol", "symbol": "main"}.
Read<Select> read_select_array(const Json& value) {
  if (value.empty()) return refuse(json_read::missing_field("from"));
  const auto variant = select_tag(value[0]);
  if (!variant) return unexpected(Read<size_t>(variant).error().within("from"));
  // Elements after the tag. The empty array was refused above, so the subtraction cannot wrap
  // around.
  const size_t rest = value.size() - 1;
  if (*variant == kAll) {
    if (rest > 0) return refuse(json_read::invalid_length(rest, "0 elements in sequence"));
    return Select{};
  }
  if (rest == 0) {
    return refuse(json_read::invalid_length(
        0, "struct variant " + std::string(kSelectVariants[*variant]) + " with 1 element"));
  }
  // Read before the check for surplus elements, so the order of refusals is fixed: ["symbol", 5,
  // 6] is refused for the 5, while ["symbol", "a", "b"] is refused for its length of 2.
  auto content = select_content(*variant, value[1]);
  if (!content) return unexpected(std::move(content).error().within(kSelectFields[*variant]));
  if (rest > 1) return refuse(json_read::invalid_length(rest, "1 element in sequence"));
  return content;
}

// ---- Writing ----

Json optional_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
// The condition tests presence, not the value: a present `false` is written as false and only an
// absent one as null.
Json optional_json(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }
template <class T>
Json optional_number(const std::optional<T>& n) {
  return n ? Json(*n) : Json(nullptr);
}

template <class T, class F>
Json array_of(const std::vector<T>& items, F&& write) {
  // Started as an array because a default Json is null; an empty list is thus written as [].
  Json out = Json::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

}  // namespace

// ---- Names ----

std::string_view json_name(TraversalDirection d) { return kDirectionNames[static_cast<size_t>(d)]; }
std::string_view json_name(Severity s) { return kSeverityNames[static_cast<size_t>(s)]; }
std::string_view json_name(AnchorScope a) { return kAnchorNames[static_cast<size_t>(a)]; }
std::string_view json_name(Order o) { return kOrderNames[static_cast<size_t>(o)]; }

// Compares a stored severity word with one level, ignoring case, outer white space and enclosing
// square brackets. " [P1] " is trimmed to "[P1]", stripped to "P1" and lowered to "p1", which
// equals the alias at position 1, so it matches high.
bool matches(Severity severity, std::string_view stored) {
  const std::string word = text::ascii_lower(text::trim_chars(text::trim(stored), "[]"));
  if (word.empty()) return false;
  const auto index = static_cast<size_t>(severity);
  // The size test keeps info, at position 4, from reading past the four aliases.
  return word == kSeverityNames[index] || (index < kSeverityAliases.size() && word == kSeverityAliases[index]);
}

// ---- Readers ----

Read<GraphQuery> read_graph_query(const Json& value) {
  // The whole document is measured once, before any record reader descends into it. The other
  // readers in this namespace do not call this check themselves, so a caller entering through one
  // of them skips it.
  if (auto deep = json_read::exceeds_depth(value, kMaxDocumentDepth)) return unexpected(std::move(*deep));
  return read_as<GraphQuery>(value, {"struct GraphQuery", kQueryKeys, false}, query_field);
}

Read<Select> read_select(const Json& value) {
  // Objects and arrays are the two accepted forms; a bare string such as "all" is refused along
  // with null and numbers.
  if (value.is_object()) return read_select_object(value);
  if (value.is_array()) return read_select_array(value);
  return refuse(json_read::invalid_type(value, "internally tagged enum Select"));
}

Read<NodeFilter> read_node_filter(const Json& value, bool buffered) {
  // The flag goes two ways: into the shape for the record itself, and through the lambda to the
  // enumerated values inside it.
  return read_as<NodeFilter>(value, {"struct NodeFilter", kFilterKeys, buffered},
                             [buffered](NodeFilter& f, size_t field, const Json& v) {
                               return filter_field(f, field, v, buffered);
                             });
}

Read<SecurityFilter> read_security_filter(const Json& value) {
  return read_as<SecurityFilter>(value, {"struct SecurityFilter", kSecurityKeys, false}, security_field);
}

Read<AcceptedFilter> read_accepted_filter(const Json& value) {
  return read_as<AcceptedFilter>(value, {"struct AcceptedFilter", kAcceptedKeys, false}, accepted_field);
}

Read<Traversal> read_traversal(const Json& value) {
  return read_as<Traversal>(value, {"struct Traversal", kTraversalKeys, false}, traversal_field);
}

Read<Include> read_include(const Json& value) {
  return read_as<Include>(value, {"struct Include", kIncludeKeys, false}, [](Include& inc, size_t field, const Json& v) {
    // Both operands are bool members, so the conditional yields a reference and `store` writes
    // into the record, not into a temporary.
    return store(field == 0 ? inc.security : inc.signature, json_read::read_bool(v));
  });
}

Read<TraversalDirection> read_traversal_direction(const Json& value) {
  return read_enum<TraversalDirection>(value, kDirectionNames);
}
Read<Severity> read_severity(const Json& value) { return read_enum<Severity>(value, kSeverityNames); }
Read<AnchorScope> read_anchor_scope(const Json& value) { return read_enum<AnchorScope>(value, kAnchorNames); }
Read<Order> read_order(const Json& value) { return read_enum<Order>(value, kOrderNames); }

// Does not use read_enum, because the position found refers to kAllLanguages and need not equal
// the enum's numeric value.
Read<Language> read_language(const Json& value, bool buffered) {
  auto index = json_read::read_unit_variant(value, language_names(), buffered);
  if (!index) return unexpected(std::move(index).error());
  return kAllLanguages[*index];
}

// ---- Writers ----

Json to_json(TraversalDirection d) { return json_name(d); }
Json to_json(Severity s) { return json_name(s); }
Json to_json(AnchorScope a) { return json_name(a); }
Json to_json(Order o) { return json_name(o); }

Json to_json(const Include& include) {
  return Json{{"security", include.security}, {"signature", include.signature}};
}

Json to_json(const NodeFilter& f) {
  // The braces become a JSON object because each element is a pair starting with a string; one
  // element of another shape would turn the whole value into an array. Unset texts are written as
  // null and their keys stay present.
  return Json{
      {"kind", array_of(f.kind, [](NodeKind k) { return to_json(k); })},
      {"language", array_of(f.language, [](Language l) { return ostrel::to_json(l); })},
      {"path_prefix", optional_json(f.path_prefix)},
      {"path_contains", optional_json(f.path_contains)},
      {"exclude_path_contains", f.exclude_path_contains},
      {"name_equals", optional_json(f.name_equals)},
      {"name_contains", optional_json(f.name_contains)},
      {"name_starts_with", optional_json(f.name_starts_with)},
      {"visibility", array_of(f.visibility, [](VisibilityLevel v) { return to_json(v); })},
  };
}

Json to_json(const Select& select) {
  // One overload for each alternative of the selection; std::visit does not compile if one is left
  // uncovered. The literals repeat the words of kSelectTags and kSelectFields and must stay equal
  // to them, or read_select would refuse what is written here.
  struct Writer {
    Json operator()(const Select::All&) const { return Json{{"from", "all"}}; }
    Json operator()(const Select::Symbol& s) const { return Json{{"from", "symbol"}, {"symbol", s.symbol}}; }
    Json operator()(const Select::Nodes& n) const { return Json{{"from", "nodes"}, {"addresses", n.addresses}}; }
    Json operator()(const Select::Search& s) const { return Json{{"from", "search"}, {"text", s.text}}; }
    Json operator()(const Select::Matching& m) const { return Json{{"from", "matching"}, {"filter", to_json(m.filter)}}; }
  };
  return std::visit(Writer{}, select.value);
}

Json to_json(const AcceptedFilter& f) {
  return Json{
      {"status", array_of(f.status, [](security::ExpiryStatus s) { return security::to_json(s); })},
      {"attribution", array_of(f.attribution, [](security::Attribution a) { return security::to_json(a); })},
      {"as_of", optional_json(f.as_of)},
      {"expiring_within_days", optional_number(f.expiring_within_days)},
  };
}

Json to_json(const SecurityFilter& f) {
  // `accepted` is null when there is no such record, while a present record with nothing set is
  // still written out in full, so the two remain distinct.
  return Json{
      {"declares_exposure", optional_json(f.declares_exposure)},
      {"exposure_open", optional_json(f.exposure_open)},
      {"declares_control", optional_json(f.declares_control)},
      {"control", optional_json(f.control)},
      {"threat", optional_json(f.threat)},
      {"asset", optional_json(f.asset)},
      {"severity", array_of(f.severity, [](Severity s) { return to_json(s); })},
      {"cwe", optional_json(f.cwe)},
      {"handles", f.handles},
      {"confirmed", optional_json(f.confirmed)},
      {"flagged_for_audit", optional_json(f.flagged_for_audit)},
      {"at_trust_boundary", optional_json(f.at_trust_boundary)},
      {"accepted", f.accepted ? to_json(*f.accepted) : Json(nullptr)},
      {"untested", optional_json(f.untested)},
      {"anchor", to_json(f.anchor)},
  };
}

Json to_json(const Traversal& t) {
  return Json{
      {"edges", array_of(t.edges, [](EdgeKind e) { return to_json(e); })},
      {"direction", to_json(t.direction)},
      {"max_hops", optional_number(t.max_hops)},
      {"include_seed", t.include_seed},
      {"node_budget", optional_number(t.node_budget)},
  };
}

// Numbers the query left out are written as null and not as the planning defaults, so the output
// shows what was asked and not what will run.
Json to_json(const GraphQuery& q) {
  return Json{
      {"select", to_json(q.select)},
      {"filter", to_json(q.filter)},
      {"security", to_json(q.security)},
      {"traverse", q.traverse ? to_json(*q.traverse) : Json(nullptr)},
      {"min_confidence", q.min_confidence ? Json(json::widen(*q.min_confidence)) : Json(nullptr)},
      {"order", to_json(q.order)},
      {"limit", optional_number(q.limit)},
      {"include", to_json(q.include)},
  };
}

}  // namespace ostrel::graph_query
