// How a tool's outcome reaches the client: an answer becomes a tool result
// of one compact-JSON text item, with the graph's currency against the bound
// checkout added to object answers; a query error becomes a protocol error
// whose message names the remedy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/protocol.h"
#include "queries/query_error.h"
#include "util/json.h"

namespace ostrel::mcp {

// The currency of the graph against the bound checkout as the envelope
// carries it: the JSON form and, when the graph does not (or cannot be
// shown to) match the working tree, the caveat text.
struct CurrencyReport {
  Json value;
  std::optional<std::string> caveat;
};

// A successful tool result whose one text item is the value as compact JSON.
Json text_result(const Json& value);

// The answer as a tool result. An object answer gets `graph_currency`
// (judged by `judge`, with `caveat` inside when there is one), replacing a
// member of that name; any other answer is sent as it is, unjudged.
Json ok_json(Json answer, const std::function<CurrencyReport()>& judge);

// The protocol error of a query error.
ProtocolError map_err(queries::QueryError error);

}  // namespace ostrel::mcp
