// Answers that say what they hold back, end to end: fixture repositories
// indexed by the real ostrel-build, asked through the real ostrel_mcp over
// its pipes. Each answer that leaves something out (edges under the floor,
// rows past a bound, implementers the index cannot see, constructions that
// are no calls, files read in part) counts it and says where to look.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "repo/config.h"
#include "support/graph_fixture.h"
#include "support/indexed_checkout.h"
#include "support/mcp_session.h"
#include "support/project_build.h"
#include "util/json.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

struct Fixture : testing::IndexedCheckout {
  explicit Fixture(const char* name) : IndexedCheckout(fs::path("repos") / name) {}

  // The answers of the calls, one session, in order: each the text parsed,
  // or the protocol error.
  std::vector<Json> ask(const testing::ToolCalls& calls) const {
    const auto responses =
        testing::mcp_session({OSTREL_MCP_BIN, "--project-path", checkout.path().string()}, calls);
    std::vector<Json> out;
    for (size_t i = 0; i < calls.size(); ++i) {
      const Json& response = responses.at(static_cast<int>(i) + 2);
      out.push_back(response.contains("error")
                        ? response["error"]
                        : Json::parse(response["result"]["content"][0]["text"].get<std::string>()));
    }
    return out;
  }

  Json answer(const std::string& tool, const Json& arguments) const { return ask({{tool, arguments}}).at(0); }
};

// The warnings of a build report, of all its phases, in order.
Json build_warnings(const Json& report) {
  Json warnings = Json::array();
  for (const auto& phase : report.value("phases", Json::array())) {
    for (const auto& warning : phase["warnings"]) warnings.push_back(warning);
  }
  return warnings;
}

// lonely is called from weak at 0.3 only: the callers answer lists none and
// counts that one edge by its tier; the query it points to shows it.
TEST(HeldBackEndToEnd, CallsUnderTheFloorAreCountedByTier) {
  const Fixture repo("symbol_tools");
  const auto answers = repo.ask({{"ostrel_callers", {{"symbol", "lonely"}}},
                                 {"ostrel_callees", {{"symbol", "weak"}}},
                                 {"ostrel_callers", {{"symbol", "helper"}}},
                                 {"ostrel_callers", {{"symbol", "lonely"}, {"depth", 0}}}});
  const Json& callers = answers[0];
  EXPECT_EQ(callers["count"], 0) << callers;
  const Json& under = callers["calls_below_floor"];
  EXPECT_EQ(under["total"], 1) << callers;
  EXPECT_EQ(under["by_confidence"], Json::parse(R"({"0.3":1})"));
  EXPECT_EQ(under["min_confidence"], 0.5);
  EXPECT_NE(under["note"].get<std::string>().find("below the confidence floor 0.5 (1 at 0.3)"), std::string::npos)
      << under;
  ASSERT_EQ(under["see_with"]["tool"], "ostrel_query");

  const Json shown = repo.answer("ostrel_query", under["see_with"]["arguments"]);
  ASSERT_EQ(shown["rows"].size(), 1u) << shown;
  EXPECT_EQ(shown["rows"][0]["name"], "weak");

  const Json& callees = answers[1];
  EXPECT_EQ(callees["calls_below_floor"]["total"], 1) << callees;
  EXPECT_NE(callees["calls_below_floor"]["note"].get<std::string>().find("out of the walked"), std::string::npos);
  EXPECT_EQ(callees["calls_below_floor"]["see_with"]["arguments"]["query"]["traverse"]["direction"], "out");
  EXPECT_FALSE(answers[2].contains("calls_below_floor")) << answers[2];  // every edge into helper is drawn
  EXPECT_FALSE(answers[3].contains("calls_below_floor")) << answers[3];  // nothing walked
}

// A search says how many nodes it matched and what bound cut its rows.
TEST(HeldBackEndToEnd, SearchSaysWhatItCut) {
  const Fixture repo("symbol_tools");
  const auto answers = repo.ask({{"ostrel_search", {{"query", "parse"}}},
                                 {"ostrel_search", {{"query", "parse"}, {"max_results", 1}}},
                                 {"ostrel_search", {{"query", "parse"}, {"max_results", 0}}}});
  const Json& whole = answers[0];
  ASSERT_GE(whole["count"], 3) << whole;
  EXPECT_EQ(whole["matched"], whole["count"]);
  EXPECT_EQ(whole["truncated"], false);
  EXPECT_FALSE(whole.contains("limit"));

  for (const auto& [cut, limit] : {std::pair{answers[1], 1}, std::pair{answers[2], 0}}) {
    EXPECT_EQ(cut["count"], limit) << cut;
    EXPECT_EQ(cut["symbols"].size(), static_cast<size_t>(limit));
    EXPECT_EQ(cut["matched"], whole["count"]) << cut;
    EXPECT_EQ(cut["truncated"], true);
    EXPECT_EQ(cut["limit"], limit);
    EXPECT_FALSE(cut.contains("matched_is_lower_bound"));
    EXPECT_NE(cut["note"].get<std::string>().find("(max_results " + std::to_string(limit) + ")"),
              std::string::npos)
        << cut;
  }
}

