// The one table of the server's tools, in registration order (the order of
// the tool list). Adding a tool: a header and a source file under
// mcp/tools/, and one entry here.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "mcp/tools/acceptance_register.h"
#include "mcp/tools/call_chain.h"
#include "mcp/tools/callees.h"
#include "mcp/tools/callers.h"
#include "mcp/tools/co_change.h"
#include "mcp/tools/codemap.h"
#include "mcp/tools/commit_mix.h"
#include "mcp/tools/dead_code.h"
#include "mcp/tools/dependencies.h"
#include "mcp/tools/hotspots.h"
#include "mcp/tools/impact.h"
#include "mcp/tools/implementations.h"
#include "mcp/tools/ownership.h"
#include "mcp/tools/query.h"
#include "mcp/tools/reachable_exposures.h"
#include "mcp/tools/search.h"
#include "mcp/tools/security_review.h"
#include "mcp/tools/structure.h"
#include "mcp/tools/threat_model.h"
#include "mcp/tools/untested_exposures.h"

namespace ostrel::mcp {

using Tools = std::tuple<SearchTool, CallersTool, CalleesTool, ImpactTool, StructureTool, SecurityReviewTool,
                         ThreatModelTool, ReachableExposuresTool, AcceptanceRegisterTool, UntestedExposuresTool,
                         DeadCodeTool, DependenciesTool, CallChainTool, ImplementationsTool, QueryTool, HotspotsTool,
                         OwnershipTool, CoChangeTool, CommitMixTool, CodeMapTool>;

inline constexpr size_t kToolCount = std::tuple_size_v<Tools>;

namespace registry_detail {

template <class Done, class... Ts>
struct Distinct {
  using type = Done;
};
template <class... Done, class T, class... Ts>
struct Distinct<std::tuple<Done...>, T, Ts...> {
  using type = typename std::conditional_t<(std::is_same_v<T, Done> || ...), Distinct<std::tuple<Done...>, Ts...>,
                                           Distinct<std::tuple<Done..., T>, Ts...>>::type;
};

template <class Table>
struct RequestsOf;
template <class... Ts>
struct RequestsOf<std::tuple<Ts...>> {
  using type = typename Distinct<std::tuple<>, typename Ts::Request...>::type;
};

}  // namespace registry_detail

// Every request record once, in the order of the first tool using it
// (callers and callees share one).
using AllRequests = typename registry_detail::RequestsOf<Tools>::type;

// Calls `f.template operator()<Tool>()` for each tool, in registration order.
template <class F>
void for_each_tool(F&& f) {
  std::apply([&f](auto... tools) { (f.template operator()<decltype(tools)>(), ...); }, Tools{});
}

}  // namespace ostrel::mcp
