// Reading JSON-RPC lines and sorting messages.
#include <gtest/gtest.h>

#include "mcp/protocol.h"

namespace ostrel::mcp {
namespace {

// A text that fails to parse is recorded as a failure and null is classified in its place, so the
// missing value is never read and the caller's loop runs on.
Message classify_text(const std::string& text) {
  auto value = parse_line(text);
  EXPECT_TRUE(value) << text;
  return classify(value ? *value : Json());
}

TEST(JsonRpc, SortsMessages) {
  struct Case {
    const char* text;
    MessageKind kind;
    Json id;
  };
  // The id column is what classify salvages: a refused message keeps an integer id such as 2 or 5,
  // while 1.5 is expected back as null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", MessageKind::Request, 1},
      {R"({"jsonrpc":"2.0","id":"a","method":"tools/list","params":{}})", MessageKind::Request, "a"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", MessageKind::Notification, nullptr},
      {R"({"jsonrpc":"2.0","id":9,"result":{}})", MessageKind::Response, 9},
      {R"({"jsonrpc":"1.0","id":2,"method":"ping"})", MessageKind::Invalid, 2},
      {R"({"id":3,"method":"ping"})", MessageKind::Invalid, 3},
      {R"({"jsonrpc":"2.0","id":4,"method":7})", MessageKind::Invalid, 4},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", MessageKind::Invalid, nullptr},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":"x"})", MessageKind::Invalid, 5},
      {R"([1])", MessageKind::Invalid, nullptr},
  };
  for (const auto& c : cases) {
    // A row whose text opens with '[' classifies the bare number 1, a message that is not an
    // object; its text then only labels a failure.
    const Message m = c.text[0] == '[' ? classify(Json(1)) : classify_text(c.text);
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.id, c.id) << c.text;
    if (m.kind == MessageKind::Invalid) {
      EXPECT_EQ(m.error.code, kInvalidRequest) << c.text;
    }
  }
}

TEST(JsonRpc, ParseErrors) {
  // Plain words, an object cut short, and a string holding a byte that UTF-8 does not allow.
  for (const std::string text : {"garbage", "{\"a\":", "\"\xff\""}) {
    auto parsed = parse_line(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code, kParseError);
    EXPECT_TRUE(parsed.error().message.starts_with("Parse error: ")) << parsed.error().message;
  }
  // Nesting is bounded: deep input is refused, not walked.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto parsed = parse_line(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().code, kParseError);
  // One level short of kMaxNesting still parses, so a bound that is too strict fails here.
  EXPECT_TRUE(parse_line(std::string(kMaxNesting - 1, '[') + std::string(kMaxNesting - 1, ']')));
}

TEST(JsonRpc, Responses) {
  // The expected texts list keys alphabetically, as the writer sorts them.
  EXPECT_EQ(json::write(result_response(7, Json::object())), R"({"id":7,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(json::write(error_response("x", {kInvalidParams, "bad", Json{{"candidates", Json::array()}}})),
            R"({"error":{"code":-32602,"data":{"candidates":[]},"message":"bad"},"id":"x","jsonrpc":"2.0"})");
  // Absent data drops its key altogether, whereas a null id is still written.
  EXPECT_EQ(json::write(error_response(nullptr, {kParseError, "Parse error", std::nullopt})),
            R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  // The number 7 and the string "7" are different ids and must not share a key.
  EXPECT_NE(id_key(Json(7)), id_key(Json("7")));
}

}  // namespace
}  // namespace ostrel::mcp
