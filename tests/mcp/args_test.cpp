// Reading tool arguments into request records: accepted values, defaults,
// and the exact refusal texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "mcp/args.h"
#include "mcp/tools/registry.h"
#include "mcp/protocol.h"

namespace ostrel::mcp {
namespace {

Json parse(const std::string& text) {
  auto value = parse_line(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// The refusal text of reading `args` as R, or "" when it is read.
template <class R>
std::string refusal(const std::string& args) {
  auto read = read_request<R>(parse(args));
  return read ? std::string() : read.error().text;
}

struct RefusalCase {
  std::string (*read)(const std::string&);
  const char* args;
  std::string refusal;
};


TEST(ToolArguments, RefusalTexts) {
  const RefusalCase cases[] = {
      // counts
      {refusal<SymbolRequest>, R"({"symbol":"f","depth":2.0})",
       "invalid type: floating point `2.0`, expected u64"},
      {refusal<SymbolRequest>, R"({"symbol":"f","depth":-1})",
       "invalid value: integer `-1`, expected u64"},
      {refusal<SymbolRequest>, R"({"symbol":"f","depth":true})",
       "invalid type: boolean `true`, expected u64"},
      {refusal<SymbolRequest>, R"({"symbol":"f","depth":"2"})",
       R"(invalid type: string "2", expected u64)"},
      {refusal<SymbolRequest>, R"({"symbol":"f","depth":1e2})",
       "invalid type: floating point `100.0`, expected u64"},
      {refusal<DeadCodeRequest>, R"({"limit":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {refusal<HotspotsRequest>, R"({"window_days":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {refusal<HotspotsRequest>, R"({"window_days":-1})",
       "invalid value: integer `-1`, expected u32"},
      {refusal<DeadCodeRequest>, R"({"min_confidence":"high"})",
       R"(invalid type: string "high", expected f32)"},
      {refusal<OwnershipRequest>, R"({"file":"a","half_life_days":[]})",
       "invalid type: sequence, expected f64"},
      // texts and flags
      {refusal<SymbolRequest>, R"({"symbol":null})", "invalid type: null, expected a string"},
      {refusal<SearchRequest>, R"({"query":"x","kind":null})",
       "invalid type: null, expected a string"},
      {refusal<ImpactRequest>, R"({"symbol":["a"]})",
       "invalid type: sequence, expected a string"},
      {refusal<ImpactRequest>, R"({"symbol":{"a":1}})",
       "invalid type: map, expected a string"},
      {refusal<DependencyRequest>, R"({"symbol":"a","transitive":null})",
       "invalid type: null, expected a boolean"},
      {refusal<CodeMapRequest>, R"({"include_history":0})",
       "invalid type: integer `0`, expected a boolean"},
      // missing fields, in declaration order; keys compared byte for byte
      {refusal<ImpactRequest>, "{}", "missing field `symbol`"},
      {refusal<CallChainRequest>, "{}", "missing field `from`"},
      {refusal<CallChainRequest>, R"({"from":"a"})", "missing field `to`"},
      {refusal<SymbolRequest>, R"({"Symbol":"f"})", "missing field `symbol`"},
      // the smallest key's fault is reported first, a bad value before a missing field
      {refusal<SearchRequest>, R"({"kind":5,"max_results":-1})",
       "invalid type: integer `5`, expected a string"},
      {refusal<SymbolRequest>, R"({"depth":"x"})",
       R"(invalid type: string "x", expected u64)"},
      // the composed query refuses unknown keys, when it reaches them
      {refusal<ComposedQueryRequest>, R"({"Query":{}})", "unknown field `Query`, expected `query` or `explain_only`"},
      {refusal<ComposedQueryRequest>, R"({"explain_only":"x","zzz":1})",
       R"(invalid type: string "x", expected a boolean)"},
      {refusal<ComposedQueryRequest>, R"({"Explain":1,"explain_only":"x"})",
       "unknown field `Explain`, expected `query` or `explain_only`"},
      {refusal<ComposedQueryRequest>, R"({"query":null})",
       "invalid type: null, expected struct GraphQuery"},
      {refusal<ComposedQueryRequest>, R"({"query":{"selct":{}}})",
       "unknown field `selct`, expected one of `select`, `filter`, `security`, `traverse`, `min_confidence`, "
       "`order`, `limit`, `include`"},
      // a refusal inside the query is the reader's own text, no path appended
      {refusal<ComposedQueryRequest>, R"({"query":{"traverse":{"max_hops":-1}}})",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.args), c.refusal) << c.args;
}

TEST(ToolArguments, AcceptedValuesAndDefaults) {
  auto search = read_request<SearchRequest>(parse(R"({"query":" x "})"));
  ASSERT_TRUE(search);
  EXPECT_EQ(search->query, " x ");  // byte for byte, untrimmed
  EXPECT_EQ(search->kind, "");
  EXPECT_FALSE(search->max_results);

  auto limit = read_request<DeadCodeRequest>(parse(R"({"limit":18446744073709551615,"verdict":null})"));
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->limit, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(limit->verdict);

  auto window = read_request<HotspotsRequest>(parse(R"({"window_days":4294967295,"windowDays":30})"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->window_days, std::numeric_limits<uint32_t>::max());
  EXPECT_FALSE(window->include_bots);

  auto floor = read_request<DeadCodeRequest>(parse(R"({"min_confidence":1})"));
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->min_confidence, 1.0f);
  auto tiny = read_request<DeadCodeRequest>(parse(R"({"min_confidence":1e-300})"));
  ASSERT_TRUE(tiny && tiny->min_confidence);
  EXPECT_EQ(*tiny->min_confidence, 0.0f);  // below single precision: zero
  auto huge = read_request<DeadCodeRequest>(parse(R"({"min_confidence":-1e300})"));
  ASSERT_TRUE(huge && huge->min_confidence);  // beyond single precision: infinity of its sign
  EXPECT_TRUE(std::isinf(*huge->min_confidence) && *huge->min_confidence < 0);

  auto half_life = read_request<OwnershipRequest>(parse(R"({"file":"a","half_life_days":-5})"));
  ASSERT_TRUE(half_life);
  EXPECT_EQ(half_life->half_life_days, -5.0);

  auto depth = read_request<SymbolRequest>(parse(R"({"symbol":"f","depth":null})"));
  ASSERT_TRUE(depth);
  EXPECT_FALSE(depth->depth);

  // A repeated key reads its last value.
  auto repeated = read_request<SymbolRequest>(parse(R"({"symbol":"a","symbol":"b"})"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->symbol, "b");

  auto deps = read_request<DependencyRequest>(parse(R"({"symbol":"a"})"));
  ASSERT_TRUE(deps);
  EXPECT_TRUE(deps->transitive);
  auto map = read_request<CodeMapRequest>(parse("{}"));
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->include_history);
  EXPECT_TRUE(read_request<CommitMixRequest>(parse(R"({"anything":[1,2]})")));

  auto query = read_request<ComposedQueryRequest>(parse("{}"));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->query, graph_query::GraphQuery{});
  EXPECT_FALSE(query->explain_only);
}

// A text's size limit is checked as each value is read (so the smallest
// key's fault still comes first); no value is refused for being out of a
// tool's range: blank texts, unknown words and numbers outside 0..1 read.
TEST(ToolArguments, TextLimitsAndNoRangeChecks) {
  const std::string at_limit(kMaxTextCharacters, 'a');
  const std::string wide(kMaxTextCharacters, 'x');
  std::string wide_chars;  // 4096 characters of two bytes each
  for (size_t i = 0; i < kMaxTextCharacters; ++i) wide_chars += "\u00e9";
  struct Case {
    std::string (*read)(const std::string&);
    std::string args;
    std::string refusal;  // "" when read
  };
  const Case table[] = {
      {refusal<SymbolRequest>, R"({"symbol":")" + at_limit + "\"}", ""},
      {refusal<SymbolRequest>, R"({"symbol":")" + wide_chars + "\"}", ""},  // characters, not bytes
      {refusal<SymbolRequest>, R"({"symbol":")" + at_limit + "b\"}",
       "symbol is 4097 characters; the limit is 4096 characters."},
      {refusal<SearchRequest>, R"({"kind":")" + wide + "y\",\"query\":1}",
       "kind is 4097 characters; the limit is 4096 characters."},
      {refusal<AcceptanceRegisterRequest>, R"({"as_of":")" + wide + "y\"}",
       "as_of is 4097 characters; the limit is 4096 characters."},
      {refusal<ImplementationsRequest>, R"({"trait_symbol":"Reader"})", ""},
      // Only a text's size is a limit here: a value out of a tool's range is
      // read as given, for the tool to answer or clamp.
      {refusal<ImplementationsRequest>, R"({"trait_symbol":""})", ""},
      {refusal<ImplementationsRequest>, R"({"trait_symbol":" \u00a0\n"})", ""},
      {refusal<DeadCodeRequest>, R"({"min_confidence":0})", ""},
      {refusal<DeadCodeRequest>, R"({"min_confidence":1.0})", ""},
      {refusal<DeadCodeRequest>, R"({"min_confidence":-1})", ""},
      {refusal<DeadCodeRequest>, R"({"min_confidence":1.5})", ""},
      {refusal<DeadCodeRequest>, R"({"min_confidence":3.5e39})", ""},
      // the smallest key's fault comes first
      {refusal<DeadCodeRequest>, R"({"verdict":1,"min_confidence":2})",
       "invalid type: integer `1`, expected a string"},
      {refusal<StructureRequest>, R"({"scope":"project"})", ""},
      {refusal<StructureRequest>, R"({"scope":"directory","path":"src"})", ""},
      {refusal<StructureRequest>, R"({"scope":"file","path":""})", ""},
      {refusal<StructureRequest>, R"({"scope":"zzz"})", ""},
      {refusal<StructureRequest>, R"({"scope":"File","path":"src"})", ""},
      {refusal<StructureRequest>, R"({"scope":""})", ""},
      {refusal<StructureRequest>, R"({"scope":"file"})", ""},
      {refusal<StructureRequest>, R"({"scope":"module","path":null})", ""},
      {refusal<StructureRequest>, R"({"depth":-1,"scope":"zzz"})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : table) EXPECT_EQ(c.read(c.args), c.refusal) << c.args.substr(0, 80);
}

TEST(ToolArguments, FoundTextsQuoteStrings) {
  EXPECT_EQ(quoted_literal("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(quoted_literal(std::string("t\tr\rn\nz\0e", 9) + "\x1b"), R"("t\tr\rn\nz\0e\u{1b}")");
  EXPECT_EQ(quoted_literal("é中 x"), "\"é中 x\"");            // letters of any script pass
  EXPECT_EQ(quoted_literal("a\u0301\u00a0\u200b"), R"("a\u{301}\u{a0}\u{200b}")");  // mark, nbsp, format
  EXPECT_EQ(found_text(Json(0.00001)), "floating point `0.00001`");
  EXPECT_EQ(found_text(Json(2.5e-7)), "floating point `2.5e-7`");
  EXPECT_EQ(found_text(Json(-3)), "integer `-3`");
}

// Every record's field table agrees with the record: each field is stored
// in a member of its kind's type, and an unset member holds the kind's
// default (what the schema publishes and a call without the key reads).
template <class R>
void expect_consistent_record() {
  const auto& spec = record_spec<R>();
  ASSERT_EQ(spec.info.fields.size(), spec.members.size()) << spec.info.name;
  const R fresh{};
  for (size_t i = 0; i < spec.members.size(); ++i) {
    const auto& field = spec.info.fields[i];
    EXPECT_EQ(args_detail::storage_index(field.kind), spec.members[i].index()) << spec.info.name << "." << field.key;
    std::visit(
        [&](auto ptr) {
          const auto& value = fresh.*ptr;
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, bool>) {
            EXPECT_EQ(value, field.kind == FieldKind::FlagTrue) << field.key;
          } else if constexpr (std::is_same_v<T, std::string>) {
            EXPECT_TRUE(value.empty()) << field.key;
          } else if constexpr (std::is_same_v<T, graph_query::GraphQuery>) {
            EXPECT_EQ(value, graph_query::GraphQuery{}) << field.key;
          } else {
            EXPECT_FALSE(value.has_value()) << field.key;
          }
        },
        spec.members[i]);
  }
}

TEST(ToolArguments, FieldTablesMatchRecords) {
  std::apply([](auto... records) { (expect_consistent_record<decltype(records)>(), ...); }, AllRequests{});
}

}  // namespace
}  // namespace ostrel::mcp
