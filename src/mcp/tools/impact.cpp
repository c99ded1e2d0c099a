#include "mcp/tools/impact.h"

#include "mcp/server.h"
#include "queries/impact_security.h"

namespace ostrel::mcp {

template <>
const RecordSpec<ImpactRequest>& record_spec<ImpactRequest>() {
  static const auto spec = make_spec<ImpactRequest>(
      "ImpactRequest", "", false,
      {
          {"symbol", FieldKind::RequiredText, &ImpactRequest::symbol,
           "The symbol whose change-impact to compute, addressed **exactly** — see\n"
           "`ostrel_callers` for the address forms. An ambiguous name is refused\n"
           "with its candidates, never resolved to an arbitrary one of them."},
      });
  return spec;
}

std::string_view ImpactTool::description() {
  return "Compute the transitive change-impact of a symbol: how many callers it reaches, which files are "
         "affected, and — in `security` — what the threat model declares about the IMPACTED SET rather "
         "than only about the symbol. That block is structured rather than prose: how many impacted "
         "symbols the model speaks about and how many it is silent about, declared exposures and how many "
         "are open by the node-scoped coverage rule, @confirmed exploitable steps, controls the impacted "
         "code is declared to uphold (changing one of those is how a control is removed by accident), "
         "whether a declared @boundary sits in the set, and the data classifications it handles — each "
         "annotated member carrying the node id its claim came from. The silence is typed too: a blank "
         "column on a graph carrying no Wardline annotations is a property of the index and says nothing "
         "about the code. `risk_level` is raised by reach AND by security signal; `recommendations` now "
         "derive their reach language from the report's own counts, so the block can no longer say "
         "'wide-reaching effects' above '1 files affected'. Call this BEFORE editing a symbol. Addressing "
         "rules are the same as ostrel_callers'; the result names the symbol it resolved to in `resolved`.";
}

void ImpactTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  server.run_graph_job(
      kSymbolToolJoinFailure,
      [symbol = std::move(request.symbol)](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        return queries::query_impact(graph, symbol);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
