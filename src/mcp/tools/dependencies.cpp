#include "mcp/tools/dependencies.h"

#include <algorithm>

#include "mcp/server.h"
#include "queries/dependency_report.h"

namespace ostrel::mcp {

template <>
const RecordSpec<DependencyRequest>& record_spec<DependencyRequest>() {
  static const auto spec = make_spec<DependencyRequest>(
      "DependencyRequest", "", false,
      {
          {"symbol", FieldKind::RequiredText, &DependencyRequest::symbol,
           "The node whose neighbours to list, addressed **exactly** — see\n"
           "`ostrel_callers` for the address forms. A dependency edge connects\n"
           "files, so this is usually a file node: `ostrel_search` returns the\n"
           "address to pass."},
          {"direction", FieldKind::OptionalText, &DependencyRequest::direction,
           "`dependents` (who imports/uses this — aliases `inbound`, `who_uses`) or\n"
           "`dependencies` (what this imports/uses — aliases `outbound`, `uses`).\n"
           "Default `dependents`."},
          {"max_depth", FieldKind::OptionalCount, &DependencyRequest::max_depth,
           "Hops to walk (default 3, clamped to 1..=20)."},
          {"transitive", FieldKind::FlagTrue, &DependencyRequest::transitive,
           "Walk past the direct neighbours (default true). The returned `direct`\n"
           "list is the direct neighbours either way; `transitive_total` is the\n"
           "whole walk's count."},
      });
  return spec;
}

std::string_view DependenciesTool::description() {
  return "What depends on this, or what this depends on — with the security column on every neighbour. "
         "Use direction=dependents before changing a shared module to see who would feel it, and "
         "direction=dependencies to see what a file is built on. Each neighbour carries what the threat "
         "model declares about it, or says plainly that the model is silent, and the answer totals how "
         "many neighbours carry open exposures. READ `verdict` BEFORE READING AN EMPTY LIST AS 'NOTHING "
         "DEPENDS ON THIS'. A dependency walk follows imports/uses edges, and whether those resolve is a "
         "property of the language: on this repository's TypeScript tree 595 of 3,156 imports reach a "
         "real file node; on its Rust tree NONE of 385 do, because every `use` becomes a synthetic "
         "module: id. An empty answer there is reported `no_resolved_dependency_edges` — the index cannot "
         "answer — and never as an absence of dependents. For direction=dependencies the unplaced targets "
         "are returned rather than dropped: they are the third-party and standard-library modules the "
         "file is built on.";
}

void DependenciesTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  const std::string written = request.direction.value_or("dependents");
  const uint64_t max_depth = std::clamp<uint64_t>(request.max_depth.value_or(3), 1, 20);
  // The graph's existence is checked before the direction word is read.
  if (auto missing = server.check_exists()) {
    reply(unexpected(OstrelMcpServer::map_err(std::move(*missing))));
    return;
  }
  const std::optional<queries::Direction> direction = queries::parse_direction(written);
  if (!direction) {
    reply(unexpected(OstrelMcpServer::map_err(queries::QueryError::invalid_parameters(
        queries::direction_refusal(written)))));
    return;
  }
  server.run_graph_job(
      kToolJoinFailure,
      [symbol = std::move(request.symbol), direction = *direction, max_depth,
       transitive = request.transitive](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        auto report = queries::query_dependencies(graph, symbol, direction, max_depth, transitive);
        if (!report) return unexpected(std::move(report).error());
        return queries::to_json(*report);
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
