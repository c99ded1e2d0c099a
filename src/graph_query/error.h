// The one error of planning and running a composed query. Its display form
// is its message alone, whatever the variant; the two symbol variants also
// carry the address that failed and the candidates, so a caller can offer
// them instead of guessing.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "store/read_model.h"

namespace ostrel::graph_query {

struct GraphQueryError {
  // A document that cannot be run as written (every refusal of planning).
  struct Invalid {
    std::string message;
  };
  // The SQL layer's error text, or that of a failed symbol lookup.
  struct Database {
    std::string message;
  };
  // An address that names no symbol; the closest ones, possibly none.
  struct SymbolNotFound {
    std::string symbol;
    std::string message;
    std::vector<NodeRow> candidates;
  };
  // An address several symbols answer to; all of them.
  struct AmbiguousSymbol {
    std::string symbol;
    std::string message;
    std::vector<NodeRow> candidates;
  };

  std::variant<Invalid, Database, SymbolNotFound, AmbiguousSymbol> v;

  static GraphQueryError invalid(std::string message) { return {Invalid{std::move(message)}}; }
  static GraphQueryError database(std::string message) { return {Database{std::move(message)}}; }

  // The full sentence shown to the caller.
  const std::string& message() const;
  bool is_invalid() const { return std::holds_alternative<Invalid>(v); }
};

// The display form: the message alone.
inline const std::string& display(const GraphQueryError& error) { return error.message(); }

}  // namespace ostrel::graph_query