// The address a refusal gives for one of its candidates: the "id:" form
// where its message gives that form, else the candidate's id.
std::string address_given(const Json& refusal, const std::string& id) {
  const std::string message = refusal["message"].get<std::string>();
  const std::string form = "id:" + id;
  for (const char* after : {",", "."}) {
    if (message.find(form + after) != std::string::npos) return form;
  }
  return id;
}

// Every address a refusal hands out is asked back and resolves to exactly
// that node: a Ruby class method and instance method of one qualified
// name, a PHP anonymous class's constructor inside a named class. A search
// row's address is its node id: asked back, it names that node, or is
// refused with a form that does.
TEST(HeldBackEndToEnd, AddressesHandedOutResolveToTheirNode) {
  const Fixture repo("held_back");
  for (const std::string name : {"settings", "__construct"}) {
    const Json refused = repo.answer("ostrel_callers", {{"symbol", name}});
    ASSERT_EQ(refused.value("code", 0), -32602) << name << refused;
    const Json& candidates = refused["data"]["candidates"];
    ASSERT_GE(candidates.size(), 2u) << refused;
    testing::ToolCalls calls;
    for (const auto& candidate : candidates) {
      calls.push_back({"ostrel_callers", {{"symbol", address_given(refused, candidate["id"])}}});
    }
    const auto answers = repo.ask(calls);
    for (size_t i = 0; i < candidates.size(); ++i) {
      EXPECT_EQ(answers[i]["resolved"]["id"], candidates[i]["id"]) << name << "\n" << answers[i];
    }
  }
  const Json found = repo.answer("ostrel_search", {{"query", "settings"}, {"kind", "method"}});
  ASSERT_GE(found["count"], 1) << found;
  for (const auto& row : found["symbols"]) {
    const std::string id = row["address"];
    Json asked = repo.answer("ostrel_callers", {{"symbol", id}});
    if (asked.contains("code")) asked = repo.answer("ostrel_callers", {{"symbol", address_given(asked, id)}});
    EXPECT_EQ(asked["resolved"]["id"], id) << asked;
  }
}

// Three nested functions of one file carry one name: the file's address of
// that name is refused with all three, never answered about the first, and
// each candidate is reached through the address the refusal gives for it.
TEST(HeldBackEndToEnd, AFileAddressOfSeveralNamesakesIsRefusedEachReachable) {
  const Fixture repo("held_back");
  for (const std::string address : {"app/routes.py::index", "routes.py:index"}) {
    const Json refused = repo.answer("ostrel_impact", {{"symbol", address}});
    ASSERT_EQ(refused.value("code", 0), -32602) << refused;
    const Json& candidates = refused["data"]["candidates"];
    ASSERT_EQ(candidates.size(), 3u) << refused;
    EXPECT_NE(refused["message"].get<std::string>().find("is ambiguous: 3 symbols carry that exact name"),
              std::string::npos)
        << refused;
    testing::ToolCalls calls;
    for (const auto& candidate : candidates) {
      EXPECT_EQ(candidate["file"], "app/routes.py");
      calls.push_back({"ostrel_callers", {{"symbol", address_given(refused, candidate["id"])}}});
    }
    const auto answers = repo.ask(calls);
    for (size_t i = 0; i < candidates.size(); ++i) {
      EXPECT_EQ(answers[i]["resolved"]["id"], candidates[i]["id"]) << answers[i];
    }
    EXPECT_EQ(address_given(refused, candidates[0]["id"]), "id:app/routes.py::index") << refused;
  }
}

// The Java implementer names the interface with a type argument, which the
// index does not record: the empty answer says so, whether the interface
// is a type of the repository or one only its name is known of (a
// library's, which resolves to no node).
TEST(HeldBackEndToEnd, ImplementationsSayWhatHeritageTheIndexCannotSee) {
  const Fixture repo("held_back");
  const auto answers = repo.ask({{"ostrel_implementations", {{"trait_symbol", "Formatter"}}},
                                 {"ostrel_implementations", {{"trait_symbol", "Converter"}}}});
  for (const Json& answer : answers) {
    EXPECT_EQ(answer["count"], 0) << answer;
    ASSERT_TRUE(answer.contains("language_note")) << answer;
  }
  EXPECT_NE(answers[0]["language_note"].get<std::string>().find("`implements Formatter<PetType>`"),
            std::string::npos);
  const Json& library = answers[1];
  EXPECT_FALSE(library.contains("resolved_trait")) << library;
  const std::string note = library["language_note"];
  EXPECT_TRUE(note.starts_with("in Java, the indexer records an `implements` or `extends` edge only where")) << note;
  EXPECT_EQ(note.find("TypeScript"), std::string::npos) << note;  // the graph holds no TypeScript file
}

