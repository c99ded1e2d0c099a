// The security tools end to end: the annotated fixture repository indexed by
// the real ostrel-build (its threat-model report ingested), then asked
// through the real ostrel_mcp over its pipes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/indexed_checkout.h"
#include "support/mcp_session.h"
#include "support/temp_dir.h"
#include "util/calendar.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using Calls = testing::ToolCalls;

// The fixture committed in a git checkout of its own and indexed into a
// store of its own, once for every test here (they only read it).
struct IndexedRepo : testing::IndexedCheckout {
  IndexedRepo() : IndexedCheckout(fs::path("wardline") / "basic") {}

  // The responses to one session of calls, by call (0 is the first call).
  static std::vector<Json> ask(const std::vector<std::string>& launch, const Calls& calls) {
    std::vector<std::string> argv{OSTREL_MCP_BIN};
    argv.insert(argv.end(), launch.begin(), launch.end());
    // With first_id 0 the calls are answered from id 1 on, so the call at index 0 is by_id[1]. The
    // loop below shifts the ids back to call order.
    std::map<int, Json> by_id = testing::mcp_session(argv, calls, {.first_id = 0});
    std::vector<Json> answers;
    for (size_t i = 1; i <= calls.size(); ++i) answers.push_back(outcome(by_id[static_cast<int>(i)]));
    return answers;
  }

  // A response's answer text parsed, or its protocol error.
  static Json outcome(const Json& response) {
    // An error is returned as its bare object, so tests tell a refusal from an answer by a
    // top-level "code".
    if (response.contains("error")) return response["error"];
    EXPECT_EQ(response["result"]["isError"], false);
    const std::string text = response["result"]["content"][0]["text"];
    // Parsing sorts the keys and writing adds no spaces, so the text survives the round trip only
    // if the server sent it in that same form.
    EXPECT_EQ(json::write(Json::parse(text)), text) << "not compact with sorted keys";
    return Json::parse(text);
  }

  std::vector<Json> ask(const Calls& calls) const { return ask({"--project-path", checkout.path().string()}, calls); }
};

// Indexing the fixture is costly, so one checkout serves the whole suite. Tests must not change
// it, or their results would depend on the order they run in.
class SecurityToolsEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { repo_ = std::make_unique<IndexedRepo>(); }
  // Releasing it here ends the checkout with the suite instead of at program exit.
  static void TearDownTestSuite() { repo_.reset(); }
  static std::unique_ptr<IndexedRepo> repo_;
};
std::unique_ptr<IndexedRepo> SecurityToolsEndToEnd::repo_;

// The keys of an object answer, without the envelope's.
std::vector<std::string> keys(Json answer) {
  // The answer is taken by value because the envelope's key is erased from it. Keys come out
  // sorted, so the expected lists must be alphabetical.
  answer.erase("graph_currency");
  std::vector<std::string> out;
  for (const auto& item : answer.items()) out.push_back(item.key());
  return out;
}

using Keys = std::vector<std::string>;

