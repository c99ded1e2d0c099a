/*
 * Looks up symbols by name and returns the matches with their threat-model context as JSON. A
 * request passes through the field spec into a record, and the handler caps the result count and
 * starts a graph job. Inside the job the steps run in a fixed order: search, convert to JSON, then
 * add what is known about incomplete parsing. The first step that fails ends the job with its
 * error.
 */
#include "mcp/tools/search.h"

#include <algorithm>

#include "mcp/server.h"
#include "queries/parse_coverage.h"
#include "queries/search.h"

namespace ostrel::mcp {

template <>
const RecordSpec<SearchRequest>& record_spec<SearchRequest>() {
  // `query` and `kind` are both plain strings in the record; only the field kind tells them apart,
  // required against optional with empty meaning no filter. The default of 20 in the text repeats
  // kDefaultSearchResults and must follow it.
  static const auto spec = make_spec<SearchRequest>(
      "SearchRequest", "", false,
      {
          {"query", FieldKind::RequiredText, &SearchRequest::query,
           "Symbol name or substring to search for. This verb is the *discovery*\n"
           "half: it matches substrings, and every symbol among the results carries\n"
           "the `exact_address` the symbol-seeded verbs expect."},
          {"kind", FieldKind::Text, &SearchRequest::kind,
           "Optional kind filter: `function`, `class`, `method`, `struct`, … Empty =\n"
           "any kind."},
          {"max_results", FieldKind::OptionalCount, &SearchRequest::max_results,
           "Maximum results (default 20)."},
      });
  return spec;
}

std::string_view SearchTool::description() {
  return "Search the code graph for symbols by name, security-aware: results carry any Wardline "
         "threat-model context (assets, threats, controls) attached to each symbol. Prefer this over "
         "plain text search when working on security-relevant code — it tells you which matches touch a "
         "declared asset or threat. This is also the way to address a symbol: matching here is by "
         "substring, and each result that is a symbol carries an `exact_address` that names it alone and that "
         "ostrel_callers / "
         "ostrel_callees / ostrel_impact / ostrel_reachable_exposures accept: its node id (`file::symbol`), "
         "or `id:` and the id where that id would also name another symbol (a method of the same file "
         "sharing the name, an overload). A file whose name matches is listed too, without an `exact_address`: "
         "those tools take symbols. `address` is the node id as it always was.";
}

namespace {

constexpr uint64_t kDefaultSearchResults = 20;
constexpr uint64_t kMaxSearchResults = 200;

}  // namespace

void SearchTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // The cap applies to the caller's number as well as the default: absent gives 20, 50 stays 50
  // and 5000 becomes 200.
  const uint64_t limit = std::min(request.max_results.value_or(kDefaultSearchResults), kMaxSearchResults);
  server.run_graph_job(
      kSymbolToolJoinFailure,
      [query = std::move(request.query), kind = std::move(request.kind),
       limit](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        auto found = queries::search_symbols_with_security(graph, query, kind, limit);
        if (!found) return unexpected(std::move(found).error());
        Json answer = queries::to_json(*found);
        // Works on the finished JSON, so it has to come after to_json. A failure here discards the
        // matches already found and returns the error in their place.
        if (auto noted = queries::note_partial_parse(graph, answer); !noted) return unexpected(std::move(noted).error());
        return answer;
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
