/*
 * Takes one line of input to a sorted message and builds the replies. parse_line turns text into
 * JSON or a parse error, classify then checks a single message member by member and returns the
 * first fault as an Invalid message, and the response builders wrap a result or an error with the
 * request's id. Faults in the JSON text come back as an error value, faults in the message's shape
 * inside the Message itself.
 */
#include "mcp/protocol.h"

#include "util/text.h"

namespace ostrel::mcp {

namespace {

struct TooDeep {};

bool is_valid_id(const Json& id) {
  return id.is_string() || id.is_number_integer();  // covers signed and unsigned
}

Message invalid(Json id, std::string why) {
  Message m;
  m.kind = MessageKind::Invalid;
  m.id = std::move(id);
  m.error = {kInvalidRequest, "Invalid Request: " + why, std::nullopt};
  return m;
}

}  // namespace

Expected<Json, ProtocolError> parse_line(std::string_view line) {
  const auto guard = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxNesting) {
      // Thrown because returning false would only discard this value and let the parse go on. The
      // outermost container has depth 0, so 128 nested levels pass and the 129th ends the parse.
      throw TooDeep{};
    }
    return true;
  };
  try {
    Json value = Json::parse(line.begin(), line.end(), guard, /*allow_exceptions=*/true);
    return value;
  } catch (const TooDeep&) {
    return unexpected(ProtocolError{kParseError, "Parse error: the message nests deeper than " +
                                                     std::to_string(kMaxNesting) + " levels",
                                    std::nullopt});
  } catch (const Json::exception& e) {
    // The reader's text without its "[json.exception.parse_error.101] " tag,
    // repaired: it quotes the bytes last read, which need not be UTF-8.
    std::string_view what = e.what();
    if (const auto tag_end = what.find("] "); what.starts_with("[") && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    return unexpected(ProtocolError{kParseError, "Parse error: " + text::repair_utf8(what), std::nullopt});
  }
}

Message classify(Json value) {
  if (!value.is_object()) return invalid(nullptr, "a message must be a JSON object");
  Json id = nullptr;
  const bool has_id = value.contains("id");
  // An unusable id stays null here and is refused only further down, so a message with both a bad
  // id and a bad version is answered for its version.
  if (has_id && is_valid_id(value["id"])) id = value["id"];

  const auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0") {
    return invalid(id, "\"jsonrpc\" must be \"2.0\"");
  }
  const auto method = value.find("method");
  if (method == value.end()) {
    // A response to a request of ours; this server sends none, so it is
    // accepted and ignored.
    if (has_id && (value.contains("result") || value.contains("error"))) {
      Message m;
      m.kind = MessageKind::Response;
      m.id = std::move(id);
      return m;
    }
    return invalid(id, "a message needs a \"method\"");
  }
  if (!method->is_string()) return invalid(id, "\"method\" must be a string");
  // An explicit null id counts as present, so such a message is refused instead of passing as a
  // notification.
  if (has_id && !is_valid_id(value["id"])) {
    return invalid(nullptr, "\"id\" must be a string or an integer");
  }
  Message m;
  m.kind = has_id ? MessageKind::Request : MessageKind::Notification;
  m.id = std::move(id);
  m.method = method->get<std::string>();
  if (const auto params = value.find("params"); params != value.end()) {
    // `params` may be left out, but an explicit null is refused. A refused request keeps its id; a
    // refused notification has none to give.
    if (!params->is_object() && !params->is_array()) {
      if (!has_id) return invalid(nullptr, "\"params\" must be an object or an array");
      return invalid(m.id, "\"params\" must be an object or an array");
    }
    m.params = std::move(*params);
  }
  return m;
}

Json result_response(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_response(const Json& id, const ProtocolError& error) {
  Json err = {{"code", error.code}, {"message", error.message}};
  if (error.data) err["data"] = *error.data;
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(err)}};
}

std::string id_key(const Json& id) { return json::write(id); }

}  // namespace ostrel::mcp