TEST_F(SecurityToolsEndToEnd, EveryToolAnswersFromTheModel) {
  const auto answers = repo_->ask({{"ostrel_security_review", Json::object()},
                                   {"ostrel_threat_model", Json::object()},
                                   {"ostrel_reachable_exposures", {{"symbol", "get_user"}}},
                                   {"ostrel_untested_exposures", Json::object()},
                                   {"ostrel_acceptance_register", {{"as_of", "2029-12-15"}}}});
  // The ASSERT stops at a refusal before its missing fields are read. The currency must equal this
  // object exactly, so an added key fails too.
  for (const auto& a : answers) {
    ASSERT_FALSE(a.contains("code")) << a;
    EXPECT_EQ(a["graph_currency"], Json::parse(R"({"state":"current"})"));
  }
  const Json& review = answers[0];
  EXPECT_EQ(keys(review), (Keys{"exposures", "model", "scope", "skipped_rows", "total_exposures", "unmitigated"}));
  EXPECT_EQ(review["scope"], "project");
  EXPECT_EQ(review["total_exposures"], 3);
  EXPECT_EQ(review["unmitigated"], 1);
  // The handler's exposure on list_users is written "#T1"; get_user's mitigation covers "T1".
  EXPECT_EQ(review["exposures"][1]["threat"], "#T1");

  const Json& model = answers[1];
  EXPECT_EQ(keys(model), (Keys{"annotations_anchored_to_file", "annotations_anchored_to_symbol",
                               "annotations_unanchored", "asset_list", "assets", "control_list", "controls", "model",
                               "parse_coverage", "skipped_rows", "threats", "threats_declared", "threats_total",
                               "threats_unmitigated", "unanchored_examples"}));
  ASSERT_EQ(model["threats"].size(), 1u) << model;
  EXPECT_EQ(model["threats"][0]["id"], "T1");
  EXPECT_EQ(model["threats"][0]["name"], "Weak hash");
  // The threat counts as mitigated although the review above still has one unmitigated exposure:
  // this flag does not promise that every exposure is covered.
  EXPECT_EQ(model["threats"][0]["mitigated"], true);
  EXPECT_EQ(model["asset_list"][0]["name"], "app.db");
  EXPECT_EQ(model["parse_coverage"]["files_indexed"], 3);

  const Json& reach = answers[2];
  EXPECT_EQ(keys(reach), (Keys{"exposures", "max_depth", "model", "node_limit", "nodes_reached",
                               "reachable_exposures", "resolved", "skipped_rows", "symbol", "truncated",
                               "unmitigated"}));
  EXPECT_EQ(reach["resolved"]["id"], "app/api/handlers.py::get_user");
  // No depth was asked for, so 6 is the default. The 3 nodes are get_user, load_user and User, the
  // last beyond the first hop.
  EXPECT_EQ(reach["max_depth"], 6);
  EXPECT_EQ(reach["nodes_reached"], 3);
  ASSERT_EQ(reach["reachable_exposures"], 1) << reach;
  // Depth 0 means that the exposure sits on the symbol asked about, not on something it calls.
  EXPECT_EQ(reach["exposures"][0]["depth"], 0);

  EXPECT_EQ(answers[3]["total_exposures"], 3) << answers[3];
  EXPECT_EQ(answers[3]["max_depth"], 6);
  const Json& reg = answers[4];
  // A fixed as_of keeps the status independent of the day the test runs. With the default window
  // of 30 days, "expiring" means that the acceptance ends within 30 days after 2029-12-15.
  EXPECT_EQ(reg["as_of"], "2029-12-15");
  EXPECT_EQ(reg["expiring_within_days"], 30);
  ASSERT_EQ(reg["acceptances"].size(), 1u) << reg;
  EXPECT_EQ(reg["acceptances"][0]["status"], "expiring");
  EXPECT_EQ(reg["acceptances"][0]["accepted_by"], "sec-team");
}

TEST_F(SecurityToolsEndToEnd, DefaultsClampsAndOptionWords) {
  const auto answers = repo_->ask({
      {"ostrel_reachable_exposures", {{"symbol", "get_user"}, {"max_depth", 0}}},
      {"ostrel_reachable_exposures", {{"symbol", "get_user"}, {"max_depth", 50}}},
      {"ostrel_untested_exposures", {{"max_depth", 50}, {"verdict", " "}}},
      {"ostrel_untested_exposures", {{"verdict", "Reached"}}},
      {"ostrel_acceptance_register", {{"as_of", " 2030-01-31 "}, {"expiring_within_days", 0}}},
      {"ostrel_acceptance_register", {{"as_of", "2029-12-15"}, {"status", " EXPIRED "}}},
      {"ostrel_acceptance_register", {{"as_of", "  "}}},
      {"ostrel_security_review", {{"file", "app/api/handlers.py"}, {"only_unmitigated", true}}},
      {"ostrel_security_review", {{"file", "app"}}},
      {"ostrel_security_review", {{"file", ""}}},
      {"ostrel_threat_model", {{"only_unmitigated", true}}},
  });
  // Depths outside the range are clamped, not refused: 0 becomes 1 and 50 becomes 20.
  EXPECT_EQ(answers[0]["max_depth"], 1);
  EXPECT_EQ(answers[0]["nodes_reached"], 2) << answers[0];  // get_user and load_user, not User
  EXPECT_EQ(answers[1]["max_depth"], 20);
  EXPECT_EQ(answers[2]["max_depth"], 20);
  // A blank verdict is no filter, so all 3 exposures are returned.
  EXPECT_EQ(answers[2]["returned"], 3);
  // "Reached" is accepted despite its capital, and it matches nothing because all 3 exposures are
  // untested.
  EXPECT_EQ(answers[3]["returned"], 0);
  // The date is trimmed before it is read and echoed. By this day the acceptance has run out, so
  // it is expired even with a window of 0 days.
  EXPECT_EQ(answers[4]["as_of"], "2030-01-31");
  EXPECT_EQ(answers[4]["expiring_within_days"], 0);
  EXPECT_EQ(answers[4]["acceptances"][0]["status"], "expired");
  // On 2029-12-15 the acceptance is only expiring, so the filter empties the list while `total`
  // still counts it.
  EXPECT_EQ(answers[5]["acceptances"], Json::array());
  EXPECT_EQ(answers[5]["total"], 1);
  // A blank as_of falls back to today's date in UTC, just as a missing one would not be refused.
  EXPECT_EQ(answers[6]["as_of"], calendar::format_date(calendar::today_utc()));
  EXPECT_EQ(answers[7]["scope"], "app/api/handlers.py");
  // The total is taken before only_unmitigated applies. Both exposures in this file are mitigated,
  // so the list is empty.
  EXPECT_EQ(answers[7]["total_exposures"], 2);
  EXPECT_EQ(answers[7]["exposures"], Json::array());
  EXPECT_EQ(answers[8]["total_exposures"], 2);  // db/models.py lies outside app/
  // An empty file is echoed as an empty scope, not as "project", yet it covers the whole project's
  // 3 exposures.
  EXPECT_EQ(answers[9]["scope"], "");
  EXPECT_EQ(answers[9]["total_exposures"], 3);
  // T1 is mitigated and so filtered out, while threats_total still counts it.
  EXPECT_EQ(answers[10]["threats"], Json::array());
  EXPECT_EQ(answers[10]["threats_total"], 1);
}

