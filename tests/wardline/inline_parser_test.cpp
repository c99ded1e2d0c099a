// The inline comment parser: which lines become records, and the fields of
// the record each verb makes.
#include "wardline/inline_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::wardline {
namespace {

// Each record's JSON without its location, followed by "@<line>".
template <class R>
void dump_list(std::string& out, const char* name, const std::vector<R>& list) {
  for (const R& r : list) {
    std::string json = r.to_json();
    // Cuts from the location key to the end of the JSON and closes the object again:
    // {"reason":"x","location":{...}} becomes {"reason":"x"}. This needs location to be the last
    // key, as keys after it would be lost from the comparison. A record without the key makes
    // erase throw, because find then returns npos.
    json.erase(json.find(",\"location\":")) += "}";
    out += std::string(name) + " " + json + " @" + std::to_string(r.location.line) + "\n";
  }
}

// The text is grouped by kind in the fixed order below, not in the order of the source. Expected
// texts holding several kinds have to follow that order; within one kind the list's own order
// stays.
std::string dump(const WardlineReport& r) {
  std::string out;
  dump_list(out, "asset", r.assets);
  dump_list(out, "threat", r.threats);
  dump_list(out, "control", r.controls);
  dump_list(out, "actor", r.actors);
  dump_list(out, "exposure", r.exposures);
  dump_list(out, "mitigation", r.mitigations);
  dump_list(out, "entitlement", r.entitlements);
  dump_list(out, "confirmed", r.confirmed);
  dump_list(out, "acceptance", r.acceptances);
  dump_list(out, "audit", r.audits);
  dump_list(out, "shield", r.shields);
  dump_list(out, "flow", r.flows);
  dump_list(out, "boundary", r.boundaries);
  dump_list(out, "data", r.data_handling);
  return out;
}

// By default the text is read as a definitions file, where an annotation may stand anywhere on a
// line. Each call starts with an empty report, so nothing carries over from one case to the next.
std::string parse(std::string_view text, std::string_view path = "defs.ts", bool is_source = false) {
  WardlineReport report;
  IngestLog log;
  const auto counts = parse_comment(text, path, report, is_source, log);
  // Checked for each call, so the texts given to this helper must be valid UTF-8.
  EXPECT_EQ(counts.non_utf8_lines, 0u);
  return dump(report);
}

TEST(InlineParser, RecordsByVerb) {
  struct Case {
    std::string line;
    // Empty when the line makes no record. Several records are separated by a newline, with none
    // after the last.
    std::string records;
  };
  // Some rows do not fit the slot grammar and still make a record from looser extraction:
  // "App.Users #sqli" lacks the "to", yet gives asset and threat. A part that is not found becomes
  // "Unknown" or null. A flow chain gives one record for each arrow, so client, api and db make
  // two. The citation number with twenty nines does not fit in 64 bits; its line is null and its
  // raw text ends in ":0". Dots in an asset path become underscores in the id, empty parts
  // included: "App..Users." gives "app__users_".
  const Case cases[] = {
      {R"(@asset App.Users (#users) -- "User records")",
       R"(asset {"path":["App","Users"],"id":"users","description":"User records"} @1)"},
      {R"(@asset App.Users -- "User records")", ""},  // no "#": not accepted
      {"@asset #x", R"(asset {"path":["Unknown"],"id":"unknown","description":null} @1)"},
      {"@asset App..Users. #x", R"(asset {"path":["App","","Users",""],"id":"app__users_","description":null} @1)"},
      {"@threat SQL Injection (#sqli) [P1] cwe:CWE-89 owasp:A03:2021",
       R"(threat {"name":"SQL","canonical_name":"SQL","id":"sqli","severity":"high",)"
       R"("external_refs":["CWE-89","owasp:A03:2021"],"description":null} @1)"},
      {"@control Auth (#auth)", R"(control {"name":"Auth","canonical_name":"Auth","id":"auth","description":null} @1)"},
      {"@actor Admin (#admin)", R"(actor {"name":"Admin","canonical_name":"Admin","id":"admin","description":null} @1)"},
      {"@exposes App.Users to #sqli",
       R"(exposure {"asset":"App.Users","threat":"sqli","severity":null,"external_refs":[],"description":null} @1)"},
      {"@exposes App.Users #sqli",
       R"(exposure {"asset":"App.Users","threat":"sqli","severity":null,"external_refs":[],"description":null} @1)"},
      {"@exposes #users",
       R"(exposure {"asset":"Unknown","threat":"users","severity":null,"external_refs":[],"description":null} @1)"},
      {"@mitigates #api against #sqli using #stmts",
       R"(mitigation {"asset":"api","threat":"sqli","control":"stmts","description":null} @1)"},
      {"@mitigates #api against #sqli", R"(mitigation {"asset":"api","threat":"sqli","control":null,"description":null} @1)"},
      {"@mitigates api guards #sqli and #stmts",
       R"(mitigation {"asset":"api","threat":"sqli","control":"stmts","description":null} @1)"},
      {R"(@flows #client -> #api -> #db via TLS -- "hops")",
       R"(flow {"source":"client","target":"api","mechanism":null,"description":"hops"} @1)"
       "\n"
       R"(flow {"source":"api","target":"db","mechanism":null,"description":"hops"} @1)"},
      {R"(@accepts #sqli on #users by "Sec Team" until 2025-01-31 -- "legacy")",
       R"(acceptance {"asset":"users","threat":"sqli","accepted_by":"Sec Team","expires":"2025-01-31",)"
       R"("description":"legacy"} @1)"},
      {"@accepts #sqli on #users by sec-team, until 2025-01-31",
       R"(acceptance {"asset":"users","threat":"sqli","accepted_by":"sec-team","expires":"2025-01-31",)"
       R"("description":null} @1)"},
      {R"(@entitles #admin to delete-users on #users -- "see src/auth.rs:42")",
       R"(entitlement {"actor":"admin","capability":"delete-users","canonical_capability":"delete_users",)"
       R"("asset":"users","threat":null,"description":"see src/auth.rs:42",)"
       R"("citation":{"file":"src/auth.rs","line":42,"raw":"src/auth.rs:42"},"inert":false,"imprecise":true} @1)"},
      {R"(@entitles #ops to ?! -- "x.y:99999999999999999999")",
       R"(entitlement {"actor":"ops","capability":"unknown","canonical_capability":"unknown","asset":null,)"
       R"("threat":null,"description":"x.y:99999999999999999999",)"
       R"("citation":{"file":"x.y","line":null,"raw":"x.y:0"},"inert":false,"imprecise":true} @1)"},
      {R"(@confirmed #sqli on #users [critical])",
       R"(confirmed {"asset":"users","threat":"sqli","severity":"critical","external_refs":[],"description":null} @1)"},
      {R"(@shield #gen -- "generated code")", R"(shield {"reason":"generated code"} @1)"},
      {R"(@shield -- "generated code")", ""},
      {R"(@boundary between #web and #db)", R"(boundary {"asset_a":"web","asset_b":"db","id":null,"description":null} @1)"},
      {R"(@handles PII ON #users -- "x")", R"(data {"classification":"PII","asset":"users","description":"x"} @1)"},
      {R"(@data secret on vault.keys -- "x")", R"(data {"classification":"secret","asset":"vault.keys","description":"x"} @1)"},
      {R"(@audit users.table -- "check")", R"(audit {"asset":"users.table","description":"check"} @1)"},
      {R"(@comment -- "free text")", ""},
      {"@owns #api for billing", ""},
      {"@Asset Api (#api)", ""},
  };
  for (const Case& c : cases) {
    // Adds the newline that dump puts after the last record. The empty case stays empty, as dump
    // then returns nothing at all.
    const std::string expected = c.records.empty() ? "" : c.records + "\n";
    EXPECT_EQ(parse(c.line), expected) << c.line;
  }
}

TEST(InlineParser, UnknownVerbsAreDebugEvents) {
  WardlineReport report;
  IngestLog log;
  // Neither line makes a record, but only "owns" is logged: "comment" is a known verb that yields
  // nothing, so one event is expected and not two.
  parse_comment("@owns #api for billing\n@comment x\n", "d.ts", report, false, log);
  ASSERT_EQ(log.events().size(), 1u);
  EXPECT_EQ(log.events()[0].text(), "Wardline inline parser: unknown verb (verb: owns)");
  EXPECT_EQ(report.entry_count(), 0u);
}

TEST(InlineParser, SourceFilesTakeAnnotationsOnlyAtTheStartOfComments) {
  const std::string source =
      "import os\n"                                  // 1
      "# see @asset Api (#api)\n"                    // 2: not at the comment's start
      "x = \"@asset Str (#str)\"\n"                  // 3: not a comment line
      "# @asset Api (#api) @threat X (#x)\n"         // 4: the asset only
      "s = '''\n"                                    // 5
      "# @asset InString (#in)\n"                    // 6: a comment line inside a string
      "'''\n"                                        // 7
      "# @ASSET Api (#api)\n"                        // 8
      "def handler():\n"                             // 9
      "    pass\n";                                  // 10
  WardlineReport report;
  IngestLog log;
  parse_comment(source, "app/h.py", report, true, log);
  ASSERT_EQ(report.assets.size(), 1u);
  const WDAsset& a = report.assets[0];
  EXPECT_EQ(a.path, std::vector<std::string>{"Api"});
  EXPECT_EQ(a.location.to_json(),
            R"({"file":"app/h.py","line":4,"end_line":null,"parent_symbol":null,)"
            R"("anchor":{"scope":"symbol","symbol":null,"start_line":5,"end_line":7,"hash":null}})");
}

TEST(InlineParser, DefinitionsFilesReadEveryLine) {
  const std::string text = "export const x = \"@asset Api (#api)\";\n";
  // The annotation sits in a string on a line of code. A definitions file accepts it; the same
  // text read as a source file gives nothing, since the line is not a comment line. The newline is
  // a separate literal because a raw string would keep the backslash as it is.
  EXPECT_EQ(parse(text), R"(asset {"path":["Api"],"id":"api","description":null} @1)" "\n");
  EXPECT_EQ(parse(text, "src/x.ts", true), "");
}

TEST(InlineParser, FilesWithoutGrammarAnchorToTheWholeFile) {
  WardlineReport report;
  IngestLog log;
  parse_comment("#!/bin/sh\n# @asset Api (#api)\necho hi\r\n", "run.sh", report, true, log);
  ASSERT_EQ(report.assets.size(), 1u);
  EXPECT_EQ(report.assets[0].location.anchor->to_json(),
            R"({"scope":"file","symbol":null,"start_line":1,"end_line":3,"reason":"no-grammar","hash":null})");
}

TEST(InlineParser, BlockCommentLinesAndClosers) {
  const std::string source =
      "package main\n"
      "\n"
      "/*\n"
      " * @asset Api (#api)\n"
      " */\n"
      "/** @exposes #api to #sqli */\n"
      "func Serve() {}\n";
  WardlineReport report;
  IngestLog log;
  parse_comment(source, "main.go", report, true, log);
  ASSERT_EQ(report.assets.size(), 1u);
  ASSERT_EQ(report.exposures.size(), 1u);
  EXPECT_EQ(report.exposures[0].threat, "sqli");
  EXPECT_EQ(report.exposures[0].location.anchor->symbol, "Serve");
  EXPECT_EQ(report.assets[0].location.line, 4u);
}

TEST(InlineParser, CommentLinesThatAreNotUtf8AreCountedAndSkipped) {
  const std::string source = "# @asset Bad\xff (#bad)\n# @asset Good (#good)\nx = '\xfe'\n";
  WardlineReport report;
  IngestLog log;
  const auto counts = parse_comment(source, "a.py", report, true, log);
  EXPECT_EQ(counts.non_utf8_lines, 1u);
  ASSERT_EQ(report.assets.size(), 1u);
  EXPECT_EQ(report.assets[0].id, "good");
}

TEST(InlineParser, LinesSplitAtLineFeeds) {
  const auto split = detail::split_annotation_lines("a\r\nb\n\nc");
  EXPECT_EQ(split.lines, (std::vector<std::string_view>{"a", "b", "", "c"}));
  // Offsets count bytes of the original text. The carriage return is dropped from the line "a" but
  // still takes up a byte, so "b" starts at 3; the empty line has its own offset, 5.
  EXPECT_EQ(split.offsets, (std::vector<size_t>{0, 3, 5, 6}));
  // A final line feed ends the last line without adding an empty one after it, and an empty text
  // has no lines at all.
  EXPECT_EQ(detail::split_annotation_lines("a\n").lines.size(), 1u);
  EXPECT_TRUE(detail::split_annotation_lines("").lines.empty());
}

}  // namespace
}  // namespace ostrel::wardline
