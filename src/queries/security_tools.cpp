#include "queries/security_tools.h"

#include "queries/capability_queries.h"
#include "security/acceptances.h"
#include "security/security_index.h"

namespace ostrel::queries {

namespace detail {

Json cwe_list(const std::optional<std::string>& cwe_refs) {
  Json list = Json::array();
  if (cwe_refs) {
    for (auto& ref : security::split_refs(*cwe_refs)) list.push_back(std::move(ref));
  }
  return list;
}

std::optional<std::string> string_member(const Json& annotation, const char* key) {
  if (!annotation.is_object()) return std::nullopt;
  const auto member = annotation.find(key);
  if (member == annotation.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace detail

namespace {

// Takes the graph's read guard for the whole load and answers the
// loaded report's JSON form.
template <class Report, class Options>
Expected<Json, QueryError> guarded_report(const Ostrel& graph, const Options& options) {
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto report = Report::load(guard->conn(), options);
  if (!report) return unexpected(QueryError::failed(std::move(report).error()));
  return security::to_json(*report);
}

}  // namespace

Expected<Json, QueryError> query_untested_exposures(const Ostrel& graph, const security::ReachOptions& options) {
  return guarded_report<security::TestReachReport>(graph, options);
}

Expected<Json, QueryError> query_acceptance_register(const Ostrel& graph,
                                                     const security::RegisterOptions& options) {
  return guarded_report<security::AcceptanceRegister>(graph, options);
}

}  // namespace ostrel::queries
