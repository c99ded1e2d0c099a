// The answer envelope and the mapping of query errors to protocol errors.
#include <gtest/gtest.h>

#include "mcp/envelope.h"

namespace ostrel::mcp {
namespace {

using queries::QueryError;

// The second member is the caveat sentence. The envelope puts it into the answer's graph_currency
// object under "caveat", beside the state and reason given here.
CurrencyReport no_checkout() {
  return {Json{{"state", "unknown"}, {"reason", {{"kind", "no_checkout"}}}}, "cannot tell: no checkout"};
}

// A function that returns a value cannot use the ASSERT_ macros, so a failed check here is
// recorded and the text is still read from the first content block.
std::string text_of(const Json& result) {
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  return result["content"][0]["text"];
}

// The answer's own "graph_currency" of "mine" must give way to the report's object, while "count"
// stays. The text is compared as a whole string, so key order counts: the keys come out sorted,
// with caveat before reason and state.
TEST(AnswerEnvelope, ObjectAnswersCarryCurrency) {
  const Json result = ok_json(Json{{"count", 0}, {"graph_currency", "mine"}}, no_checkout);
  EXPECT_EQ(text_of(result),
            R"({"count":0,"graph_currency":{"caveat":"cannot tell: no checkout","reason":{"kind":"no_checkout"},)"
            R"("state":"unknown"}})");
  EXPECT_EQ(result.size(), 2u);  // content and isError only

  // With an empty caveat the key is left out rather than written as an empty string, and an answer
  // with no fields still gains its currency.
  const Json current = ok_json(Json::object(), [] { return CurrencyReport{Json{{"state", "current"}}, {}}; });
  EXPECT_EQ(text_of(current), R"({"graph_currency":{"state":"current"}})");
}

// The report is passed as a callable so that it is computed only when there is an object to hold
// it. The flag, captured by reference, shows that an array and a null are returned without calling
// it.
TEST(AnswerEnvelope, OtherAnswersAreNotJudged) {
  bool judged = false;
  const auto judge = [&] {
    judged = true;
    return no_checkout();
  };
  EXPECT_EQ(text_of(ok_json(Json::array({1, 2}), judge)), "[1,2]");
  EXPECT_EQ(text_of(ok_json(nullptr, judge)), "null");
  EXPECT_FALSE(judged);
}

TEST(AnswerEnvelope, QueryErrorsBecomeProtocolErrors) {
  // These fields reappear under other keys in the candidate expected below: file_path as file,
  // node_type as kind and line_start as line.
  NodeRow sym;
  sym.id = "n1";
  sym.name = "f";
  sym.qualified_name = "A.f";
  sym.node_type = "function";
  sym.file_path = "a.rs";
  sym.line_start = 3;
  struct Case {
    QueryError error;
    int code;
    std::string message;
    // No value means that the error carries no data at all. That differs from an empty candidate
    // list, which a symbol not found still sends.
    std::optional<Json> data;
  };
  // The extra pair of braces makes the value an array holding one object; without it the candidate
  // would be a bare object.
  const Json one_candidate = {
      {"candidates", {{{"file", "a.rs"}, {"id", "n1"}, {"kind", "function"}, {"line", 3}, {"name", "f"},
                       {"qualified_name", "A.f"}}}}};
  // Errors about which graph to open map to kInvalidRequest, errors in the caller's arguments to
  // kInvalidParams, and failures while reading to kInternalError. SQLite errors show their message
  // text, not their numeric code.
  const Case cases[] = {
      {QueryError::not_available("0123456789abcdef"), kInvalidRequest,
       "No Ostrel for project 0123456789abcdef. Index the repository with ostrel-build first.", std::nullopt},
      {QueryError::not_available("0123456789abcdef (tree 'abc')"), kInvalidRequest,
       "No Ostrel for project 0123456789abcdef (tree 'abc'). Index the repository with ostrel-build first.",
       std::nullopt},
      {QueryError{QueryError::SymbolNotFound{"g", "no symbol g", {}, std::nullopt}}, kInvalidParams, "no symbol g",
       Json{{"candidates", Json::array()}}},
      // A graph some of whose files were read in part: the coverage goes with the candidates.
      {QueryError{QueryError::SymbolNotFound{"g", "no symbol g", {}, Json{{"files_degraded", 1}}}}, kInvalidParams,
       "no symbol g", Json{{"candidates", Json::array()}, {"parse", {{"files_degraded", 1}}}}},
      {QueryError{QueryError::AmbiguousSymbol{"f", "f is ambiguous", {sym}}}, kInvalidParams, "f is ambiguous",
       one_candidate},
      {QueryError::query_failed("task join error: boom"), kInternalError, "task join error: boom", std::nullopt},
      {QueryError::open_failed(OstrelError::io("boom")), kInternalError, "Failed to open Ostrel: IO error: boom",
       std::nullopt},
      {QueryError::database(sqlite::Error{SQLITE_IOERR, "disk I/O error"}), kInternalError,
       "Database error: disk I/O error", std::nullopt},
      {QueryError::database(OstrelError::lock_poisoned()), kInternalError, "Database error: Lock poisoned",
       std::nullopt},
      {QueryError::failed("the annotations", sqlite::Error{SQLITE_CORRUPT, "database disk image is malformed"}),
       kInternalError, "Reading the annotations failed: database disk image is malformed", std::nullopt},
      {QueryError::failed(OstrelError::lock_poisoned()), kInternalError, "Lock poisoned", std::nullopt},
      {QueryError::invalid_parameters("direction 'x' is not one of: y"), kInvalidParams,
       "direction 'x' is not one of: y", std::nullopt},
      {QueryError{QueryError::SeveralTrees{"0123456789abcdef", "0f3a, <no tree>"}}, kInvalidRequest,
       "Ostrel for project 0123456789abcdef exists for several trees (0f3a, <no tree>). Relaunch ostrel-mcp with "
       "--tree <git-tree-id>, or with --project-path <dir> so the tree is detected from the checkout.",
       std::nullopt},
  };
  // The expected message is printed with the code and data checks because those values alone would
  // not tell which row failed.
  for (const auto& c : cases) {
    const ProtocolError e = map_err(c.error);
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.data, c.data) << c.message;
  }
}

// These texts differ from the protocol messages above: display puts "Query failed: " before a text
// that map_err passes on bare.
TEST(QueryErrorDisplay, FullSentences) {
  EXPECT_EQ(display(QueryError::not_available("k")), "Ostrel not available for project: k");
  EXPECT_EQ(display(QueryError::query_failed("x")), "Query failed: x");
  EXPECT_EQ(display(QueryError::invalid_parameters("x")), "Invalid parameters: x");
  EXPECT_EQ(display(QueryError{QueryError::SymbolNotFound{"s", "message", {}, std::nullopt}}), "message");
  EXPECT_TRUE(display(QueryError{QueryError::SeveralTrees{"k", "a, b"}})
                  .starts_with("Ostrel for project 'k' exists for several trees (a, b) and no tree was given."));
}

}  // namespace
}  // namespace ostrel::mcp
