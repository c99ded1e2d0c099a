// The composed query document: the strict reader's exact refusals and the
// path to the refused value, accepted documents, round trips through the
// writer, and the published schema.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "graph_query/query.h"
#include "util/json_schema.h"

namespace ostrel::graph_query {
namespace {

// Parsing runs with exceptions off, so malformed text comes back as a discarded value and not as a
// throw. The check here reports a typo in a test document as bad JSON, with the text, before the
// reader's verdict on it can confuse matters.
Json parse(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value;
}

// Reads a document that must be accepted. The check is EXPECT because gtest's ASSERT macros need a
// function returning void. On a refusal the reader's own text is printed and a default query is
// returned, so the caller's comparison still has a value to work on.
GraphQuery read_ok(const std::string& text) {
  auto read = read_graph_query(parse(text));
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().display());
  return read ? *read : GraphQuery{};
}

// One row of the refusal table. The pointers own nothing, so whatever they point to must outlive
// the table.
struct RefusalCase {
  const char* document;
  // Compared in full, not by substring, so any change to the reader's wording, quoting or order of
  // listed names fails a row.
  const char* message;
  // Keys are joined with dots and array positions written as `[n]`, as in `select.filter.kind[0]`.
  // It is empty when the document itself is refused. An unknown key is reported at the record that
  // holds it, so a stray key inside `include` gives `include`.
  const char* path;
};

// The order is that of the reader's message, not alphabetical. It is also the order in which an
// array document supplies its values, so `[["all"],[],...]` starts with `select`.
constexpr const char* kQueryKeys =
    "`select`, `filter`, `security`, `traverse`, `min_confidence`, `order`, `limit`, `include`";

// Checks one refusal per row. Only the first fault is reported, and object keys are visited in
// sorted order, not text order: with `zz` and a bad `filter` the filter is refused, since `filter`
// sorts before `zz`, while with `aa` the unknown key is met first. Rows holding two faults pin
// that order.
TEST(QueryDocument, RefusalTexts) {
  // These two strings must be named locals declared ahead of the table: the rows keep only their
  // `c_str()` pointers, which a temporary would leave dangling.
  const std::string unknown_query = std::string("unknown field `selct`, expected one of ") + kQueryKeys;
  const std::string unknown_aa = std::string("unknown field `aa`, expected one of ") + kQueryKeys;
  // Numeric rows sit on type edges. 4294967296 is one past the largest u32 and is still an
  // integer, so it is an invalid value. 18446744073709551616 is one past the largest 64-bit value,
  // so the parser turns it into a double and the refusal speaks of a floating point type. `1e3` is
  // a double as well, despite its whole value. Over-long arrays are worded differently at the top
  // level and inside `select`, so both wordings have rows.
  const RefusalCase cases[] = {
      // the document and its top-level values
      {"null", "invalid type: null, expected struct GraphQuery", ""},
      {R"("x")", R"(invalid type: string "x", expected struct GraphQuery)", ""},
      {R"({"selct":{}})", unknown_query.c_str(), ""},
      {R"({"select":null})", "invalid type: null, expected internally tagged enum Select", "select"},
      {R"({"filter":null})", "invalid type: null, expected struct NodeFilter", "filter"},
      {R"({"security":null})", "invalid type: null, expected struct SecurityFilter", "security"},
      {R"({"order":null})", "invalid type: null, expected string or map", "order"},
      {R"({"include":null})", "invalid type: null, expected struct Include", "include"},
      {R"({"zz":1,"filter":5})", "invalid type: integer `5`, expected struct NodeFilter", "filter"},
      {R"({"aa":1,"filter":5})", unknown_aa.c_str(), ""},
      {R"({"order":"Hops"})", "unknown variant `Hops`, expected one of `security_first`, `path`, `name`, `hops`, `address`",
       "order"},
      {R"({"order":{"hops":1}})", "invalid type: integer `1`, expected unit", "order"},
      {R"({"order":{}})", "invalid value: map, expected map with a single key", "order"},
      {R"({"min_confidence":"0.5"})", R"(invalid type: string "0.5", expected f32)", "min_confidence"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected usize", "limit"},
      {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected usize", "limit"},
      {R"({"limit":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected usize",
       "limit"},
      {R"([["all"],[],[],null,null,"path",null,[],0])", "invalid length 9, expected fewer elements in array", ""},
      {R"({"include":{"x":true}})", "unknown field `x`, expected `security` or `signature`", "include"},
      {R"({"include":{"security":null}})", "invalid type: null, expected a boolean", "include.security"},
      {R"({"include":[true,false,true]})", "invalid length 3, expected fewer elements in array", "include"},
      // the selection
      {R"({"select":{"from":"symbol","symbol":"main","extra":1}})", "unknown field `extra`, expected `symbol`",
       "select"},
      {R"({"select":{"from":"all","extra":1}})", "unknown field `extra`, there are no fields", "select"},
      {R"({"select":{"symbol":"main"}})", "missing field `from`", "select"},
      {R"({"select":{"from":null}})", "invalid type: null, expected variant identifier", "select.from"},
      {R"({"select":{"from":"symbol","symbol":null}})", "invalid type: null, expected a string", "select.symbol"},
      {R"({"select":{"from":"All"}})",
       "unknown variant `All`, expected one of `all`, `symbol`, `nodes`, `search`, `matching`", "select.from"},
      {R"({"select":{"from":"nodes","addresses":"a"}})", R"(invalid type: string "a", expected a sequence)",
       "select.addresses"},
      {R"({"select":{"from":"nodes","addresses":["a",5]}})", "invalid type: integer `5`, expected a string",
       "select.addresses[1]"},
      {R"({"select":{"from":"search"}})", "missing field `text`", "select"},
      {R"({"select":["symbol"]})", "invalid length 0, expected struct variant Select::Symbol with 1 element",
       "select"},
      {R"({"select":["matching"]})", "invalid length 0, expected struct variant Select::Matching with 1 element",
       "select"},
      {R"({"select":["all",1]})", "invalid length 1, expected 0 elements in sequence", "select"},
      {R"({"select":["search","ab","cd"]})", "invalid length 2, expected 1 element in sequence", "select"},
      {R"({"select":[]})", "missing field `from`", "select"},
      {R"({"select":"all"})", R"(invalid type: string "all", expected internally tagged enum Select)", "select"},
      {R"({"select":{"from":"matching","filter":{"kind":[{"method":1}]}}})",
       "invalid type: integer `1`, expected unit", "select.filter.kind[0]"},
      {R"({"select":{"from":"matching","filter":[[],[],null,null,[],null,null,null,[],1]}})",
       "invalid length 10, expected 9 elements in sequence", "select.filter"},
      // the node filter
      {R"({"filter":[[],[],null,null,[],null,null,null,[],1]})",
       "invalid length 10, expected fewer elements in array", "filter"},
      {R"({"filter":{"kind":[{"method":{}}]}})", "invalid type: map, expected unit", "filter.kind[0]"},
      {R"({"filter":{"kind":"function"}})", R"(invalid type: string "function", expected a sequence)", "filter.kind"},
      {R"({"filter":{"kind":null}})", "invalid type: null, expected a sequence", "filter.kind"},
      {R"({"filter":{"name_equals":5}})", "invalid type: integer `5`, expected a string", "filter.name_equals"},
      {R"({"filter":{"exclude_path_contains":["a",null]}})", "invalid type: null, expected a string",
       "filter.exclude_path_contains[1]"},
      {R"({"filter":{"Kind":[]}})",
       "unknown field `Kind`, expected one of `kind`, `language`, `path_prefix`, `path_contains`, "
       "`exclude_path_contains`, `name_equals`, `name_contains`, `name_starts_with`, `visibility`",
       "filter"},
      {R"({"filter":{"zone":1,"kind":7}})", "invalid type: integer `7`, expected a sequence", "filter.kind"},
      {R"({"filter":{"kind":["Function"]}})",
       "unknown variant `Function`, expected one of `function`, `method`, `struct`, `trait`, `enum`, "
       "`enum_variant`, `const`, `static`, `type_alias`, `macro`, `impl`, `field`, `class`, `interface`, "
       "`variable`, `module`, `file`, `external_crate`, `system_component`, `wardline_asset`, `wardline_threat`, "
       "`wardline_control`",
       "filter.kind[0]"},
      {R"({"filter":{"language":["Rust"]}})",
       "unknown variant `Rust`, expected one of `rust`, `typescript`, `javascript`, `python`, `go`, `java`, "
       "`csharp`, `kotlin`, `ruby`, `php`, `cpp`, `c`, `unknown`",
       "filter.language[0]"},
      {R"({"filter":{"visibility":["publiccrate"]}})",
       "unknown variant `publiccrate`, expected one of `public`, `private`, `public_crate`, `public_super`",
       "filter.visibility[0]"},
      {R"({"filter":{"kind":[{}]}})", "invalid value: map, expected map with a single key", "filter.kind[0]"},
      {R"({"filter":{"kind":[{"method":null,"struct":null}]}})",
       "invalid value: map, expected map with a single key", "filter.kind[0]"},
      {R"({"filter":{"kind":[null]}})", "invalid type: null, expected string or map", "filter.kind[0]"},
      {R"({"filter":{"kind":[3]}})", "invalid type: integer `3`, expected string or map", "filter.kind[0]"},
      {R"({"filter":{"kind":[["method"]]}})", "invalid type: sequence, expected string or map", "filter.kind[0]"},
      {R"({"filter":"x"})", R"(invalid type: string "x", expected struct NodeFilter)", "filter"},
      // the traversal
      {R"({"traverse":"x"})", R"(invalid type: string "x", expected struct Traversal)", "traverse"},
      {R"({"traverse":{"edges":"calls"}})", R"(invalid type: string "calls", expected a sequence)", "traverse.edges"},
      {R"({"traverse":{"edges":null}})", "invalid type: null, expected a sequence", "traverse.edges"},
      {R"({"traverse":{"edges":[{"calls":{}}]}})", "invalid type: map, expected unit", "traverse.edges[0]"},
      {R"({"traverse":{"edges":["reexports"]}})",
       "unknown variant `reexports`, expected one of `calls`, `imports`, `uses`, `implements`, `extends`, "
       "`contains`, `re_exports`, `derives`, `has_type`, `returns`, `takes_param`, `data_flow`, `trust_boundary`, "
       "`mitigates`, `exposes`, `confirmed`, `wardline_binds`",
       "traverse.edges[0]"},
      {R"({"traverse":{"direction":"IN"}})", "unknown variant `IN`, expected one of `out`, `in`, `both`",
       "traverse.direction"},
      {R"({"traverse":{"direction":null}})", "invalid type: null, expected string or map", "traverse.direction"},
      {R"({"traverse":{"max_hops":-1}})", "invalid value: integer `-1`, expected u32", "traverse.max_hops"},
      {R"({"traverse":{"max_hops":4294967296}})", "invalid value: integer `4294967296`, expected u32",
       "traverse.max_hops"},
      {R"({"traverse":{"max_hops":2.5}})", "invalid type: floating point `2.5`, expected u32", "traverse.max_hops"},
      {R"({"traverse":{"max_hops":"3"}})", R"(invalid type: string "3", expected u32)", "traverse.max_hops"},
      {R"({"traverse":{"node_budget":-5}})", "invalid value: integer `-5`, expected usize", "traverse.node_budget"},
      {R"({"traverse":{"node_budget":1e3}})", "invalid type: floating point `1000.0`, expected usize",
       "traverse.node_budget"},
      {R"({"traverse":{"include_seed":null}})", "invalid type: null, expected a boolean", "traverse.include_seed"},
      {R"({"traverse":{"include_seed":1}})", "invalid type: integer `1`, expected a boolean",
       "traverse.include_seed"},
      {R"({"traverse":{"hops":1}})",
       "unknown field `hops`, expected one of `edges`, `direction`, `max_hops`, `include_seed`, `node_budget`",
       "traverse"},
      {R"({"traverse":{"Edges":[]}})",
       "unknown field `Edges`, expected one of `edges`, `direction`, `max_hops`, `include_seed`, `node_budget`",
       "traverse"},
      {R"({"traverse":{"zzz":1,"edges":5}})", "invalid type: integer `5`, expected a sequence", "traverse.edges"},
      {R"({"traverse":[[],"out",null,true,null,1]})", "invalid length 6, expected fewer elements in array",
       "traverse"},
      {R"({"traverse":[["calls"],"up"]})", "unknown variant `up`, expected one of `out`, `in`, `both`",
       "traverse.direction"},
      // the security filter
      {R"({"security":{"severity":"high"}})", R"(invalid type: string "high", expected a sequence)",
       "security.severity"},
      {R"({"security":{"severity":["p1"]}})",
       "unknown variant `p1`, expected one of `critical`, `high`, `medium`, `low`, `info`", "security.severity[0]"},
      {R"({"security":{"handles":[null]}})", "invalid type: null, expected a string", "security.handles[0]"},
      {R"({"security":{"handles":null}})", "invalid type: null, expected a sequence", "security.handles"},
      {R"({"security":{"declares_exposure":"true"}})", R"(invalid type: string "true", expected a boolean)",
       "security.declares_exposure"},
      {R"({"security":{"anchor":null}})", "invalid type: null, expected string or map", "security.anchor"},
      {R"({"security":{"anchor":"NODE"}})", "unknown variant `NODE`, expected `node` or `node_or_file`",
       "security.anchor"},
      {R"({"security":{"Severity":[]}})",
       "unknown field `Severity`, expected one of `declares_exposure`, `exposure_open`, `declares_control`, "
       "`control`, `threat`, `asset`, `severity`, `cwe`, `handles`, `confirmed`, `flagged_for_audit`, "
       "`at_trust_boundary`, `accepted`, `untested`, `anchor`",
       "security"},
      {R"({"security":{"zone":1,"control":5}})", "invalid type: integer `5`, expected a string", "security.control"},
      {R"({"security":[null,null,null,null,null,null,[],null,[],null,null,null,null,null,"node",1]})",
       "invalid length 16, expected fewer elements in array", "security"},
      {R"({"security":{"accepted":5}})", "invalid type: integer `5`, expected struct AcceptedFilter",
       "security.accepted"},
      {R"({"security":{"accepted":{"x":1}}})",
       "unknown field `x`, expected one of `status`, `attribution`, `as_of`, `expiring_within_days`",
       "security.accepted"},
      {R"({"security":{"accepted":{"expiring_within_days":-1}}})", "invalid value: integer `-1`, expected u32",
       "security.accepted.expiring_within_days"},
      {R"({"security":{"accepted":{"expiring_within_days":4294967296}}})",
       "invalid value: integer `4294967296`, expected u32", "security.accepted.expiring_within_days"},
      {R"({"security":{"accepted":{"expiring_within_days":7.5}}})",
       "invalid type: floating point `7.5`, expected u32", "security.accepted.expiring_within_days"},
      {R"({"security":{"accepted":{"status":["actionable"]}}})",
       "unknown variant `actionable`, expected one of `expired`, `expiring`, `malformed`, `unrecorded`, "
       "`perpetual`, `current`",
       "security.accepted.status[0]"},
      {R"({"security":{"accepted":{"attribution":"signed"}}})",
       R"(invalid type: string "signed", expected a sequence)", "security.accepted.attribution"},
      {R"({"security":{"accepted":{"attribution":[{"nobody":null}]}}})",
       "unknown variant `nobody`, expected one of `signed`, `unattributed`, `unrecorded`",
       "security.accepted.attribution[0]"},
      {R"({"security":{"accepted":[[],[],null,null,1]}})", "invalid length 5, expected fewer elements in array",
       "security.accepted"},
  };
  // All rows share one loop, so each check streams the document to tell which row failed.
  for (const auto& c : cases) {
    auto read = read_graph_query(parse(c.document));
    // This must be fatal: the next two lines call `error()`, which has meaning only for a refused
    // read. An accepted document therefore ends the table here, while a wrong text or path lets
    // the later rows run.
    ASSERT_FALSE(read) << c.document;
    EXPECT_EQ(read.error().message, c.message) << c.document;
    EXPECT_EQ(read.error().path, c.path) << c.document;
  }
}

// Values no parsed request text holds, but a value built in the process
// may: each is refused with a reader's text and its path, never a crash.
TEST(QueryDocument, BadInputIsRefusedWithItsPath) {
  // The innermost array is empty and the loop wraps it 200 times, giving 201 levels. Moving the
  // value in on each turn avoids copying the whole nest again.
  Json deep = Json::array();
  for (int i = 0; i < 200; ++i) deep = Json::array({std::move(deep)});
  // `zz` is an unknown key, yet the expected refusal is the depth one. The limit is hit while
  // walking the key's value, before the key itself is reported. The valid `select` sorts first and
  // is read without complaint.
  auto nested = read_graph_query(Json{{"select", {{"from", "all"}}}, {"zz", deep}});
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "recursion limit exceeded");
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The exact depth
  // at which the reader gives up is left open; only the way into the nest is pinned.
  EXPECT_EQ(nested.error().path.rfind("zz[0][0]", 0), 0u) << nested.error().path;

  // The byte 0xff never occurs in UTF-8, and the JSON parser rejects such text, so these documents
  // are built as values and do not go through `parse`.
  const std::string bad = "a\xff";
  // In nested braces the JSON library makes an object when every element is a pair starting with a
  // string. The outer and inner braces here each become a one-key object.
  auto text = read_graph_query(Json{{"filter", {{"name_equals", bad}}}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "invalid value: byte array, expected a string (at `filter.name_equals`)");
  // Now the key is ill-formed, not the value. The path stops at `filter`, the record holding it,
  // and the value 1 plays no part in the refusal.
  auto key = read_graph_query(Json{{"filter", {{bad, 1}}}});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().display(), "invalid value: byte array, expected field identifier (at `filter`)");
  // The same bytes where an enum word is expected. The text asks for a variant identifier, which
  // sets it apart from the plain string field and the object key above.
  auto word = read_graph_query(Json{{"order", bad}});
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().display(), "invalid value: byte array, expected variant identifier (at `order`)");
  // The tag of a selection has its own path step, so the refusal points at `select.from` and not
  // at `select`. Only the path is pinned here.
  auto tag = read_graph_query(Json{{"select", {{"from", bad}}}});
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().path, "select.from");
  // A found string is quoted without passing ill-formed bytes on.
  auto hops = read_graph_query(Json{{"traverse", {{"max_hops", bad}}}});
  ASSERT_FALSE(hops);
  EXPECT_EQ(hops.error().message, "invalid type: string \"a\\u{fffd}\", expected u32");
  // JSON has no spelling for infinity, so only a value built in the process can carry it. It takes
  // the same refusal as any other floating point limit, printed as `inf`.
  auto infinite = read_graph_query(Json{{"limit", std::numeric_limits<double>::infinity()}});
  ASSERT_FALSE(infinite);
  EXPECT_EQ(infinite.error().message, "invalid type: floating point `inf`, expected usize");
}

