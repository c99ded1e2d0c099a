#include "mcp/tools/implementations.h"

#include "mcp/server.h"
#include "queries/implementations.h"

namespace ostrel::mcp {

template <>
const RecordSpec<ImplementationsRequest>& record_spec<ImplementationsRequest>() {
  static const auto spec = make_spec<ImplementationsRequest>(
      "ImplementationsRequest", "", false,
      {
          {"trait_symbol", FieldKind::RequiredText, &ImplementationsRequest::trait_symbol,
           "The trait or interface. Unlike every other symbol-seeded verb here, a\n"
           "name this graph has no node for is **not** refused: on a Rust graph\n"
           "every `implements` edge points at a synthetic `unresolved:<Name>` id and\n"
           "that arm is the whole answer. An AMBIGUOUS name is still refused —\n"
           "several traits of that name is exactly when a union would be presented\n"
           "under one name."},
      });
  return spec;
}

std::string_view ImplementationsTool::description() {
  return "Who implements this trait or interface — and, where the trait itself declares a control, which "
         "implementations restate none of it. That is the security question a plain 'who implements X' "
         "cannot ask: an interface is often where a control is DECLARED (a sanitiser, a scope gate, an "
         "auth check), and an implementation claiming none of it is the list worth reading — "
         "`implementations_restating_no_control` counts them and `controls_declared_on_trait` says what "
         "they would have had to claim. Not a finding on its own: a control is often upheld structurally "
         "rather than restated. Addressing is two exact lookups and `matched_via` says which produced "
         "each row — `trait_node` when the graph has a node for the trait, `unresolved_trait_name` when "
         "the edge points at the synthetic `unresolved:<Name>` id the indexer writes instead, which on a "
         "Rust graph is EVERY implements edge. The second arm matches on the trait's written name, so two "
         "distinct traits spelled the same are indistinguishable, and the row says so rather than "
         "presenting the union as one resolution. `note` states which kind of empty an empty answer is.";
}

void ImplementationsTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  server.run_graph_job(
      kToolJoinFailure,
      [trait = std::move(request.trait_symbol)](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        auto report = queries::query_implementations(graph, trait);
        if (!report) return unexpected(std::move(report).error());
        return queries::to_json(*report);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
