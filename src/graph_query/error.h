// The one error of planning and running a composed query: a refusal of the
// document, or the capability queries' error of a run that failed (an
// address that names no symbol or several, with the candidates, or a failed
// read of the graph with the store's error kept as a value). Its display
// form is its message alone, whatever the variant.
#pragma once

#include <string>
#include <variant>

#include "queries/query_error.h"
#include "store/sqlite.h"

namespace ostrel::graph_query {

struct GraphQueryError {
  // A document that cannot be run as written (every refusal of planning).
  struct Invalid {
    std::string message;
  };

  std::variant<Invalid, queries::QueryError> v;

  static GraphQueryError invalid(std::string message) { return {Invalid{std::move(message)}}; }
  // A statement of the run that failed, said with the database's text alone.
  static GraphQueryError database(sqlite::Error cause) { return {queries::QueryError::failed(std::move(cause))}; }

  // The full sentence shown to the caller: the refusal, the symbol error's
  // message, or the failed read's text.
  std::string message() const;
  bool is_invalid() const { return std::holds_alternative<Invalid>(v); }
};

// The display form: the message alone.
inline std::string display(const GraphQueryError& error) { return error.message(); }

}  // namespace ostrel::graph_query