// The counterpart of the refusal table: shorthand forms, defaults for what is left out, and the
// largest values still accepted.
TEST(QueryDocument, AcceptedDocuments) {
  // The yardstick for omitted fields. An empty object and an empty array both read as this value,
  // because an array fills fields from the front and leaves the rest at their defaults.
  const GraphQuery empty;
  EXPECT_EQ(read_ok("{}"), empty);
  EXPECT_EQ(read_ok("[]"), empty);
  // Null means absent for these three fields only because they are optional. For `select`,
  // `filter`, `security`, `order` and `include` the refusal table expects null to be rejected.
  EXPECT_EQ(read_ok(R"({"limit":null,"traverse":null,"min_confidence":null})"), empty);
  EXPECT_EQ(read_ok(R"({"order":"hops"})").order, Order::Hops);
  // A variant without data may be a bare word or a map with that word as its single key and null
  // as its value. `{"hops":1}` is refused.
  EXPECT_EQ(read_ok(R"({"order":{"hops":null}})").order, Order::Hops);
  // `security` stays at its default of true when only `signature` is given. The extra parentheses
  // are needed because the macro would otherwise split its arguments at the comma inside the
  // braces.
  EXPECT_EQ(read_ok(R"({"include":{"signature":true}})").include, (Include{true, true}));
  EXPECT_EQ(read_ok(R"({"include":{}})").include, Include{});
  // In array form the first element is `security`. `signature` is not supplied and keeps its
  // default of false.
  EXPECT_EQ(read_ok(R"({"include":[false]})").include, (Include{false, false}));
  // An integer is accepted where a float is expected. The reverse does not hold: 1.5 for `limit`
  // is refused.
  EXPECT_EQ(read_ok(R"({"min_confidence":1})").min_confidence, 1.0f);
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so narrowing yields infinity
  // and the reader lets it through.
  EXPECT_TRUE(std::isinf(*read_ok(R"({"min_confidence":1e39})").min_confidence));  // planning refuses it
  // Zero is a real limit and must stay distinct from an absent one: an empty optional would not
  // compare equal to it.
  EXPECT_EQ(read_ok(R"({"limit":0})").limit, 0u);
  // The largest 64-bit value, and the last one accepted. One more and the parser hands over a
  // double, which the refusal table covers.
  EXPECT_EQ(read_ok(R"({"limit":18446744073709551615})").limit, UINT64_MAX);

  // An empty object or array turns the traversal on with default settings. Leaving the key out, or
  // giving null, means no traversal at all, so the two must not be merged.
  EXPECT_EQ(read_ok(R"({"traverse":{}})").traverse, Traversal{});
  EXPECT_EQ(read_ok(R"({"traverse":[]})").traverse, Traversal{});
  // Three of five elements are given: edges, direction and hops. The seed flag keeps its default
  // of true and the node budget stays unset. The traversal is copied out because the query it
  // comes from is a temporary.
  const Traversal walk = *read_ok(R"({"traverse":[["imports"],"in",2]})").traverse;
  EXPECT_EQ(walk, (Traversal{{EdgeKind::Imports}, TraversalDirection::In, 2u, true, std::nullopt}));
  // 4294967295 is the largest hop count accepted, one below the refused row. A node budget of 0 is
  // kept as a set value, not folded into unset.
  EXPECT_EQ(read_ok(R"({"traverse":{"direction":{"in":null},"max_hops":4294967295,"node_budget":0}})").traverse,
            (Traversal{{}, TraversalDirection::In, UINT32_MAX, true, 0u}));

  // In array form a selection starts with its tag and then gives the variant's fields in order.
  EXPECT_EQ(read_ok(R"({"select":["symbol","main"]})").select, Select{Select::Symbol{"main"}});
  EXPECT_EQ(read_ok(R"({"select":{"from":"all"}})").select, Select{});
  NodeFilter methods;
  methods.kind = {NodeKind::Method};
  // Inside a tagged selection an empty map is accepted as the value of a kind without data. The
  // same `{"method":{}}` under the top-level `filter` is refused with "expected unit", and only
  // null works there. The two routes to a node filter are thus not interchangeable.
  EXPECT_EQ(read_ok(R"({"select":{"from":"matching","filter":{"kind":[{"method":{}}]}}})").select,
            Select{Select::Matching{methods}});
  EXPECT_EQ(read_ok(R"({"filter":{"kind":[{"method":null}]}})").filter, methods);

  NodeFilter positional;
  positional.kind = {NodeKind::Function};
  positional.path_prefix = "src/";
  // The third array position is `path_prefix`. The language list before it has to be given, even
  // though empty, to reach that position.
  EXPECT_EQ(read_ok(R"({"filter":[["function"],[],"src/"]})").filter, positional);
  // Text is kept as given: the blanks around `Mixed` are not trimmed, and an empty prefix stays
  // set and differs from an absent one. Null for `path_contains` reads as absent.
  NodeFilter untouched;
  untouched.path_prefix = "";
  untouched.name_contains = " Mixed ";
  EXPECT_EQ(read_ok(R"({"filter":{"path_prefix":"","name_contains":" Mixed ","path_contains":null}})").filter,
            untouched);

  SecurityFilter open;
  open.exposure_open = true;
  // Null skips the first position, `declares_exposure`, and leaves it unset, so true lands on
  // `exposure_open`.
  EXPECT_EQ(read_ok(R"({"security":[null,true]})").security, open);
  // An empty object switches the accepted filter on with default contents, whereas the null on the
  // next line leaves it off.
  EXPECT_EQ(read_ok(R"({"security":{"accepted":{}}})").security.accepted, AcceptedFilter{});
  EXPECT_FALSE(read_ok(R"({"security":{"accepted":null,"untested":null}})").security.accepted);
  EXPECT_EQ(read_ok(R"({"security":{"anchor":{"node_or_file":null}}})").security.anchor, AnchorScope::NodeOrFile);
}

