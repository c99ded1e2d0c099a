/*
 * Plans the query and renders the plan as an echo; a refusal from planning is passed on and
 * nothing is rendered.
 */
#include "graph_query/explain.h"

#include "graph_query/plan.h"
#include "graph_query/render.h"

namespace ostrel::graph_query {

Expected<QueryEcho, GraphQueryError> explain(const GraphQuery& query) {
  auto planned = plan(query);
  if (!planned) return unexpected(std::move(planned).error());
  return render::echo(*planned);
}

}  // namespace ostrel::graph_query
