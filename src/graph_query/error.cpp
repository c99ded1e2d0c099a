#include "graph_query/error.h"

namespace ostrel::graph_query {

namespace {

// The capability queries' error as the composed query words it: the
// message of a symbol error, the text of a failure.
std::string query_message(const queries::QueryError& error) {
  using E = queries::QueryError;
  if (const auto* missing = std::get_if<E::SymbolNotFound>(&error.v)) return missing->message;
  if (const auto* several = std::get_if<E::AmbiguousSymbol>(&error.v)) return several->message;
  if (const auto* store = std::get_if<E::StoreFailed>(&error.v)) return queries::store_text(*store);
  if (const auto* failed = std::get_if<E::QueryFailed>(&error.v)) return failed->text;
  return queries::display(error);
}

}  // namespace

std::string GraphQueryError::message() const {
  if (const auto* refused = std::get_if<Invalid>(&v)) return refused->message;
  return query_message(std::get<queries::QueryError>(v));
}

}  // namespace ostrel::graph_query