// A query with something in every field, in each selection variant.
std::vector<GraphQuery> full_queries() {
  GraphQuery q;
  // `EnumVariant` appears twice, so the round trip also runs on a list with a repeat. The address
  // list `a`, `b`, `a` further down does the same for strings.
  q.filter.kind = {NodeKind::EnumVariant, NodeKind::WardlineControl, NodeKind::EnumVariant};
  q.filter.language = {Language::CSharp, Language::Unknown};
  q.filter.path_prefix = "src/";
  // Percent and underscore are wildcards in SQL LIKE, but in the query document they are ordinary
  // text and must come back unescaped.
  q.filter.path_contains = "100%_";
  // The empty string is an element in its own right and must survive the trip as one.
  q.filter.exclude_path_contains = {"/tests/", ""};
  q.filter.name_equals = "main";
  q.filter.name_contains = "Ünïcode";
  q.filter.name_starts_with = "get";
  q.filter.visibility = {VisibilityLevel::PublicCrate, VisibilityLevel::PublicSuper};
  // Values are given by position, so their order must follow the declaration: three exposure and
  // control flags, then control, threat, asset, severities, and so on. Several neighbours share a
  // type, and a swap among them would still compile. The `as_of` text names a day no calendar has,
  // yet it must read back, since the reader keeps it as text without checking the day.
  q.security = {true, false, true, "#prepared-stmts", "T1", "db", {Severity::Info, Severity::Critical}, "CWE-89",
                {"pii"}, false, true, false,
                AcceptedFilter{{security::ExpiryStatus::Expired, security::ExpiryStatus::Current},
                               {security::Attribution::Unattributed},
                               "2026-02-30",
                               UINT32_MAX},
                true, AnchorScope::NodeOrFile};
  // Zero hops, a false seed flag and the largest budget all differ from the defaults, so a field
  // dropped on the way would show up as a mismatch.
  q.traverse = Traversal{{EdgeKind::ReExports, EdgeKind::WardlineBinds}, TraversalDirection::Both, 0u, false,
                         UINT64_MAX};
  // 0.3 has no exact binary form. The float returns unchanged because it is written as the double
  // it widens to and narrows back to the same bits.
  q.min_confidence = 0.3f;
  q.order = Order::Address;
  q.limit = 0;
  // Both flags are the opposite of their defaults, which are true and false.
  q.include = {false, true};
  std::vector<GraphQuery> out;
  // The loop variable is a copy, not a reference, because the elements of a braced list are const
  // and could not be moved from in the body.
  for (Select select : {Select{}, Select{Select::Symbol{"a::b"}}, Select{Select::Nodes{{"a", "b", "a"}}},
                        Select{Select::Search{"xy"}}, Select{Select::Matching{q.filter}}}) {
    q.select = std::move(select);
    // Stores a copy, so the next turn can change the selection while the other fields stay filled.
    // Five variants plus the default query after the loop give six queries.
    out.push_back(q);
  }
  out.push_back(GraphQuery{});
  return out;
}