// `new PetType(...)` is a `uses` edge, not a call: callers of the class
// count it and point to the dependency walk, which lists it.
TEST(HeldBackEndToEnd, CallersOfAClassCountItsConstructions) {
  const Fixture repo("held_back");
  const Json callers = repo.answer("ostrel_callers", {{"symbol", "PetType"}});
  ASSERT_EQ(callers["resolved"]["kind"], "class") << callers;
  EXPECT_EQ(callers["count"], 0) << callers;
  const Json& uses = callers["uses_edges_in"];
  ASSERT_GE(uses["total"], 1) << callers;
  ASSERT_EQ(uses["see_with"]["tool"], "ostrel_dependencies");
  const Json dependents = repo.answer("ostrel_dependencies", uses["see_with"]["arguments"]);
  EXPECT_NE(dependents.dump().find("Owner"), std::string::npos) << dependents;
}

// A file whose parse failed in part: every answer drawn from the graph says
// so; a graph read in full adds nothing.
TEST(HeldBackEndToEnd, PartlyParsedFilesAreNoted) {
  const Fixture torn("held_back");
  const auto answers = torn.ask({{"ostrel_search", {{"query", "intact"}}},
                                 {"ostrel_structure", {{"scope", "file"}, {"path", "app/broken.py"}}},
                                 {"ostrel_callers", {{"symbol", "intact"}}},
                                 {"ostrel_callees", {{"symbol", "intact"}}}});
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.contains("parse")) << answer;
    EXPECT_GE(answer["parse"]["files_degraded"], 1) << answer;
    EXPECT_TRUE(answer["parse"]["note"].is_string()) << answer;
  }
  const Fixture whole("symbol_tools");
  for (const auto& answer : whole.ask({{"ostrel_search", {{"query", "run"}}},
                                       {"ostrel_structure", {{"scope", "project"}}},
                                       {"ostrel_callers", {{"symbol", "helper"}}},
                                       {"ostrel_callees", {{"symbol", "run"}}}})) {
    EXPECT_FALSE(answer.contains("parse")) << answer;
  }
}

// A Python and a JavaScript file each holding one Latin-1 byte in a comment
// are left out of the graph whole: the build names them in a counted
// warning, and the answers count them in their parse note, so a search
// that finds none of their functions does not read as complete. A graph
// built before the build recorded them says nothing of them.
TEST(HeldBackEndToEnd, FilesLeftOutWholeAreNamedByTheBuildAndCountedByTheAnswers) {
  testing::IsolatedHome home;
  testing::TempDir store, checkout;
  testing::write_file(checkout / "app/latin.py", "# caf\xe9\ndef hidden():\n    return 1\n");
  testing::write_file(checkout / "app/main.py", "def kept():\n    return 2\n\n\ndef run():\n    return kept()\n");
  testing::write_file(checkout / "web/legacy.js", "// caf\xe9\nfunction gone() { return 3; }\n");
  testing::init_repo(checkout.path());
  testing::commit_all(checkout.path());
  const Json report = testing::run_ostrel_build_report(checkout.path(), store.path());
  EXPECT_EQ(report["files"], 1) << report;
  const Json warnings = build_warnings(report);
  EXPECT_EQ(warnings,
            Json({"2 source files left out of the graph (Unsupported or failed to parse): app/latin.py (not valid "
                  "UTF-8), web/legacy.js (not valid UTF-8)"}))
      << report;
  const fs::path db = report["db_path"].get<std::string>();
  EXPECT_EQ(testing::query_rows(db, "SELECT COUNT(*) FROM graph_nodes WHERE file_path <> 'app/main.py'"), "0");

  const auto ask = [&](const testing::ToolCalls& calls) {
    const auto responses = testing::mcp_session({OSTREL_MCP_BIN, "--project-path", checkout.path().string()}, calls,
                                                {testing::environment_with_store(store.path())});
    std::vector<Json> out;
    for (size_t i = 0; i < calls.size(); ++i) {
      const Json& response = responses.at(static_cast<int>(i) + 2);
      out.push_back(response.contains("result")
                        ? Json::parse(response["result"]["content"][0]["text"].get<std::string>())
                        : response);
    }
    return out;
  };
  const auto answers = ask({{"ostrel_search", {{"query", "hidden"}}},
                            {"ostrel_callers", {{"symbol", "kept"}}},
                            {"ostrel_impact", {{"symbol", "kept"}}}});
  EXPECT_EQ(answers[0]["count"], 0) << answers[0];
  // Impact carries the coverage with its edge facts.
  for (const Json& parse : {answers[0].value("parse", Json()), answers[1].value("parse", Json()),
                            answers[2]["edges"].value("parse", Json())}) {
    ASSERT_TRUE(parse.is_object()) << answers[0] << answers[1] << answers[2];
    EXPECT_EQ(parse["files_dropped"], 2) << parse;
    EXPECT_EQ(parse["dropped_examples"], Json({"app/latin.py", "web/legacy.js"}));
    EXPECT_EQ(parse["files_degraded"], 0);
    EXPECT_TRUE(parse["note"].get<std::string>().starts_with("Incomplete: 2 source files were left out of the graph "
                                                             "whole"))
        << parse;
  }

  testing::run_sql(db, "UPDATE index_state SET stats_json = NULL;");
  const auto before = ask({{"ostrel_search", {{"query", "kept"}}}, {"ostrel_impact", {{"symbol", "kept"}}}});
  EXPECT_EQ(before[0]["count"], 1) << before[0];
  EXPECT_FALSE(before[0].contains("parse")) << before[0];
  EXPECT_FALSE(before[1]["edges"]["parse"].contains("files_dropped")) << before[1];
  EXPECT_TRUE(before[1]["edges"]["parse"]["note"].is_null()) << before[1];
}

