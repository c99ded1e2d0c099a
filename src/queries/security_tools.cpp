/*
 * Wraps loaded security reports as JSON answers that also say whether the graph holds any
 * annotations to judge by. Both public queries go through one template, which takes the read
 * guard, loads the report, converts it and then adds the model facts. The first step to fail ends
 * the job with its error, so a partial answer is never returned. The JSON helpers also serve the
 * exposure review, which reads annotation members and CWE columns through them.
 */
#include "queries/security_tools.h"

#include "queries/capability_queries.h"
#include "queries/report_facts.h"
#include "security/acceptances.h"
#include "security/security_index.h"

namespace ostrel::queries {

namespace detail {

// Writes into the caller's `answer`, which must already be a JSON object. The count comes first,
// so a failed one leaves `answer` untouched.
Expected<void, QueryError> attach_model(sqlite::Connection& conn, Json& answer, std::string_view empty_what) {
  auto counted = ModelCoverage::count(conn);
  if (!counted) return unexpected(QueryError::failed("the annotation count", std::move(counted).error()));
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
  // A member of another type is treated as missing: {"severity": 3} gives none, where
  // get<std::string>() would throw.
  if (member == annotation.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace detail

namespace {

// Takes the graph's read guard for the whole load and answers the
// loaded report's JSON form with the model facts (detail::attach_model,
// `empty_what` naming what an empty graph's answer would show).
template <class Report, class Options>
Expected<Json, QueryError> guarded_report(const Ostrel& graph, const Options& options, std::string_view empty_what) {
  // One guard spans both the load and the annotation count, so it must stay alive until
  // attach_model returns.
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto report = Report::load(guard->conn(), options);
  if (!report) return unexpected(QueryError::failed(std::move(report).error()));
  Json answer = security::to_json(*report);
  if (auto model = detail::attach_model(guard->conn(), answer, empty_what); !model) {
    return unexpected(std::move(model).error());
  }
  return answer;
}

}  // namespace

Expected<Json, QueryError> query_untested_exposures(const Ostrel& graph, const security::ReachOptions& options) {
  return guarded_report<security::TestReachReport>(graph, options, "zero untested exposures");
}

Expected<Json, QueryError> query_acceptance_register(const Ostrel& graph,
                                                     const security::RegisterOptions& options) {
  return guarded_report<security::AcceptanceRegister>(graph, options, "an empty acceptance register");
}

}  // namespace ostrel::queries
