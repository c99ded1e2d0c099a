/*
 * Returns an outline of a file, a module or the whole project. The handler moves the scope and
 * path into a graph job, which runs the structure query, converts its result to JSON and then adds
 * the parse-coverage note. Any of the fallible steps can end the job early with a query error.
 */
#include "mcp/tools/structure.h"

#include "mcp/server.h"
#include "queries/parse_coverage.h"
#include "queries/structure.h"

namespace ostrel::mcp {

template <>
const RecordSpec<StructureRequest>& record_spec<StructureRequest>() {
  // One spec object serves every call, and callers hold a reference to it, so it must stay static.
  static const auto spec = make_spec<StructureRequest>(
      "StructureRequest", "", false,
      {
          {"scope", FieldKind::RequiredText, &StructureRequest::scope,
           "Scope: `file`, `module`, or `project`."},
          {"path", FieldKind::OptionalText, &StructureRequest::path,
           "Path to scope the structure to, when `scope` is `file`/`module`."},
          {"depth", FieldKind::OptionalCount, &StructureRequest::depth,
           "Nesting depth (default 2)."},
      });
  return spec;
}

std::string_view StructureTool::description() {
  return "Get the structural outline of a file, module, or the whole project: symbols, nesting, and "
         "stats. Use to orient in an unfamiliar area before diving into files.";
}

// The request's depth has no effect: the outline never has more than two levels.
void StructureTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  server.run_graph_job(
      kSymbolToolJoinFailure,
      [scope = std::move(request.scope),
       path = std::move(request.path)](const Ostrel& graph) -> Expected<Json, queries::QueryError> {
        // The scope word is handed over as the caller wrote it; this handler does not check it
        // against the three listed values.
        auto info = queries::query_structure(graph, scope, path);
        if (!info) return unexpected(std::move(info).error());
        Json answer = queries::to_json(*info);
        // Needs the converted answer, hence its place after to_json. If it fails, the outline is
        // dropped and only the error is returned.
        if (auto noted = queries::note_partial_parse(graph, answer); !noted) return unexpected(std::move(noted).error());
        return answer;
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