// Source files larger than the size limit on an indexed file (a generated
// protobuf module, say) are left out of the graph: the build counts them in
// one warning naming the last of them and the limit, and the answers' parse
// object and note say that files were left out for their size, so "not
// found" does not read as "does not exist". A file of exactly the limit is
// indexed.
TEST(HeldBackEndToEnd, FilesOverTheSizeLimitAreCountedByTheBuildAndTheAnswers) {
  testing::IsolatedHome home;
  testing::TempDir store, checkout;
  const uint64_t limit = OstrelConfig::defaults().max_file_size;
  // `code` followed by a comment line that brings the file to `size` bytes.
  const auto padded = [](std::string code, uint64_t size) {
    code += "#" + std::string(size - code.size() - 2, 'x') + "\n";
    return code;
  };
  testing::write_file(checkout / "api/a_pb.py", padded("def generated_a():\n    return 1\n", limit + 1));
  testing::write_file(checkout / "api/edge.py", padded("def at_limit():\n    return 2\n", limit));
  testing::write_file(checkout / "api/z_pb.py", padded("def generated_z():\n    return 3\n", limit + 4096));
  testing::write_file(checkout / "app/main.py", "def run():\n    return 4\n");
  testing::init_repo(checkout.path());
  testing::commit_all(checkout.path());
  const Json report = testing::run_ostrel_build_report(checkout.path(), store.path());
  EXPECT_EQ(report["files"], 2) << report;
  const Json warnings = build_warnings(report);
  EXPECT_EQ(warnings, Json({"2 source files left out of the graph: larger than the size limit of " +
                            std::to_string(limit) + " bytes on an indexed file (last: api/z_pb.py)"}))
      << report;

  const auto responses = testing::mcp_session({OSTREL_MCP_BIN, "--project-path", checkout.path().string()},
                                              {{"ostrel_search", {{"query", "generated"}}},
                                               {"ostrel_search", {{"query", "at_limit"}}},
                                               {"ostrel_impact", {{"symbol", "run"}}}},
                                              {testing::environment_with_store(store.path())});
  std::vector<Json> answers;
  for (int i = 2; i < 5; ++i) {
    answers.push_back(Json::parse(responses.at(i)["result"]["content"][0]["text"].get<std::string>()));
  }
  EXPECT_EQ(answers[0]["count"], 0) << answers[0];
  EXPECT_EQ(answers[1]["count"], 1) << answers[1];
  for (const Json& parse : {answers[0].value("parse", Json()), answers[2]["edges"].value("parse", Json())}) {
    ASSERT_TRUE(parse.is_object()) << answers[0] << answers[2];
    EXPECT_EQ(parse["files_oversized"], 2) << parse;
    EXPECT_EQ(parse["oversized_examples"], Json({"api/a_pb.py", "api/z_pb.py"}));
    EXPECT_FALSE(parse.contains("files_dropped"));
    EXPECT_EQ(parse["note"],
              "Incomplete: 2 source files were left out of the graph for their size: larger than the limit of " +
                  std::to_string(limit) +
                  " bytes on an indexed file (generated code often is), so their symbols, calls and imports are "
                  "absent from this answer rather than non-existent. Left out — api/a_pb.py, api/z_pb.py.")
        << parse;
  }
}

}  // namespace
}  // namespace ostrel
