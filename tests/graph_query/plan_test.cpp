// Planning of composed query documents: defaults, normalisation, the
// refusals with their exact texts and precedence, and the adjustments in
// the order planning makes them.
#include <gtest/gtest.h>

#include <string>

#include "graph_query/plan.h"

namespace ostrel::graph_query {
namespace {

GraphQuery document(const std::string& text) {
  auto read = read_graph_query(Json::parse(text));
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().display());
  return read ? *read : GraphQuery{};
}

Plan planned(const std::string& text) {
  auto p = plan(document(text));
  EXPECT_TRUE(p) << text << ": " << (p ? "" : p.error().message());
  return p ? *p : Plan{};
}

std::string refusal(const std::string& text) {
  auto p = plan(document(text));
  if (p) return "(planned)";
  EXPECT_TRUE(p.error().is_invalid());
  return p.error().message();
}

std::string repeated(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A JSON array of `n` copies of a JSON string literal.
std::string list_of(const std::string& literal, size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + literal;
  return out + "]";
}

const std::string kCount501 =
    "select.addresses holds 501 addresses; this surface accepts at most 500 in one query. Split the list, or "
    "select with a filter instead of by enumeration.";
const std::string kSearchShort =
    "select.text must be at least 2 characters. A shorter one matches most of a graph, which is a slow way of "
    "asking for everything — use `from: all` with a filter for that.";
const std::string kControl =
    " must be a single plain line: it holds a control character, and a query that cannot be printed back to you "
    "verbatim is one you cannot check.";
const std::string kUnknownLanguage =
    ".language cannot be `unknown`: language is decided from the file extension, and `unknown` names the absence "
    "of a mapping rather than a language. Filter on the languages you mean, or leave the field out.";
const std::string kLimitZero =
    "limit must be at least 1. A query for zero rows is a query with no answer; read `matched` on any answer for "
    "the count without the rows.";

TEST(Planning, TheEmptyDocumentPlansToTheDefaultQuestion) {
  const Plan p = planned("{}");
  EXPECT_EQ(p.select, Select{});
  EXPECT_EQ(p.filter, NodeFilter{});
  EXPECT_EQ(p.security, SecurityFilter{});
  EXPECT_FALSE(p.traversal);
  EXPECT_EQ(p.min_confidence, 0.5F);
  EXPECT_EQ(p.limit, 100u);
  EXPECT_EQ(p.order, Order::SecurityFirst);
  EXPECT_EQ(p.include, Include{});
  EXPECT_TRUE(p.warnings.empty());
}

TEST(Planning, Refusals) {
  const std::string text513 = repeated("a", 513);
  const struct {
    std::string document;
    std::string message;
  } cases[] = {
      {R"({"select":{"from":"symbol","symbol":"  \t "}})", "select.symbol is empty."},
      {R"({"select":{"from":"nodes","addresses":[]}})", "select.addresses is empty."},
      // the count is judged before any address
      {R"({"select":{"from":"nodes","addresses":)" + list_of(R"(" ")", 501) + "}}", kCount501},
      {R"({"select":{"from":"search","text":" x "}})", kSearchShort},
      {R"({"select":{"from":"search","text":""}})", kSearchShort},
      {R"({"select":{"from":"matching","filter":{"language":["unknown"]}}})", "select.filter" + kUnknownLanguage},
      {R"({"filter":{"language":["rust","unknown"]}})", "filter" + kUnknownLanguage},
      {R"({"filter":{"name_equals":"  "}})", "filter.name_equals is empty."},
      {R"({"filter":{"path_prefix":")" + repeated("p", 513) + R"("}})", "path_prefix is 513 characters; the limit is 512."},
      {R"({"filter":{"path_contains":"a\u0000b"}})", "path_contains" + kControl},
      {R"({"filter":{"exclude_path_contains":["ok","a\u0085b"]}})", "exclude_path_contains" + kControl},
      {R"({"security":{"threat":")" + text513 + R"("}})", "security.threat is 513 characters; the limit is 512."},
      // the length refusal comes before the control-character refusal
      {R"({"security":{"threat":")" + text513 + R"(\n."}})", "security.threat is 515 characters; the limit is 512."},
      {R"({"security":{"cwe":"CWE-79\nCWE-80"}})", "security.cwe" + kControl},
      {R"({"security":{"handles":["pii","\u007f"]}})", "security.handles" + kControl},
      // lists of texts are bounded before any entry is read: each excluded
      // fragment is a term of the SQL condition
      {R"({"filter":{"exclude_path_contains":)" + list_of(R"("x")", 101) + "}}",
       "exclude_path_contains holds 101 entries; the limit is 100."},
      {R"({"select":{"from":"matching","filter":{"exclude_path_contains":)" + list_of(R"("\u0000")", 998) + "}}}",
       "exclude_path_contains holds 998 entries; the limit is 100."},
      {R"({"security":{"handles":)" + list_of(R"("pii")", 101) + "}}",
       "security.handles holds 101 entries; the limit is 100."},
      {R"({"security":{"accepted":{"as_of":" 2025-02-30 "}}})",
       "security.accepted.as_of must be a calendar date as YYYY-MM-DD; got '2025-02-30'."},
      {R"({"security":{"accepted":{"as_of":"31/01/2025"}}})",
       "security.accepted.as_of must be a calendar date as YYYY-MM-DD; got '31/01/2025'."},
      {R"({"security":{"accepted":{"as_of":"2025-01-31x"}}})",
       "security.accepted.as_of must be a calendar date as YYYY-MM-DD; got '2025-01-31x'."},
      {R"({"min_confidence":1e39})", "min_confidence must be a number between 0.0 and 1.0; got a non-finite value."},
      {R"({"min_confidence":1.5})",
       "min_confidence must be between 0.0 and 1.0; got 1.5. The tiers it is measured against are same-file 1.0, "
       "import-by-name 0.95, re-export 0.9, same-scope 0.85, imported-file 0.7, bare-name 0.3, and the floor every "
       "other query on this graph applies is 0.5."},
      {R"({"limit":0})", kLimitZero},
      {R"({"traverse":{"node_budget":0}})", "traverse.node_budget must be at least 1."},
      // precedence: limit before node budget, select before min_confidence
      {R"({"traverse":{"node_budget":0},"limit":0})", kLimitZero},
      {R"({"min_confidence":7,"select":{"from":"symbol","symbol":""}})", "select.symbol is empty."},
      {R"({"filter":{"name_equals":"","language":["unknown"]}})", "filter" + kUnknownLanguage},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.document), c.message) << c.document;
}

TEST(Planning, ListsAtTheirLimitArePlanned) {
  const Plan p = planned(R"({"filter":{"exclude_path_contains":)" + list_of(R"("x")", 100) +
                         R"(},"security":{"handles":)" + list_of(R"("pii")", 100) + "}}");
  EXPECT_EQ(p.filter.exclude_path_contains.size(), 100u);  // kept as given
  EXPECT_EQ(p.security.handles, std::vector<std::string>{"pii"});
}

TEST(Planning, RangeMessagesPrintNumbersWithoutExponent) {
  const std::string tail =
      ". The tiers it is measured against are same-file 1.0, import-by-name 0.95, re-export 0.9, same-scope 0.85, "
      "imported-file 0.7, bare-name 0.3, and the floor every other query on this graph applies is 0.5.";
  EXPECT_EQ(refusal(R"({"min_confidence":2})"), "min_confidence must be between 0.0 and 1.0; got 2" + tail);
  EXPECT_EQ(refusal(R"({"min_confidence":-0.1})"), "min_confidence must be between 0.0 and 1.0; got -0.1" + tail);
  EXPECT_EQ(refusal(R"({"min_confidence":1e20})"),
            "min_confidence must be between 0.0 and 1.0; got 100000000000000000000" + tail);
}

TEST(Planning, PlainDecimals) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{0.5F, "0.5"},   {0.3F, "0.3"},   {1.0F, "1"},         {0.0F, "0"},       {-0.0F, "0"},
               {2.0F, "2"},     {1.5F, "1.5"},   {-0.1F, "-0.1"},     {1e20F, "100000000000000000000"},
               {0.95F, "0.95"}, {1e-7F, "0.0000001"}, {123.25F, "123.25"}};
  for (const auto& c : cases) EXPECT_EQ(plain_decimal(c.value), c.text) << c.text;
}

