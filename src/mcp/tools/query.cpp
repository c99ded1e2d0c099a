#include "mcp/tools/query.h"

#include "graph_query/explain.h"
#include "graph_query/run.h"
#include "mcp/server.h"
#include "queries/capability_queries.h"

namespace ostrel::mcp {

namespace {

constexpr std::string_view kComposedQueryDescription =
    "The composed query's parameters ARE the typed structure.\n"
    "\n"
    "Not a wrapper around one: `query` is a [`GraphQuery`], so the JSON Schema\n"
    "this tool publishes to an agent is the schema of the thing that runs. There\n"
    "is no second spelling to keep in step, and there is no string for an agent to\n"
    "compose — which is the point. See `tarvik_ostrel::graph_query` for the\n"
    "argument.";

constexpr std::string_view kComposedQueryQueryDescription =
    "The query. Every field is optional; an empty query is \"every node in the\n"
    "graph, first page, with the threat model's column on each row\".\n"
    "\n"
    "It is nested under `query` rather than merged into the top level of the\n"
    "request on purpose: merged, its fields would be read through a buffered map,\n"
    "and that silently switches off the query's refusal of unknown fields. A\n"
    "misspelled clause would then be read successfully with the clause left unset,\n"
    "and a dropped clause answers a wider question than the one that was asked.\n"
    "Nested, a misspelling is refused by name.";

constexpr std::string_view kQueryJoinFailure = "task join error: {}";

// The job's error for a composed query's: a refusal is the caller's; a
// failed run is already the capability queries' error (the symbol errors
// with their candidates, a failed read with the store's error).
queries::QueryError job_error(graph_query::GraphQueryError error) {
  if (auto* refused = std::get_if<graph_query::GraphQueryError::Invalid>(&error.v)) {
    return queries::QueryError::invalid_parameters(std::move(refused->message));
  }
  return std::get<queries::QueryError>(std::move(error.v));
}

// Runs the query on the opened graph under its read guard, held for the
// whole run.
Expected<Json, queries::QueryError> query_graph(const Ostrel& graph, const graph_query::GraphQuery& query) {
  auto guard = queries::read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto answer = graph_query::run(guard->conn(), query);
  if (!answer) return unexpected(job_error(std::move(answer).error()));
  return graph_query::to_json(*answer);
}

}  // namespace

template <>
const RecordSpec<ComposedQueryRequest>& record_spec<ComposedQueryRequest>() {
  static const auto spec = make_spec<ComposedQueryRequest>(
      "ComposedQueryRequest", kComposedQueryDescription, true,
      {
          {"query", FieldKind::Query, &ComposedQueryRequest::query,
           kComposedQueryQueryDescription},
          {"explain_only", FieldKind::FlagFalse, &ComposedQueryRequest::explain_only,
           "Render the query back without running it — validation, defaulting,\n"
           "clamping and group expansion applied, no database read. Use it to check\n"
           "what a query WOULD do before asking an expensive one."},
      });
  return spec;
}

std::string_view QueryTool::description() {
  return "COMPOSE a question about the graph: filter, bounded traversal and the threat model in ONE "
         "query, instead of running four tools and joining the answers by hand. This is the tool for a "
         "question the named verbs cannot express — `the functions under src/auth that declare an "
         "exposure nothing mitigates`, `everything reachable from this handler that a control covers`, "
         "`the symbols somebody signed an @accepts for whose signature has lapsed`, `declared exposures "
         "no test reaches, in TypeScript only`. `select` picks the seed (all | a symbol addressed exactly "
         "| a substring search | a list of addresses | every node matching a filter); `traverse` expands "
         "it a bounded number of hops over chosen edge kinds in a chosen direction; `filter` and "
         "`security` choose which of the resulting nodes comes back. Filter on node kind, language, path, "
         "name and visibility. Narrow on security by declared exposure, whether it is open or covered, "
         "which control covers it, which threat or asset or CWE or severity it names, @confirmed, @audit, "
         "@boundary, @handles, an @accepts with its expiry state and signer, or `untested` for a declared "
         "exposure no test reaches. READ THREE THINGS ON EVERY ANSWER before the rows. `query.rendered` "
         "is the question that actually ran, clamps and defaults included — if it does not say what you "
         "meant, the rows are not what you meant. `truncation` names the bound that cut the answer and "
         "the number it cut at; an answer is never silently short. `confidence` states the floor that "
         "ran, and every traversed row carries the WEAKEST edge on its own shortest path plus "
         "`below_default_floor` — lowering `min_confidence` below 0.5 is legitimate and supported, but a "
         "row reached through a 0.3 bare-name inference says so rather than looking like a fact. Also "
         "read `model.annotations_indexed`: zero means every security column is blank because the graph "
         "carries no threat model, not because the code declares nothing. Set `explain_only` to render "
         "the query back without running it.";
}

void QueryTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // The explain-only form reads no graph, so it makes no existence check;
  // planning's refusal is the caller's fault, its message alone.
  if (request.explain_only) {
    auto echo = graph_query::explain(request.query);
    if (!echo) {
      reply(unexpected(ProtocolError{kInvalidParams, display(echo.error()), std::nullopt}));
      return;
    }
    reply(server.ok_json(graph_query::explain_only_json(*echo)));
    return;
  }
  server.run_graph_job(
      kQueryJoinFailure,
      [query = std::move(request.query)](const Ostrel& graph) { return query_graph(graph, query); },
      std::move(reply));
}

}  // namespace ostrel::mcp
