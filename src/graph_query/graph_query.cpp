/*
 * Builds the default query document as one JSON literal.
 */
#include "graph_query/graph_query.h"

namespace ostrel::graph_query {

// An unset scalar key is null and an unset list key is an empty array, so a reader finds the key
// present either way. The top-level keys are the eight names in kClauses; a clause added there
// needs its default here too.
GraphQuery empty_query() {
  return Json{
      {"filter",
       {{"exclude_path_contains", Json::array()},
        {"kind", Json::array()},
        {"language", Json::array()},
        {"name_contains", nullptr},
        {"name_equals", nullptr},
        {"name_starts_with", nullptr},
        {"path_contains", nullptr},
        {"path_prefix", nullptr},
        {"visibility", Json::array()}}},
      {"include", {{"security", true}, {"signature", false}}},
      {"limit", nullptr},
      {"min_confidence", nullptr},
      {"order", "security_first"},
      {"security",
       {{"accepted", nullptr},
        {"anchor", "node"},
        {"asset", nullptr},
        {"at_trust_boundary", nullptr},
        {"confirmed", nullptr},
        {"control", nullptr},
        {"cwe", nullptr},
        {"declares_control", nullptr},
        {"declares_exposure", nullptr},
        {"exposure_open", nullptr},
        {"flagged_for_audit", nullptr},
        {"handles", Json::array()},
        {"severity", Json::array()},
        {"threat", nullptr},
        {"untested", nullptr}}},
      {"select", {{"from", "all"}}},
      {"traverse", nullptr},
  };
}

}  // namespace ostrel::graph_query