TEST_F(SecurityToolsEndToEnd, RefusalsAreProtocolErrors) {
  const auto answers = repo_->ask({
      {"ostrel_acceptance_register", {{"as_of", " 2025-02-30 "}}},
      {"ostrel_acceptance_register", {{"as_of", "31/01/2025"}}},
      {"ostrel_acceptance_register", {{"status", "later"}}},
      {"ostrel_acceptance_register", {{"attribution", "Anyone"}}},
      {"ostrel_untested_exposures", {{"verdict", "sideways"}}},
      {"ostrel_reachable_exposures", {{"symbol", "models.py::password_hash"}}},
      {"ostrel_reachable_exposures", {{"symbol", "no_such_function"}}},
      {"ostrel_reachable_exposures", Json::object()},
  });
  // The date has the right form but names no real day, and the message quotes it without the
  // blanks around it.
  EXPECT_EQ(answers[0], Json::parse(R"({"code":-32602,
    "message":"as_of must be a calendar date as YYYY-MM-DD; got '2025-02-30'"})"));
  EXPECT_EQ(answers[1]["message"], "as_of must be a calendar date as YYYY-MM-DD; got '31/01/2025'");
  EXPECT_EQ(answers[2]["code"], -32602);
  // rfind from position 0 finds only a match at the very start, so this is a prefix test and the
  // rest of the valid words is not pinned.
  EXPECT_EQ(answers[2]["message"].get<std::string>().rfind("unknown status filter 'later'. Valid: expired", 0), 0u);
  // The word is quoted in lower case, showing that filters are folded before they are compared.
  EXPECT_EQ(answers[3]["message"], "unknown attribution filter 'anyone'. Valid: signed, unattributed, unrecorded.");
  EXPECT_EQ(answers[4]["code"], -32602);
  EXPECT_EQ(answers[4]["message"].get<std::string>().rfind("unknown verdict filter 'sideways'.", 0), 0u);
  // Two files hold a password_hash: the address is refused with both.
  EXPECT_EQ(answers[5]["code"], -32602);
  ASSERT_EQ(answers[5]["data"]["candidates"].size(), 2u) << answers[5];
  EXPECT_EQ(answers[5]["data"]["candidates"][0]["file"], "app/db/models.py");
  EXPECT_EQ(answers[5]["data"]["candidates"][1]["file"], "mongodb/models.py");
  EXPECT_EQ(answers[6]["code"], -32602);
  // Even a symbol with no match carries the `candidates` key; what it holds is not checked.
  EXPECT_TRUE(answers[6]["data"].contains("candidates")) << answers[6];
  // Leaving out the required symbol is invalid params as well.
  EXPECT_EQ(answers[7]["code"], -32602);
}

TEST(SecurityToolsWithoutGraph, TheMissingGraphWinsButABadDateComesFirst) {
  testing::IsolatedHome home;
  TempDir store;
  // `ask` passes no environment of its own, so the empty store has to be set in this process
  // before the server starts.
  testing::ScopedEnv store_env{"TARVIK_OSTREL_DIR", store.path().string()};
  // The static `ask` is used because the member one would need the indexed fixture, and here there
  // must be no graph.
  const auto answers = IndexedRepo::ask({"--project-hash", "0123456789abcdef"},
                                        {{"ostrel_security_review", Json::object()},
                                         {"ostrel_threat_model", Json::object()},
                                         {"ostrel_reachable_exposures", {{"symbol", "f"}}},
                                         {"ostrel_untested_exposures", {{"verdict", "bogus"}}},
                                         {"ostrel_acceptance_register", {{"status", "bogus"}}},
                                         {"ostrel_acceptance_register", {{"as_of", "2025-02-30"}}}});
  // The two bogus filter words are among these five: the missing graph is reported before they are
  // looked at. Only the impossible date, last in the list, is refused ahead of the graph.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(answers[i]["code"], -32600) << i << answers[i];
  EXPECT_EQ(answers[5]["code"], -32602) << answers[5];
}

}  // namespace
}  // namespace ostrel