TEST(QueryDocument, WrittenQueriesReadBack) {
  for (const GraphQuery& q : full_queries()) {
    // The trip goes through real text, not just a JSON value, so number formatting and string
    // escapes are exercised too.
    const std::string text = json::write(to_json(q));
    auto back = read_graph_query(parse(text));
    ASSERT_TRUE(back) << text << ": " << back.error().display();
    EXPECT_EQ(*back, q) << text;
    // Writing the query that was read must give the same text again, which shows that a second
    // trip changes nothing.
    EXPECT_EQ(json::write(to_json(*back)), text);
  }
  // Every vocabulary value, written and read back.
  for (size_t i = 0; i < json_names(NodeKind{}).size(); ++i) {
    // The cast relies on the enumerators running from 0 without gaps, with one name for each. An
    // explicit value in the enum would break these loops.
    const auto kind = static_cast<NodeKind>(i);
    EXPECT_EQ(*read_node_kind(to_json(kind), false), kind);
  }
  for (size_t i = 0; i < json_names(EdgeKind{}).size(); ++i) {
    const auto kind = static_cast<EdgeKind>(i);
    EXPECT_EQ(*read_edge_kind(to_json(kind), false), kind);
  }
  for (size_t i = 0; i < json_names(VisibilityLevel{}).size(); ++i) {
    const auto level = static_cast<VisibilityLevel>(i);
    EXPECT_EQ(*read_visibility_level(to_json(level), false), level);
  }
  // 22 node kinds, 17 edge kinds and 4 visibility levels. The loops above take their bounds from
  // the name tables, so a shortened table would pass them unnoticed; this fixed sum catches that.
  // Adding a value means updating it.
  EXPECT_EQ(json_names(NodeKind{}).size() + json_names(EdgeKind{}).size() + json_names(VisibilityLevel{}).size(),
            43u);
}

