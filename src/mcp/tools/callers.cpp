/*
 * Answers both directions of the call walk, callers and callees, through the one function
 * answer_symbol_walk. A tool's handler gives it the request, the result key, a walk function and a
 * row formatter; it runs the walk as a graph job and builds the JSON answer from what comes back.
 * CalleesTool also takes its request type from here, so a change to the fields of SymbolRequest or
 * their texts reaches both tools.
 */
#include "mcp/tools/callers.h"

#include "mcp/server.h"
#include "queries/callers.h"
#include "queries/parse_coverage.h"
#include "queries/symbol_address.h"

namespace ostrel::mcp {

template <>
const RecordSpec<SymbolRequest>& record_spec<SymbolRequest>() {
  static const auto spec = make_spec<SymbolRequest>(
      "SymbolRequest", "", false,
      {
          {"symbol", FieldKind::RequiredText, &SymbolRequest::symbol,
           "The symbol to trace, addressed **exactly**: a bare name (`evaluate`), a\n"
           "qualified name (`Scanner.evaluate`), or a file-qualified one\n"
           "(`src/scan.ts::evaluate`, also written `src/scan.ts:evaluate`). This is\n"
           "not a search — a name several symbols share is refused with the list of\n"
           "candidates rather than resolved to one of them. Use `ostrel_search`\n"
           "to find a symbol, then pass the `address` it returns."},
          {"depth", FieldKind::OptionalCount, &SymbolRequest::depth,
           "How many hops to traverse (default 1)."},
      });
  return spec;
}

std::string_view CallersTool::description() {
  return "List the callers of a symbol — who invokes it — up to `depth` hops. Use before changing a "
         "function's signature or behaviour to see what depends on it. The symbol is addressed exactly "
         "(bare name, qualified name, or `file::symbol`); a name several symbols share returns an error "
         "listing them, because answering about an arbitrary one of them would be a confident wrong "
         "answer. The result names the symbol it resolved to in `resolved`.";
}

// The pointer type is taken from query_callers, so query_callees must keep exactly the same
// signature. The job captures key as a view, so its text must live until the job has run; both
// handlers pass literals.
void answer_symbol_walk(const OstrelMcpServer& server, SymbolRequest request, Reply reply, std::string_view key,
                        decltype(&queries::query_callers) walk, Json (*row_json)(const queries::CallStep&)) {
  const uint64_t depth = request.depth.value_or(1);
  server.run_graph_job(
      kSymbolToolJoinFailure,
      [symbol = std::move(request.symbol), depth, key, walk,
       row_json](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        auto walked = walk(graph, symbol, depth);
        if (!walked) return unexpected(std::move(walked).error());
        Json rows = Json::array();
        for (const auto& step : walked->walk.rows) rows.push_back(row_json(step));
        Json answer = {{"symbol", symbol},
                       {"resolved", queries::resolved_json(walked->resolved)},
                       {"count", walked->walk.rows.size()},
                       {std::string(key), std::move(rows)}};
        const auto& cut = walked->walk.cut;
        // Only a cut by the row limit sets these keys, so "limit" counts rows, not hops. A cut
        // with another bound adds neither.
        if (cut && cut->bound == queries::WalkCut::Bound::Rows) {
          answer["truncated"] = true;
          answer["limit"] = cut->limit;
        }
        // These three sections are left out when the walk has nothing for them, so a client must
        // test for the key and not expect a null.
        if (walked->declined) answer["declined_call_sites"] = queries::to_json(*walked->declined);
        if (walked->below_floor) answer["calls_below_floor"] = queries::to_json(*walked->below_floor);
        if (walked->uses) answer["uses_edges_in"] = queries::to_json(*walked->uses);
        // Comes after the other keys are set, as it is handed the whole answer. If it fails, the
        // rows are dropped and its error is returned instead.
        if (auto noted = queries::note_partial_parse(graph, answer); !noted) return unexpected(std::move(noted).error());
        return answer;
      },
      std::move(reply));
}

void CallersTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  answer_symbol_walk(server, std::move(request), std::move(reply), "callers", &queries::query_callers,
                     &queries::caller_json);
}

}  // namespace ostrel::mcp
