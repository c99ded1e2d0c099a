/*
 * Checks how acceptance rows become a register: judged against a fixed date, sorted by status,
 * counted and written as JSON. acceptance() yields SQL text, TestGraph runs it, as_of() sets the
 * date and window, and load_register() reads the result. Because the date is passed in and not
 * taken from the clock, the expected day counts hold whenever the tests run. The vocabulary tests
 * need no graph; they pin filter words, verdicts read from JSON and schema texts.
 */
#include "security/acceptances.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"
#include "util/json.h"

namespace ostrel::security {
namespace {

using testing::TestGraph;

std::string acceptance(int line, const std::string& json, const std::optional<std::string>& by,
                       const std::optional<std::string>& expires, const std::string& node = "py:src/db.py:query") {
  return "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, accepted_by, expires) VALUES "
         "('acc" + std::to_string(line) + "', '" + node + "', 'src/db.py', " + std::to_string(line) + ", 'accepts', " +
         testing::sql_text(json) + ", " + testing::sql_text(by) + ", " + testing::sql_text(expires) + ");\n";
}

// The parse result is dereferenced unchecked, so date must be a valid calendar date. With the
// default window, 2025-03-10 makes 2025-04-09 the last expiring day.
RegisterOptions as_of(std::string_view date, uint32_t window = 30) {
  RegisterOptions options;
  options.as_of = *calendar::parse_date(date);
  options.expiring_within_days = window;
  return options;
}

// A failed load becomes an exception carrying the displayed error, which stops the test before it
// reads an absent value. The connection ends here, so the register must hold its own rows.
AcceptanceRegister load_register(const TestGraph& graph, const RegisterOptions& options) {
  auto conn = graph.connect();
  auto reg = AcceptanceRegister::load(conn, options);
  if (!reg) throw std::runtime_error(display(reg.error()));
  return std::move(*reg);
}

// The dates sit on the edges of the window: 03-09 is one day past and expired, 03-10 has 0 days
// left and still counts as expiring, 04-09 has 30 and is expiring too, and 04-10 has 31 and is
// current. Row 8 has neither a date nor readable JSON, yet must still be listed.
TEST(AcceptanceRegisterTest, OrdersExpiredExpiringUndatedAndCurrentAroundTheDate) {
  TestGraph graph("graphs/security.sql");
  graph.exec("DELETE FROM annotations;" +
             acceptance(1, R"({"asset":"#tokens","threat":"# sqli","description":"legacy"})", "alice", "2025-04-10") +
             acceptance(2, "{}", "bob", "2025-03-09") + acceptance(3, "{}", "   ", "2025-03-10") +
             acceptance(4, "{}", std::nullopt, "2025-04-09") + acceptance(5, "{}", "carol", " 2025-04-10 ") +
             acceptance(6, "{}", "dan", "2027-13-45") + acceptance(7, "{}", "erin", "next year") +
             acceptance(8, "not json", std::nullopt, std::nullopt, "file:src/db.py") +
             "INSERT INTO annotations (id, file_path, line, verb, annotation_json) VALUES "
             "('t1', 'model.yaml', 1, 'threat', '{\"id\":\"sqli\",\"name\":\"SQL injection\",\"severity\":\"high\"}'),"
             "('s1', 'model.yaml', 2, 'asset', '{\"id\":\"tokens\",\"path\":[\"App\",\"Auth\",\"Tokens\"]}');");
  const AcceptanceRegister reg = load_register(graph, as_of("2025-03-10"));
  std::vector<std::pair<int64_t, std::string>> order;
  for (const auto& e : reg.acceptances) order.emplace_back(e.line, std::string(to_text(e.status)));
  EXPECT_EQ(order, (std::vector<std::pair<int64_t, std::string>>{{2, "expired"},
                                                                  {3, "expiring"},
                                                                  {4, "expiring"},
                                                                  {6, "malformed"},
                                                                  {7, "malformed"},
                                                                  {8, "perpetual"},
                                                                  {1, "current"},
                                                                  {5, "current"}}));
  // Rows 1, 2, 5, 6 and 7 are signed; an unreadable date does not cost a row its signer.
  EXPECT_EQ(reg.by_attribution, (std::map<std::string, uint64_t>{{"signed", 5}, {"unattributed", 3}}));
  // The references stay as written, with the resolved names beside them: "#tokens" finds the asset
  // whose id is tokens and joins its path with dots.
  EXPECT_EQ(json::write(to_json(reg.acceptances[6])), json::write(Json::parse(R"({
    "asset": "#tokens", "asset_name": "App.Auth.Tokens", "threat": "# sqli", "threat_name": "SQL injection",
    "threat_severity": "high", "accepted_by": "alice", "attribution": "signed", "expires": "2025-04-10",
    "status": "current", "days_remaining": 31, "rationale": "legacy", "file": "src/db.py", "line": 1,
    "node_id": "py:src/db.py:query"})")));
  // A blank signer is no signer; a file-anchored acceptance has no node id.
  EXPECT_EQ(reg.acceptances[1].attribution, Attribution::Unattributed);
  EXPECT_FALSE(reg.acceptances[1].accepted_by.has_value());
  EXPECT_EQ(reg.acceptances[1].days_remaining, 0);
  EXPECT_FALSE(to_json(reg.acceptances[5]).contains("node_id"));
  // The padding is ignored when row 5 is judged, but the stored text is returned unchanged.
  EXPECT_EQ(reg.acceptances[7].expires, " 2025-04-10 ");
  EXPECT_EQ(reg.acceptances[0].days_remaining, -1);
  EXPECT_FALSE(reg.acceptances[3].days_remaining.has_value());

  // Filter words ignore case, and actionable means expired plus expiring, so rows 2, 3 and 4 come
  // back out of 8.
  auto narrowed = as_of("2025-03-10").with_filters("ACTIONABLE", std::nullopt);
  ASSERT_TRUE(narrowed.has_value());
  const AcceptanceRegister actionable = load_register(graph, *narrowed);
  EXPECT_EQ(actionable.total, 8u);
  EXPECT_EQ(actionable.returned, 3u);
  EXPECT_EQ(actionable.by_status.at("current"), 2u);
  // The counts describe the register, before the filters, and the answer
  // says so.
  EXPECT_EQ(actionable.by_status, reg.by_status);
  EXPECT_EQ(to_json(actionable)["counts_note"], std::string(kRegisterCountsNote));
}

// Without the columns, the annotation JSON can still answer: row 1 is signed and expired nine days
// before the date. Row 2 has nothing there either and reads as unrecorded, not perpetual or
// unattributed, since there is no column whose emptiness would mean something. graph_records
// describes the columns alone, so row 1 does not change it.
TEST(AcceptanceRegisterTest, AGraphWithoutTheOptionalColumnsSaysSo) {
  TestGraph graph("graphs/security.sql");
  // Order matters: acceptance() names both columns, so the rows go in before these are dropped.
  // The index goes before expires because an index over a column can block its removal.
  graph.exec("DELETE FROM annotations;" + acceptance(1, R"({"expires":"2025-03-01","accepted_by":"zoe"})", {}, {}) +
             acceptance(2, "{}", {}, {}) +
             "DROP INDEX idx_annotations_expires; ALTER TABLE annotations DROP COLUMN accepted_by; ALTER TABLE annotations DROP COLUMN expires;");
  const AcceptanceRegister reg = load_register(graph, as_of("2025-03-10"));
  EXPECT_EQ(json::write(to_json(reg)["graph_records"]), R"({"attribution":false,"expiry":false})");
  ASSERT_EQ(reg.acceptances.size(), 2u);
  EXPECT_EQ(reg.acceptances[0].status, ExpiryStatus::Expired);
  EXPECT_EQ(reg.acceptances[0].attribution, Attribution::Signed);
  EXPECT_EQ(reg.acceptances[1].status, ExpiryStatus::Unrecorded);
  EXPECT_EQ(reg.acceptances[1].attribution, Attribution::Unrecorded);
}

// Calls load directly, as load_register would throw on the expected error. An empty register here
// would wrongly read as no accepted risks.
TEST(AcceptanceRegisterTest, AnUnreadableTableFailsTheRegister) {
  TestGraph graph("graphs/security.sql");
  testing::corrupt_table(graph.path(), "annotations");
  auto conn = graph.connect();
  EXPECT_FALSE(AcceptanceRegister::load(conn, as_of("2025-03-10")).has_value());
}

// Words are trimmed and lowercased before lookup, and a blank one sets no filter. Refusals quote
// the normalised word, so "Soon " is reported as 'soon'; when both words are wrong, the status
// refusal is returned.
TEST(AcceptanceVocabularyTest, FilterWordsAndTheirRefusals) {
  const auto status = as_of("2025-03-10").with_filters(" Expired ", " UNRECORDED");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->statuses, std::vector<ExpiryStatus>{ExpiryStatus::Expired});
  EXPECT_EQ(status->attributions, std::vector<Attribution>{Attribution::Unrecorded});
  EXPECT_EQ(as_of("2025-03-10").with_filters("unrecorded", "  ")->statuses,
            std::vector<ExpiryStatus>{ExpiryStatus::Unrecorded});
  EXPECT_TRUE(as_of("2025-03-10").with_filters("   ", std::nullopt)->statuses.empty());
  const std::string soon =
      "unknown status filter 'soon'. Valid: expired, expiring, current, perpetual, malformed, unrecorded, actionable "
      "(= expired + expiring).";
  EXPECT_EQ(as_of("2025-03-10").with_filters("soon", "nobody").error(), soon);
  EXPECT_EQ(as_of("2025-03-10").with_filters("Soon ", std::nullopt).error(), soon);
  EXPECT_EQ(as_of("2025-03-10").with_filters(std::nullopt, "Nobody").error(),
            "unknown attribution filter 'nobody'. Valid: signed, unattributed, unrecorded.");
}

// Unlike the filters, this reading does not fold case, so "Expired" is refused. A verdict may be a
// plain string or an object with the verdict as key and null as value; a number is an error.
TEST(AcceptanceVocabularyTest, VerdictsReadFromJsonExactly) {
  EXPECT_EQ(*expiry_status_from_json(Json("expiring")), ExpiryStatus::Expiring);
  EXPECT_EQ(*attribution_from_json(Json::parse(R"({"unattributed": null})")), Attribution::Unattributed);
  EXPECT_EQ(expiry_status_from_json(Json("Expired")).error(),
            "unknown ExpiryStatus 'Expired'; expected one of: expired, expiring, malformed, unrecorded, perpetual, "
            "current");
  EXPECT_FALSE(attribution_from_json(Json(3)).has_value());
}

// A change of wording or line breaks in a schema fails here, so both sides must be edited
// together. In the raw literals \n stays two characters, matching the escape that json::write
// emits.
TEST(AcceptanceVocabularyTest, SchemaTextsByteForByte) {
  EXPECT_EQ(json::write(expiry_status_schema()),
            R"j({"description":"Where this acceptance stands against the calendar.\n\nOrdered by what a reviewer has to do about it, which is also the sort order\nof the register: an expired acceptance is an open risk *now*, one expiring\nis a decision to make before it becomes one, and the three middle states are\ndata problems that stop the register from answering at all.","oneOf":[{"const":"expired","description":"The last day this acceptance covered anything is in the past. The risk\nit silenced is open again.","type":"string"},{"const":"expiring","description":"Still covering, but lapses inside the window.","type":"string"},{"const":"malformed","description":"A date is recorded and it is not malformed, but it is not a date: a\nvalue the graph holds that no calendar can place. Wardline validates\nthe *shape* `YYYY-MM-DD` and leaves calendar validity alone, so\n`2027-13-45` can reach a row — and treating an unreadable date as \"not\nyet passed\" is the one reading that silently favours clean.","type":"string"},{"const":"unrecorded","description":"This graph has no `expires` column, so no expiry claim can be made about\nany row in it. Distinct from [`Self::Perpetual`] for the same reason\n[`Attribution::Unrecorded`] is distinct from\n[`Attribution::Unattributed`].","type":"string"},{"const":"perpetual","description":"The graph records expiry, and this acceptance carries none: it was\nsigned with no end date and lapses never.","type":"string"},{"const":"current","description":"Covering, and beyond the window.","type":"string"}]})j");
  EXPECT_EQ(json::write(attribution_schema()),
            R"j({"description":"Whose name is on this acceptance.\n\nThree states, not two, because \"no name\" is ambiguous between a real\ngovernance gap and a graph that never stored the answer. See the module\ndocs.","oneOf":[{"const":"signed","description":"A human's name is on the decision.","type":"string"},{"const":"unattributed","description":"The graph records attribution, and this acceptance carries none:\nWardline parsed it and no `by` clause was written. A finding.","type":"string"},{"const":"unrecorded","description":"This graph has no `accepted_by` column — it was written by ingest code\nthat discarded the field. Says nothing about whether a human signed.","type":"string"}]})j");
}

}  // namespace
}  // namespace ostrel::security