// The writer leaves nothing out: an unset optional becomes null and an empty list becomes `[]`.
// The reader accepts both, so a fully written default query reads back as the default.
TEST(QueryDocument, WritingSpellsOutEveryKey) {
  const Json written = to_json(GraphQuery{});
  ASSERT_EQ(written.size(), 8u);
  // Keys come out sorted, not in declaration order, and without blanks. A new field must be
  // inserted at its alphabetical place in this text.
  EXPECT_EQ(json::write(written),
            R"({"filter":{"exclude_path_contains":[],"kind":[],"language":[],"name_contains":null,"name_equals":null,)"
            R"("name_starts_with":null,"path_contains":null,"path_prefix":null,"visibility":[]},)"
            R"("include":{"security":true,"signature":false},"limit":null,"min_confidence":null,)"
            R"("order":"security_first","security":{"accepted":null,"anchor":"node","asset":null,)"
            R"("at_trust_boundary":null,"confirmed":null,"control":null,"cwe":null,"declares_control":null,)"
            R"("declares_exposure":null,"exposure_open":null,"flagged_for_audit":null,"handles":[],"severity":[],)"
            R"("threat":null,"untested":null},"select":{"from":"all"},"traverse":null})");
  EXPECT_EQ(json::write(to_json(Traversal{})),
            R"({"direction":"out","edges":[],"include_seed":true,"max_hops":null,"node_budget":null})");
  EXPECT_EQ(json::write(to_json(AcceptedFilter{})),
            R"({"as_of":null,"attribution":[],"expiring_within_days":null,"status":[]})");
  // Sorting also applies to tagged selections, so `addresses` comes before the tag `from`. The
  // reader therefore cannot depend on meeting the tag first.
  EXPECT_EQ(json::write(to_json(Select{Select::Nodes{{"a", "b"}}})), R"({"addresses":["a","b"],"from":"nodes"})");
  EXPECT_EQ(json::write(to_json(Select{Select::Search{"x"}})), R"({"from":"search","text":"x"})");
  GraphQuery floor;
  floor.min_confidence = 0.3f;
  // The float is widened to a double before printing, so the digits show the nearest float to 0.3
  // and not 0.3 itself. 0.5 is exact in binary and prints short below.
  EXPECT_EQ(json::write(to_json(floor)["min_confidence"]), "0.30000001192092896");
  floor.min_confidence = 0.5f;
  EXPECT_EQ(json::write(to_json(floor)["min_confidence"]), "0.5");
}

