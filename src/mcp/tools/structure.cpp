#include "mcp/tools/structure.h"

#include <algorithm>
#include <array>

#include "mcp/server.h"
#include "queries/parse_coverage.h"
#include "queries/structure.h"

namespace ostrel::mcp {

namespace {

// The scope words the outline knows, as the query compares them (byte for
// byte); "directory" reads as "module".
constexpr std::array<std::string_view, 4> kScopes = {"file", "module", "directory", "project"};

// Refuses a scope word the outline does not know (it would otherwise answer
// the whole graph's outline) and a file or module scope without a path
// (which would answer every file or every symbol, cut silently at 500).
std::optional<std::string> structure_rule(const StructureRequest& request) {
  if (std::find(kScopes.begin(), kScopes.end(), request.scope) == kScopes.end()) {
    return "scope '" + request.scope + "' is not one of: file, module (alias: directory), project";
  }
  if (request.scope != "project" && !request.path) {
    return "path is required when scope is '" + request.scope +
           "': name the file or directory to outline, or ask for scope project";
  }
  return std::nullopt;
}

}  // namespace

template <>
const RecordSpec<StructureRequest>& record_spec<StructureRequest>() {
  static const auto spec = make_spec<StructureRequest>(
      "StructureRequest", "", false,
      {
          {"scope", FieldKind::RequiredText, &StructureRequest::scope,
           "Scope: `file`, `module`, or `project` (`directory` reads as `module`).\n"
           "Any other word is refused."},
          {"path", FieldKind::OptionalText, &StructureRequest::path,
           "Path to scope the structure to, required when `scope` is `file`/`module`."},
          {"depth", FieldKind::OptionalCount, &StructureRequest::depth,
           "Nesting depth (default 2)."},
      },
      structure_rule);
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
        auto info = queries::query_structure(graph, scope, path);
        if (!info) return unexpected(std::move(info).error());
        Json answer = queries::to_json(*info);
        if (auto noted = queries::note_partial_parse(graph, answer); !noted) return unexpected(std::move(noted).error());
        return answer;
      },
      std::move(reply));
}

}  // namespace ostrel::mcp