TEST(Planning, TextsAreTrimmedAndCountedInCharacters) {
  EXPECT_EQ(std::get<Select::Symbol>(planned(R"({"select":{"from":"symbol","symbol":"  a::b \n"}})").select.value).symbol,
            "a::b");
  EXPECT_EQ(std::get<Select::Search>(planned(R"({"select":{"from":"search","text":" ab "}})").select.value).text, "ab");
  // 512 two-byte characters are accepted; a trailing line break is trimmed away
  const std::string wide = repeated("é", 512);
  EXPECT_EQ(planned(R"({"security":{"threat":")" + wide + R"("}})").security.threat, wide);
  EXPECT_EQ(planned(R"({"security":{"cwe":"CWE-79\n"}})").security.cwe, "CWE-79");
  // an empty security text stays present
  EXPECT_EQ(planned(R"({"security":{"control":"  "}})").security.control, "");
  // 500 addresses, one a lone tab
  std::string addresses = list_of(R"("a")", 499);
  addresses.insert(addresses.size() - 1, R"(,"\t")");
  EXPECT_EQ(refusal(R"({"select":{"from":"nodes","addresses":)" + addresses + "}}"),
            "select.addresses holds an empty address.");
  const Plan nodes = planned(R"({"select":{"from":"nodes","addresses":[" b ","a","b"]}})");
  EXPECT_EQ(std::get<Select::Nodes>(nodes.select.value).addresses, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(Planning, FiltersAreNormalised) {
  const Plan p = planned(
      R"({"filter":{"language":["rust","rust","go"],"kind":["method","function","method"],"path_prefix":"src//",)"
      R"("path_contains":" ","exclude_path_contains":["x"," ","x"],"name_contains":"\t","name_starts_with":" ab "}})");
  EXPECT_EQ(p.filter.language, (std::vector<Language>{Language::Rust, Language::Go}));
  EXPECT_EQ(p.filter.kind, (std::vector<NodeKind>{NodeKind::Method, NodeKind::Function}));
  EXPECT_EQ(p.filter.path_prefix, "src");
  EXPECT_FALSE(p.filter.path_contains);
  EXPECT_EQ(p.filter.exclude_path_contains, (std::vector<std::string>{"x", "x"}));
  EXPECT_FALSE(p.filter.name_contains);
  EXPECT_EQ(p.filter.name_starts_with, "ab");
  EXPECT_TRUE(p.warnings.empty());
  EXPECT_EQ(planned(R"({"filter":{"path_prefix":"/src"}})").filter.path_prefix, "/src");
  for (const char* dropped : {"/", "///", "", "   "}) {
    const Plan d = planned(std::string(R"({"filter":{"path_prefix":")") + dropped + R"("}})");
    EXPECT_FALSE(d.filter.path_prefix) << dropped;
    EXPECT_EQ(d.warnings, (std::vector<std::string>{
                              "filter.path_prefix was empty or `/` and has been dropped — an empty prefix matches "
                              "every path, which is what leaving it out means"}));
  }
}

TEST(Planning, SecurityFiltersAreNormalised) {
  const Plan open = planned(R"({"security":{"exposure_open":true,"severity":["high","low","high"]}})");
  EXPECT_EQ(open.security.declares_exposure, true);
  EXPECT_EQ(open.security.severity, (std::vector<Severity>{Severity::High, Severity::Low}));
  const Plan both = planned(R"({"security":{"exposure_open":true,"declares_exposure":false}})");
  EXPECT_EQ(both.security.declares_exposure, false);
  EXPECT_EQ(both.security.exposure_open, true);
  EXPECT_EQ(planned(R"({"security":{"handles":["pii"," pii ","","secrets"]}})").security.handles,
            (std::vector<std::string>{"pii", "secrets"}));
  const Plan accepted = planned(
      R"({"security":{"accepted":{"as_of":" 2024-02-29 ","status":["expired","expired"],"expiring_within_days":7}}})");
  EXPECT_EQ(accepted.security.accepted->as_of, "2024-02-29");
  EXPECT_EQ(accepted.security.accepted->status, (std::vector<security::ExpiryStatus>{security::ExpiryStatus::Expired}));
  EXPECT_EQ(accepted.security.accepted->expiring_within_days, 7u);
}

TEST(Planning, NumbersTakeDefaultsAndClampsWarnInOrder) {
  EXPECT_EQ(planned(R"({"min_confidence":0.0})").min_confidence, 0.0F);
  EXPECT_EQ(planned(R"({"min_confidence":1.0})").min_confidence, 1.0F);
  const Plan limit2000 = planned(R"({"limit":2000})");
  EXPECT_EQ(limit2000.limit, 2000u);
  EXPECT_TRUE(limit2000.warnings.empty());

  const Plan empty_walk = planned(R"({"traverse":{}})");
  EXPECT_EQ(empty_walk.traversal, (PlannedTraversal{{EdgeKind::Calls}, TraversalDirection::Out, 1, true, 5000}));
  EXPECT_EQ(planned(R"({"traverse":{"max_hops":0,"edges":["uses"]}})").traversal->max_hops, 0u);

  // every adjustment at once, in planning's order
  const Plan p = planned(
      R"({"traverse":{"max_hops":11,"node_budget":50001,"edges":[]},"limit":2001,"filter":{"path_prefix":"/"},)"
      R"("select":{"from":"matching","filter":{"path_prefix":" "}}})");
  EXPECT_EQ(p.limit, 2000u);
  EXPECT_EQ(p.traversal->max_hops, 10u);
  EXPECT_EQ(p.traversal->node_budget, 50000u);
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{
                "select.filter.path_prefix was empty or `/` and has been dropped — an empty prefix matches every "
                "path, which is what leaving it out means",
                "filter.path_prefix was empty or `/` and has been dropped — an empty prefix matches every path, "
                "which is what leaving it out means",
                "limit 2001 clamped to 2000, this surface's maximum — `matched` on the answer still reports the true "
                "total and `truncation` says the rows were cut",
                "traverse.edges was empty; walked `calls`, the edge kind a call graph question means by default",
                "traverse.max_hops 11 clamped to 10 — the answer reports `frontier_remaining`, so a walk that "
                "stopped short says so",
                "traverse.node_budget 50001 clamped to 50000",
            }));
}

}  // namespace
}  // namespace ostrel::graph_query