// Stored spellings are not the JSON names. `enum_variant` is stored as `enumvariant` and
// `takes_param` as `takesparam`, while the wardline words keep their underscore. No single rule
// such as "drop underscores" covers both groups, so neither spelling can stand in for the other.
TEST(QueryDocument, KindsHaveStoredSpellings) {
  EXPECT_EQ(stored_spelling(NodeKind::EnumVariant), "enumvariant");
  EXPECT_EQ(stored_spelling(NodeKind::WardlineAsset), "wardline_asset");
  EXPECT_EQ(stored_spelling(EdgeKind::TakesParam), "takesparam");
  EXPECT_EQ(stored_spelling(EdgeKind::TrustBoundary), "trustboundary");
  EXPECT_EQ(stored_spelling(EdgeKind::WardlineBinds), "wardline_binds");
  EXPECT_EQ(stored_spelling(VisibilityLevel::PublicSuper), "publicsuper");
  EXPECT_EQ(json_name(NodeKind::EnumVariant), "enum_variant");
}

TEST(QueryDocument, SeverityMatchesStoredTexts) {
  // The rows pin the matching rule. Outer blanks are dropped, including a no-break space, and
  // words match in either case. Surrounding brackets are dropped even when unbalanced, as in
  // `[[medium]`, but blanks inside them are not, so `[ low ]` fails. The whole word must match:
  // `informational` is not info. `p0`, `P1` and `P3` stand for critical, high and low, whereas
  // `P4` does not count as info.
  const struct {
    Severity severity;
    const char* stored;
    bool matches;
  } cases[] = {
      {Severity::Info, "P4", false},          {Severity::Info, "info ", true},
      {Severity::Info, "INFO", true},         {Severity::Info, "[info]", true},
      {Severity::High, "High", true},         {Severity::Critical, "\u00a0critical\t", true},
      {Severity::High, "[P1]", true},         {Severity::Medium, "[[medium]", true},
      {Severity::Low, "[ low ]", false},      {Severity::Info, "informational", false},
      {Severity::Critical, "", false},        {Severity::Info, "p4", false},
      {Severity::Critical, "p0", true},       {Severity::Low, "P3", true},
  };
  // The row's stored text is streamed so a failure names its input; several rows share a severity,
  // which alone would not identify them.
  for (const auto& c : cases) EXPECT_EQ(matches(c.severity, c.stored), c.matches) << c.stored;
}

