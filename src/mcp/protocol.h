// JSON-RPC 2.0 as MCP carries it over stdio: one message per line. Reading a
// line into a message, telling requests from notifications, and writing
// results and errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "util/json.h"

namespace ostrel::mcp {

// Error codes of JSON-RPC 2.0.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The error member of a JSON-RPC response.
struct ProtocolError {
  int code = kInternalError;
  std::string message;
  std::optional<Json> data;  // absent: no "data" member
};

// Deepest nesting of arrays and objects accepted in one line; deeper input
// is refused as a parse error instead of being walked recursively later.
inline constexpr int kMaxNesting = 128;

// Parses one line of input. A line that is not JSON, is not UTF-8, or nests
// deeper than kMaxNesting is a parse error.
Expected<Json, ProtocolError> parse_line(std::string_view line);

enum class MessageKind { Request, Notification, Response, Invalid };

struct Message {
  MessageKind kind = MessageKind::Invalid;
  Json id;             // requests (and readable ids of invalid requests); null otherwise
  std::string method;  // requests and notifications
  Json params;         // null when the message has none
  ProtocolError error; // why an Invalid message was refused
};

// Sorts one JSON-RPC message (a single element of a batch, or a whole line).
Message classify(Json value);

// The response texts' JSON values.
Json result_response(const Json& id, Json result);
Json error_response(const Json& id, const ProtocolError& error);

// A stable text for a request id, usable as a map key ("7" and "\"7\"" differ).
std::string id_key(const Json& id);

}  // namespace ostrel::mcp
