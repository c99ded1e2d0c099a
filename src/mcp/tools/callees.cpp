/*
 * Answers which symbols a given one calls by handing the callee walk and its row formatter to
 * answer_symbol_walk, which the callers tool uses too.
 */
#include "mcp/tools/callees.h"

#include "mcp/server.h"
#include "queries/callers.h"

namespace ostrel::mcp {

std::string_view CalleesTool::description() {
  return "List the callees of a symbol — what it invokes — up to `depth` hops. Use to understand what a "
         "function depends on before editing it. Addressing rules are the same as ostrel_callers'; the "
         "result names the symbol it resolved to in `resolved`.";
}

void CalleesTool::handle(const OstrelMcpServer& server, Request request, Reply reply) {
  // The key is a literal, so the view the job keeps stays valid.
  answer_symbol_walk(server, std::move(request), std::move(reply), "callees", &queries::query_callees,
                     &queries::callee_json);
}

}  // namespace ostrel::mcp
