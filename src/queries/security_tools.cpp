#include "queries/security_tools.h"

#include "queries/capability_queries.h"
#include "queries/report_facts.h"
#include "security/acceptances.h"
#include "security/security_index.h"

namespace ostrel::queries {

namespace detail {

QueryError read_failed(std::string_view what, const sqlite::Error& cause) {
  return QueryError::query_failed("Reading " + std::string(what) + " failed: " + cause.message);
}

QueryError view_failed(const security::SecurityError& error) {
  return QueryError::query_failed(security::display(error));
}

Expected<void, QueryError> attach_model(sqlite::Connection& conn, Json& answer, std::string_view empty_what) {
  auto counted = ModelCoverage::count(conn);
  if (!counted) return unexpected(read_failed("the annotation count", counted.error()));
  answer["model"] = to_json(*counted);
  if (!counted->model_present) {
    answer["model_note"] = "this graph carries no Wardline annotations at all, so " + std::string(empty_what) +
                           " is a property of the index and says nothing about this code";
  }
  return {};
}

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

// Opens the graph, takes its read guard for the whole load and answers the
// loaded report's JSON form.
template <class Report, class Options>
Expected<Json, QueryError> guarded_report(const GraphAddress& address, const Options& options) {
  auto graph = open_ostrel(address);
  if (!graph) return unexpected(std::move(graph).error());
  auto guard = read_guard(*graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto report = Report::load(guard->conn(), options);
  if (!report) return unexpected(detail::view_failed(report.error()));
  return security::to_json(*report);
}

}  // namespace

Expected<Json, QueryError> query_untested_exposures(const GraphAddress& address, const security::ReachOptions& options) {
  return guarded_report<security::TestReachReport>(address, options);
}

Expected<Json, QueryError> query_acceptance_register(const GraphAddress& address,
                                                     const security::RegisterOptions& options) {
  return guarded_report<security::AcceptanceRegister>(address, options);
}

}  // namespace ostrel::queries
