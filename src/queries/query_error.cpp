/*
 * Words each query error as the sentence shown to the caller. `display` picks the text by the
 * variant's alternative and hands a store failure to `store_text`, which puts the lead-in before
 * the store's own message.
 */
#include "queries/query_error.h"

namespace ostrel::queries {

namespace {

// Merges several lambdas into one visitor. The using-declaration brings their call operators into
// one overload set; without it the call would be ambiguous between the bases.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::string store_text(const QueryError::StoreFailed& failure) {
  using Said = QueryError::StoreFailed::Said;
  std::string text = failure.said == Said::AsDatabase ? "Database error: "
                     : failure.said == Said::AsOpen   ? "Failed to open Ostrel: "
                                                      : "";
  // The two causes give their text differently: a `ReadError` through the free function `display`,
  // an `OstrelError` through its `message()`.
  std::visit(Overloaded{[&text](const ReadError& e) { text += display(e); },
                        [&text](const OstrelError& e) { text += e.message(); }},
             failure.cause);
  return text;
}

// `std::visit` needs a handler for every alternative, so a new one without a lambda here does not
// compile. Lead-ins can stack, as in "Query failed: Database error: ...".
std::string display(const QueryError& error) {
  return std::visit(
      Overloaded{
          [](const QueryError::NotAvailable& e) { return "Ostrel not available for project: " + e.what; },
          [](const QueryError::SymbolNotFound& e) { return e.message; },
          [](const QueryError::AmbiguousSymbol& e) { return e.message; },
          [](const QueryError::QueryFailed& e) { return "Query failed: " + e.text; },
          [](const QueryError::StoreFailed& e) { return "Query failed: " + store_text(e); },
          [](const QueryError::InvalidParameters& e) { return "Invalid parameters: " + e.text; },
          [](const QueryError::SeveralTrees& e) {
            return "Ostrel for project '" + e.project + "' exists for several trees (" + e.trees +
                   ") and no tree was given. Answering from an arbitrary one would be a confident wrong "
                   "answer, so name the tree instead (`--tree <git-tree-id>`, or address the project by "
                   "path so the tree is detected from the checkout).";
          },
      },
      error.v);
}

}  // namespace ostrel::queries