// The published definitions, after the tool schema's nullable rewrite.
Json published_definitions() {
  json_schema::Definitions defs;
  // The call fills `defs` with the record and everything it refers to, and returns only a
  // reference to it. The definitions must therefore be read from `defs`, not from the result.
  const Json ref = graph_query_schema(defs);
  EXPECT_EQ(ref, Json({{"$ref", "#/$defs/GraphQuery"}}));
  // The definitions are gathered under `$defs` of one root, the place the `#/$defs/...` references
  // point to.
  Json root = {{"$defs", Json::object()}};
  for (const auto& [name, schema] : defs.entries()) root["$defs"][name] = schema;
  // Works in place on the whole root, so it has to run after all definitions are copied in. The
  // `nullable` marks checked in the tests below depend on it.
  json_schema::nullable_rewrite(root);
  return root["$defs"];
}

TEST(QuerySchema, SeventeenDefinitions) {
  const Json defs = published_definitions();
  std::vector<std::string> names;
  // A JSON object is walked in sorted key order, which is why the expected names are alphabetical
  // and can be compared as a list.
  for (const auto& [name, schema] : defs.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"AcceptedFilter", "AnchorScope", "Attribution", "EdgeKind",
                                             "ExpiryStatus", "GraphQuery", "Include", "Language", "NodeFilter",
                                             "NodeKind", "Order", "SecurityFilter", "Select", "Severity",
                                             "Traversal", "TraversalDirection", "VisibilityLevel"}));
  // Closed records publish every key with a description and a default that
  // the writer's output for the record's default agrees with.
  const std::pair<const char*, Json> records[] = {
      {"GraphQuery", to_json(GraphQuery{})},   {"NodeFilter", to_json(NodeFilter{})},
      {"SecurityFilter", to_json(SecurityFilter{})}, {"AcceptedFilter", to_json(AcceptedFilter{})},
      {"Traversal", to_json(Traversal{})},     {"Include", to_json(Include{})},
  };
  for (const auto& [name, defaults] : records) {
    const Json& def = defs[name];
    // Matches the reader, which refuses unknown fields in these records.
    EXPECT_EQ(def["additionalProperties"], false) << name;
    // No key is mandatory, in line with the reader taking `{}` for a whole query. A `required`
    // list would make clients send what they may leave out.
    EXPECT_FALSE(def.contains("required")) << name;
    // The loop below visits only published keys, so a key the writer emits but the schema lacks
    // would slip past it. Comparing the counts first closes that gap.
    ASSERT_EQ(def["properties"].size(), defaults.size()) << name;
    for (const auto& [key, property] : def["properties"].items()) {
      EXPECT_TRUE(property["description"].is_string()) << name << "." << key;
      // Ties three things together: the record's default, the writer and the schema. For `Include`
      // the published defaults must be true for `security` and false for `signature`.
      EXPECT_EQ(property["default"], defaults[key]) << name << "." << key;
    }
  }
}

