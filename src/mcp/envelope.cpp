/*
 * Packs both outcomes of a tool for the client. An answer goes through ok_json, which adds the
 * graph's currency to an object, and then text_result, which writes it as text inside the result;
 * a query error goes through map_err, which picks the JSON-RPC code and the message. The two
 * errors about a symbol also carry their candidate nodes as data, so the caller sees what the name
 * could have meant.
 */
#include "mcp/envelope.h"

#include "queries/symbol_address.h"

namespace ostrel::mcp {

namespace {

Json candidates_data(const std::vector<NodeRow>& candidates) {
  Json list = Json::array();
  for (const auto& c : candidates) list.push_back(queries::resolved_json(c));
  return Json{{"candidates", std::move(list)}};
}

}  // namespace

Json text_result(const Json& value) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", json::write(value)}}})}, {"isError", false}};
}

Json ok_json(Json answer, const std::function<CurrencyReport()>& judge) {
  if (answer.is_object()) {
    CurrencyReport report = judge();
    Json currency = std::move(report.value);
    // The caveat is written only into an object: indexing a JSON string, number or array by a text
    // key would throw.
    if (report.caveat && currency.is_object()) currency["caveat"] = *report.caveat;
    answer["graph_currency"] = std::move(currency);
  }
  return text_result(answer);
}

// The error is taken by value because the mapper receives its alternatives as lvalues and moves
// their texts out.
ProtocolError map_err(queries::QueryError error) {
  struct Mapper {
    ProtocolError operator()(queries::QueryError::NotAvailable& e) const {
      return {kInvalidRequest, "No Ostrel for project " + e.what + ". Index the repository with ostrel-build first.",
              std::nullopt};
    }
    ProtocolError operator()(queries::QueryError::SymbolNotFound& e) const {
      // With no candidates the data still holds an empty array, while `parse` appears only when
      // the error has one.
      Json data = candidates_data(e.candidates);
      if (e.parse) data["parse"] = std::move(*e.parse);
      return {kInvalidParams, std::move(e.message), std::move(data)};
    }
    ProtocolError operator()(queries::QueryError::AmbiguousSymbol& e) const {
      return {kInvalidParams, std::move(e.message), candidates_data(e.candidates)};
    }
    ProtocolError operator()(queries::QueryError::QueryFailed& e) const {
      return {kInternalError, std::move(e.text), std::nullopt};
    }
    ProtocolError operator()(queries::QueryError::StoreFailed& e) const {
      return {kInternalError, queries::store_text(e), std::nullopt};
    }
    ProtocolError operator()(queries::QueryError::InvalidParameters& e) const {
      return {kInvalidParams, std::move(e.text), std::nullopt};
    }
    ProtocolError operator()(queries::QueryError::SeveralTrees& e) const {
      return {kInvalidRequest,
              "Ostrel for project " + e.project + " exists for several trees (" + e.trees +
                  "). Relaunch ostrel-mcp with --tree <git-tree-id>, or with --project-path <dir> so the tree is "
                  "detected from the checkout.",
              std::nullopt};
    }
  };
  return std::visit(Mapper{}, error.v);
}

}  // namespace ostrel::mcp
