/*
 * Words a QueryError as one sentence chosen by its kind, adding the text or the count where that
 * kind carries one.
 */
#include "structural/traits.h"

namespace ostrel::queries {

std::string display(const QueryError& error) {
  switch (error.kind) {
    case QueryError::Kind::SymbolNotFound:
      return "Symbol not found: " + error.text;
    case QueryError::Kind::DepthLimitExceeded:
      return "Depth limit exceeded: " + std::to_string(error.count);
    case QueryError::Kind::Database:
      return "Database error: " + error.text;
    case QueryError::Kind::Timeout:
      return "Query timed out";
    case QueryError::Kind::InvalidQuery:
      return "Invalid query: " + error.text;
  }
  // Reached when `kind` holds a value outside the enumerators; it then reads as a database error.
  return "Database error: " + error.text;
}

}  // namespace ostrel::queries