TEST(QuerySchema, PublishedForms) {
  const Json defs = published_definitions();
  // A reference into `defs`, which has to stay alive for the rest of the test.
  const Json& query = defs["GraphQuery"];
  const std::string description = query["description"];
  EXPECT_EQ(description.rfind("One composed question about the graph.\n\n", 0), 0u);
  // The line breaks inside the published description are part of the text, so rewrapping it would
  // fail here.
  EXPECT_TRUE(description.ends_with(": a misspelled\nclause that was silently ignored would answer a *different, "
                                    "wider* question\nthan the caller asked, and report it as the one they asked. "
                                    "Refusing names\nthe field."));
  // An optional record becomes a choice between its reference and null. Optional scalars such as
  // `limit` keep one type and gain `nullable` instead, as the next lines check.
  EXPECT_EQ(query["properties"]["traverse"]["anyOf"],
            Json::parse(R"([{"$ref":"#/$defs/Traversal"},{"const":null,"nullable":true}])"));
  EXPECT_EQ(query["properties"]["limit"]["type"], "integer");
  EXPECT_EQ(query["properties"]["limit"]["format"], "uint");
  EXPECT_EQ(query["properties"]["limit"]["nullable"], true);
  EXPECT_EQ(query["properties"]["min_confidence"]["format"], "float");
  // The selection is not optional, so it is a direct reference without a null branch, in step with
  // the reader refusing null for it.
  EXPECT_EQ(query["properties"]["select"]["$ref"], "#/$defs/Select");
  EXPECT_EQ(defs["Traversal"]["properties"]["max_hops"]["format"], "uint32");
  EXPECT_EQ(defs["AcceptedFilter"]["properties"]["expiring_within_days"]["minimum"], 0);
  EXPECT_EQ(defs["SecurityFilter"]["properties"]["accepted"]["anyOf"][0]["$ref"], "#/$defs/AcceptedFilter");
  EXPECT_EQ(defs["NodeFilter"]["properties"]["kind"]["items"]["$ref"], "#/$defs/NodeKind");

  EXPECT_EQ(defs["NodeKind"]["oneOf"].size(), 4u);
  // 19 kinds share one entry, and the three wardline kinds have an entry each with its own
  // description: 19 + 3 = 22, the number of node kinds the reader knows.
  EXPECT_EQ(defs["NodeKind"]["oneOf"][0]["enum"].size(), 19u);
  EXPECT_EQ(defs["NodeKind"]["oneOf"][3], Json::parse(R"({"const":"wardline_control",)"
                                                      R"("description":"A Wardline control node.","type":"string"})"));
  EXPECT_EQ(defs["EdgeKind"]["oneOf"].size(), 7u);
  // 11 edge kinds are grouped and the other six stand alone, 17 in all. Moving a kind between the
  // groups changes both this count and the one above.
  EXPECT_EQ(defs["EdgeKind"]["oneOf"][0]["enum"].size(), 11u);
  // Array order counts in this comparison, so the names must keep the order the reader lists in
  // its refusals.
  EXPECT_EQ(defs["VisibilityLevel"]["enum"], Json({"public", "private", "public_crate", "public_super"}));
  EXPECT_EQ(defs["Severity"], Json::parse(R"({"description":"Declared severity.","type":"string",)"
                                          R"("enum":["critical","high","medium","low","info"]})"));
  EXPECT_EQ(defs["Order"]["oneOf"].size(), 5u);
  // Entries keep declaration order, so `address` comes last of the five, as in the reader's list
  // of variants.
  EXPECT_EQ(defs["Order"]["oneOf"][4]["const"], "address");
  EXPECT_EQ(defs["TraversalDirection"]["description"], "Which way an edge is walked.");
  EXPECT_EQ(defs["AnchorScope"]["oneOf"][1]["const"], "node_or_file");
  EXPECT_EQ(defs["Language"]["description"], "Language supported for parsing");

  const Json& select = defs["Select"];
  EXPECT_EQ(select["description"], "The seed set.");
  ASSERT_EQ(select["oneOf"].size(), 5u);
  // Each selection variant requires its tag. This one has no data, so nothing else is listed; the
  // `nodes` entry below adds its field after the tag.
  EXPECT_EQ(select["oneOf"][0]["required"], Json({"from"}));
  EXPECT_EQ(select["oneOf"][2]["required"], Json({"from", "addresses"}));
  // The published limits are 500 addresses of at most 512 characters each. Comparing the whole
  // object also catches any stray extra keyword.
  EXPECT_EQ(select["oneOf"][2]["properties"]["addresses"],
            Json::parse(R"({"items":{"maxLength":512,"type":"string"},"maxItems":500,"type":"array"})"));
  // Points to the same definition as the top-level filter, so a change to the node filter shows in
  // both places.
  EXPECT_EQ(select["oneOf"][4]["properties"]["filter"]["$ref"], "#/$defs/NodeFilter");
  EXPECT_EQ(select["oneOf"][4]["properties"]["from"], Json::parse(R"({"const":"matching","type":"string"})"));
  // Each text states its limit after its description.
  EXPECT_TRUE(select["oneOf"][1]["description"].get<std::string>().ends_with(
      "See [`symbol_address`].\n\nLimit: 512 characters."));
  // Unlike a symbol, a search text also has a lower bound of two characters, so the limit is
  // worded as a range.
  EXPECT_TRUE(select["oneOf"][3]["description"].get<std::string>().ends_with("\n\nLimit: 2 to 512 characters."));
}

}  // namespace
}  // namespace ostrel::graph_query
