/*
 * Checks how report JSON is read into records and written back. Whole documents go through
 * WardlineReport::from_json and single records through read_record; both give either a value or an
 * error, and the error from a whole document also carries a reason and a position. The first tests
 * feed tables of small documents to the reader and look for a word in the reason of a refusal. The
 * later ones compare the text from to_json exactly, so a change to key order or to the handling of
 * absent values shows up here. The last test joins both directions by reading written text again.
 */
#include "wardline/report.h"

#include <gtest/gtest.h>

#include <string>

#include "util/files.h"

namespace ostrel::wardline {
namespace {

// An asset report whose location line is `line` as written.
std::string asset_with_line(const std::string& line) {
  // The text goes in without quotes, so a case can try any JSON token as the line, including a
  // string or null.
  return R"({"assets":[{"path":["App"],"location":{"file":"a.py","line":)" + line + "}}]}";
}

// A report with one anchor object holding `anchor` members.
std::string anchor_report(const std::string& anchor) {
  // The members go in as raw text, which lets a case repeat a key or use an unknown one.
  return R"({"audits":[{"asset":"db","location":{"file":"a.py","line":1,"anchor":{)" + anchor + "}}}]}";
}

std::string location_report(const std::string& location) {
  return R"({"shields":[{"reason":null,"location":)" + location + "}]}";
}

// Integers are plain digits within 64 bits. A line the graph cannot store
// as a signed integer is still read: only its row's insert fails, later.
TEST(ReportIntegers, OnlyPlainDigitsWithin64Bits) {
  struct Case {
    const char* written;
    bool accepted;
  };
  // The accepted values reach past 2^63-1 up to 2^64-1, and 2^64 is the first one refused. The
  // written form counts, not the value: -0, 2.0 and 1e3 are whole numbers and are still refused.
  const Case cases[] = {
      {"0", true},     {"9223372036854775807", true},  {"9223372036854775808", true},
      {"-1", false},   {"18446744073709551615", true},  {"18446744073709551616", false},
      {"-0", false},   {"1.5", false},                  {"2.0", false},
      {"1e3", false},  {"\"1\"", false},                {"null", false},
      {"true", false}, {"1.0", false},
  };
  for (const auto& c : cases) {
    const auto report = WardlineReport::from_json(asset_with_line(c.written));
    EXPECT_EQ(report.has_value(), c.accepted) << c.written;
    // error() may be read only when there is no value. If a case is wrongly accepted, the check
    // above reports it and this one is passed over.
    if (!c.accepted && !report) {
      EXPECT_NE(report.error().reason.find("\"line\""), std::string::npos) << c.written;
    }
  }
  const auto max = WardlineReport::from_json(asset_with_line("18446744073709551615"));
  ASSERT_TRUE(max);
  // The largest value must come back digit for digit; a detour through a double would round it to
  // 2^64.
  EXPECT_EQ(max->assets.at(0).location.line, 18446744073709551615ull);
  // An end line too, and a count of the producer's metadata.
  EXPECT_TRUE(WardlineReport::from_json(
      R"({"shields":[{"reason":null,"location":{"file":"a.py","line":1,"end_line":18446744073709551615}}]})"));
  // 2^63, one more than a signed 64-bit integer can hold.
  EXPECT_TRUE(WardlineReport::from_json(R"({"source_files":9223372036854775808})"));
}

// Whole documents: accepted or refused, and a word the refusal must name.
TEST(ReportReading, DocumentTable) {
  struct Case {
    std::string text;
    bool accepted;
    // For an empty string find() gives position 0, so such a case checks the refusal and leaves
    // the wording open.
    std::string names;  // substring of the reason when refused
  };
  // Array forms need the bare object, without its key. loc.substr(11) cuts off the 11 characters
  // of "location": with its quotes and colon.
  const std::string loc = R"("location":{"file":"f","line":1})";
  // The shortest array form of a report: the six fields from version to metadata, which may all be
  // null. The lists after them may be left out.
  const std::string six_nulls = "[null,null,null,null,null,null]";
  // Six nulls and 16 lists make 22 elements. A full report has 21: the six leading fields, 14
  // record lists and filtered_by_features.
  std::string twenty_two = "[null,null,null,null,null,null";
  for (int i = 0; i < 16; ++i) twenty_two += ",[]";
  twenty_two += "]";
  // Several rules meet in this table. A known key may occur once, while an unknown one may repeat
  // with any values. Key names are matched by case, so "Assets" is unknown and its null is
  // ignored, and "Name" does not stand in for "name". "hash" and "content_hash" are two spellings
  // of one key, so having both counts as a repeat. Null suits an optional scalar or the metadata
  // but not a list. Array forms have a least length, such as four for a location, and the location
  // and the report show an upper one.
  const Case cases[] = {
      {"{}", true, ""},
      {"{}\n\n", true, ""},
      {" \t\r\n{}", true, ""},
      {"\xEF\xBB\xBF{}", false, "byte-order mark"},
      {"{} x", false, ""},
      {"{}{}", false, ""},
      {"", false, ""},
      {"null", false, "object or array"},
      {R"({"version":null,"version":"1"})", false, "\"version\" occurs twice"},
      {R"({"assets":[],"assets":[]})", false, "\"assets\" occurs twice"},
      {R"({"x":1,"x":"s","x":{"a":[1,{"b":null}]}})", true, ""},
      {R"({"Assets":null})", true, ""},
      {R"({"assets":null})", false, "\"assets\""},
      {R"({"metadata":null})", true, ""},
      {R"({"version":2})", false, "\"version\""},
      {R"({"source_files":null})", true, ""},
      {R"({"metadata":{"parse":{"errors":0,"warnings":0}}})", false, "missing key \"unparsed_annotations\""},
      {R"({"metadata":{"parse":{"errors":null,"warnings":0,"unparsed_annotations":0}}})", false, "\"errors\""},
      {R"({"metadata":{"parse":{}}})", false, "missing key \"errors\""},
      {six_nulls, true, ""},
      {"[null,null,null,null,null]", false, "at least 6"},
      {twenty_two, false, "more than 21"},
      {R"({"assets":[null]})", false, "an element of \"assets\""},
      {R"({"assets":[{"id":"x",)" + loc + "}]}", false, "missing key \"path\""},
      {R"({"threats":[{"canonical_name":"t"}]})", false, "missing key \"name\""},
      {R"({"threats":[{"Name":"t","canonical_name":"t",)" + loc + "}]}", false, "missing key \"name\""},
      {R"({"threats":[["t","t",null,null,[],null,)" + loc.substr(11) + "]]}", true, ""},
      {R"({"threats":[["t","t",null,null,[],null]]})", false, "at least 7"},
      {R"({"threats":[["t","t",null,null,null,null,)" + loc.substr(11) + "]]}", false, "external_refs"},
      {R"({"exposures":[{"asset":"a","threat":"t","external_refs":null,)" + loc + "}]}", false, "external_refs"},
      {R"({"exposures":[{"asset":"a","threat":"t","external_refs":[1],)" + loc + "}]}", false, "external_refs"},
      {R"({"entitlements":[{"actor":"a","capability":"c","inert":"true",)" + loc + "}]}", false, "\"inert\""},
      {R"({"entitlements":[{"actor":"a","capability":"c","inert":1,)" + loc + "}]}", false, "\"inert\""},
      {R"({"entitlements":[{"actor":"a","capability":"c","dataflow":[{}],)" + loc + "}]}", true, ""},
      {R"({"entitlements":[["a","c",null,null,null,null,null,null,null]]})", false, "at least 10"},
      {R"({"boundaries":[{"asset_b":"b"}]})", false, "missing key \"asset_a\""},
      {R"({"filtered_by_features":[]})", true, ""},
      {R"({"filtered_by_features":[null]})", false, "filtered_by_features"},
      {"{\"version\":\"\xFF\"}", false, "UTF-8"},
      {"{\"version\":\"\xED\xA0\x80\"}", false, "UTF-8"},
      {R"({"version":"\ud800"})", false, "surrogate"},
      {anchor_report(R"("hash":"h","content_hash":"h")"), false, "\"hash\" occurs twice"},
      {anchor_report(R"("content_hash":"h","hash":null)"), false, "\"hash\" occurs twice"},
      {anchor_report(R"("Scope":[1,{"x":2}])"), true, ""},
      {location_report(R"(["f",7,null,null])"), true, ""},
      {location_report(R"(["f",7,null])"), false, "at least 4"},
      {location_report(R"(["f",7,null,null,null,null,null,null])"), false, "more than 7"},
      {location_report(R"({"line":1})"), false, "missing key \"file\""},
      {location_report("null"), false, "\"location\""},
  };
  for (const auto& c : cases) {
    const auto report = WardlineReport::from_json(c.text);
    EXPECT_EQ(report.has_value(), c.accepted) << c.text;
    // The reason is compared only when a refusal was both expected and received.
    if (!report && !c.accepted) {
      EXPECT_NE(report.error().reason.find(c.names), std::string::npos) << report.error().message();
    }
  }
}

TEST(ReportReading, FaultCarriesItsPosition) {
  // The repeated key has a string first and null second. The repeat itself is the fault, whatever
  // the values are.
  const auto report = WardlineReport::from_json("{\n  \"version\": \"1\",\n  \"version\": null\n}");
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().line, 3u);
  EXPECT_EQ(report.error().column, 11u);  // the closing quote of the repeated key
  EXPECT_EQ(report.error().message(), "key \"version\" occurs twice in one WardlineReport at line 3, column 11 (byte 31)");

  const auto syntax = WardlineReport::from_json("{\"version\": tru}");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().line, 1u);
  EXPECT_NE(syntax.error().reason.find("invalid literal"), std::string::npos) << syntax.error().reason;
  // nlohmann/json starts its messages with a tag such as [json.exception.parse_error.101]. The
  // reason keeps the useful part and must not show that tag.
  EXPECT_EQ(syntax.error().reason.find("json.exception"), std::string::npos);
}

TEST(ReportReading, NestingAndSizeLimits) {
  // The arrays sit inside the outer object, which is a level itself, so the document is levels + 1
  // deep. They also sit under an unknown key, which shows that ignored values count towards the
  // depth.
  const auto nested = [](size_t levels) {
    return R"({"unknown":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // kMaxReportDepth - 1 arrays and the object come to exactly the limit, which is still allowed.
  EXPECT_TRUE(WardlineReport::from_json(nested(kMaxReportDepth - 1)));
  const auto deep = WardlineReport::from_json(nested(kMaxReportDepth));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().reason.find("deeper than"), std::string::npos);
  // A million levels must end in an ordinary refusal. Parsing that recursed once per level without
  // a limit could run out of stack here.
  EXPECT_FALSE(WardlineReport::from_json(nested(1'000'000)));

  std::string large = "{}";
  // The padding is plain whitespace, so the document is valid JSON and only its size can be the
  // reason for a refusal.
  large.resize(kProjectFileCap + 1, ' ');
  const auto refused = WardlineReport::from_json(large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().offset, kProjectFileCap + 1);
  // One byte less gives exactly kProjectFileCap, the largest size accepted.
  large.pop_back();
  EXPECT_TRUE(WardlineReport::from_json(large));
}

TEST(ReportReading, ArrayFormsFillInTableOrder) {
  const auto report = WardlineReport::from_json(
      location_report(R"(["f",7,null,null])") + "\n");
  ASSERT_TRUE(report);
  // Elements go to fields by position. The optional fields after the fourth were not given, and
  // their keys are missing from the output instead of being written as null.
  EXPECT_EQ(report->shields.at(0).location.to_json(), R"({"file":"f","line":7,"end_line":null,"parent_symbol":null})");

  // Four elements fill scope, symbol, start_line and end_line in that order. The null leaves
  // symbol unset, and reason and hash stay unset because the array ends before them.
  const auto anchor = read_record<AnchorInfo>(R"(["file",null,1,40])");
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->scope, "file");
  EXPECT_FALSE(anchor->symbol);
  EXPECT_EQ(anchor->start_line, 1u);
  EXPECT_EQ(anchor->end_line, 40u);
  EXPECT_FALSE(anchor->reason || anchor->hash);
}

TEST(ReportWriting, EmptyReportHasAllKeysInOrder) {
  const auto report = WardlineReport::from_json("{}");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->entry_count(), 0u);
  // Absent scalars are written as null and absent record lists as []. filtered_by_features is the
  // list that is null when absent, so a reader can tell "not filtered" from an empty filter.
  EXPECT_EQ(report->to_json(),
            R"({"version":null,"project":null,"generated_at":null,"source_files":null,)"
            R"("annotations_parsed":null,"metadata":null,"assets":[],"threats":[],"controls":[],)"
            R"("mitigations":[],"exposures":[],"flows":[],"boundaries":[],"data_handling":[],)"
            R"("shields":[],"actors":[],"entitlements":[],"confirmed":[],"acceptances":[],"audits":[],)"
            R"("filtered_by_features":null})");
}

TEST(ReportWriting, MetadataWritesParseLastOnlyWhenPresent) {
  ReportMetadata meta;
  meta.repo = "r";
  // The text ends right after annotation_hash: an absent parse state gives no key at all, unlike
  // the other members, which are written as null.
  EXPECT_EQ(meta.to_json(),
            R"({"schema_version":null,"wardline_version":null,"repo":"r","commit_sha":null,"branch":null,)"
            R"("generated_at":null,"workspace":null,"annotation_hash":null})");
  meta.parse = ReportParseState{1, 2, 3};
  // The comma before the key and the two closing braces after the counts prove the position:
  // nothing follows parse in the metadata object.
  EXPECT_NE(meta.to_json().find(R"(,"parse":{"errors":1,"warnings":2,"unparsed_annotations":3}})"),
            std::string::npos);
}

TEST(ReportWriting, LocationsAndAnchorsLeaveOutAbsentOptionalKeys) {
  const auto anchored = WardlineReport::from_json(anchor_report(R"("content_hash":"abc")"));
  ASSERT_TRUE(anchored);
  // Absent scope and reason are left out, whereas symbol and the two lines are written as null.
  // The value read under "content_hash" is written under "hash".
  EXPECT_EQ(anchored->audits.at(0).location.anchor->to_json(),
            R"({"symbol":null,"start_line":null,"end_line":null,"hash":"abc"})");

  // A null anchor reads like an absent one, so no anchor key is written back. origin_line is kept
  // even though no other origin field comes with it.
  const auto origin = read_record<SourceLocation>(R"({"file":"f","line":2,"origin_line":3,"anchor":null})");
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->to_json(), R"({"file":"f","line":2,"end_line":null,"parent_symbol":null,"origin_line":3})");

  // The initializer goes by member order: scope, symbol, start_line, end_line, reason, hash.
  // Reordering the struct would shift these values without changing this line.
  AnchorInfo full{"symbol", "run", 1, 9, "first-node", std::nullopt};
  EXPECT_EQ(full.to_json(),
            R"({"scope":"symbol","symbol":"run","start_line":1,"end_line":9,"reason":"first-node","hash":null})");
}

TEST(ReportWriting, StringsAreEscapedMinimally) {
  WDShield shield;
  // One string covers the kinds of character that matter: a line break, a quote, a two-byte UTF-8
  // letter, a slash, a control character and a backslash.
  shield.reason = std::string("a\nb\"c\xC3\xA9/d\x1F\\");
  shield.location.file = "f";
  EXPECT_EQ(shield.to_json(),
            "{\"reason\":\"a\\nb\\\"c\xC3\xA9/d\\u001f\\\\\",\"location\":{\"file\":\"f\",\"line\":0,"
            "\"end_line\":null,\"parent_symbol\":null}}");
}

TEST(ReportWriting, ExposureAndConfirmedWriteTheSameText) {
  const std::string record =
      R"({"asset":"db","threat":"sqli","severity":"high","external_refs":["CWE-89"],)"
      R"("location":{"file":"q.py","line":4,"end_line":6}})";
  // The same record text goes into both lists, so a difference in the output can come only from
  // the two record types.
  const auto report = WardlineReport::from_json(R"({"exposures":[)" + record + R"(],"confirmed":[)" + record + "]}");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->exposures.at(0).to_json(), report->confirmed.at(0).to_json());
  // description and parent_symbol were not in the input and appear as null, each at its fixed
  // place in the key order.
  EXPECT_EQ(report->exposures.at(0).to_json(),
            R"({"asset":"db","threat":"sqli","severity":"high","external_refs":["CWE-89"],"description":null,)"
            R"("location":{"file":"q.py","line":4,"end_line":6,"parent_symbol":null}})");
}

TEST(ReportRecords, EntitlementEffectiveFlags) {
  struct Case {
    // Spliced in between capability and location, so a fragment that is not empty has to end with
    // a comma.
    const char* members;
    bool inert;
    bool imprecise;
  };
  // A flag written as true or false is taken as it stands, and null counts as not written. With
  // nothing written both flags are true. A citation together with a threat clears both, while a
  // threat alone leaves inert true, as the fourth case shows.
  const Case cases[] = {
      {"", true, true},
      {R"("citation":{"file":"e.md"},"threat":"t",)", false, false},
      {R"("inert":false,)", false, true},
      {R"("imprecise":true,"threat":"t",)", true, true},
      {R"("inert":null,"citation":null,)", true, true},
  };
  for (const auto& c : cases) {
    const auto e = read_record<WDEntitlement>(std::string(R"({"actor":"a","capability":"c",)") + c.members +
                                              R"("location":{"file":"f","line":1}})");
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // record that was read successfully.
    ASSERT_TRUE(e) << c.members << e.error().message();
    EXPECT_EQ(e->effective_inert(), c.inert) << c.members;
    EXPECT_EQ(e->effective_imprecise(), c.imprecise) << c.members;
  }
  const auto bare = read_record<WDEntitlement>(R"({"actor":"a","capability":"c","location":{"file":"f","line":1}})");
  ASSERT_TRUE(bare);
  // The effective flags are worked out on request and do not leak into the output. This record
  // counts as inert and imprecise, yet both keys are written as null, which keeps "not stated"
  // apart from "stated as true".
  EXPECT_EQ(bare->to_json(),
            R"({"actor":"a","capability":"c","canonical_capability":null,"asset":null,"threat":null,)"
            R"("description":null,"citation":null,"inert":null,"imprecise":null,)"
            R"("location":{"file":"f","line":1,"end_line":null,"parent_symbol":null}})");
}

TEST(ReportRecords, DeclarationAndBoundaryKeys) {
  // Without an id, the key is the path joined with dots.
  WDAsset asset{{"App", "Auth", "Tokens"}};
  EXPECT_EQ(asset.key(), "App.Auth.Tokens");
  asset.id = "";
  EXPECT_EQ(asset.key(), "");
  // No id and no path give an empty key, not a failure.
  EXPECT_EQ(WDAsset{}.key(), "");

  // The key comes from the second value, the canonical name, and not from the display name. An id,
  // once set, takes precedence over it.
  WDThreat threat{"SQL injection", "sql-injection"};
  EXPECT_EQ(threat.key(), "sql-injection");
  threat.id = "T1";
  EXPECT_EQ(threat.key(), "T1");

  WDBoundary boundary{"Internet", "Backend"};
  // Without an id the two sides are joined with a colon in the order given, so swapping them gives
  // a different key.
  EXPECT_EQ(boundary.key(), "Internet:Backend");
  boundary.id = "tb-1";
  EXPECT_EQ(boundary.key(), "tb-1");
}

TEST(ReportRoundTrip, WrittenTextReadsBackToTheSameText) {
  // Object and array forms are mixed on purpose: parse, one location, the flow and the citation
  // are arrays, and many optional keys are absent. One input thus runs both ways of filling a
  // record.
  const std::string text = R"({"version":"2","metadata":{"wardline_version":"0.9","parse":[0,1,2]},
    "assets":[{"path":["App","Db"],"location":{"file":"a.py","line":1,"anchor":{"scope":"symbol","content_hash":"x"}}}],
    "controls":[{"name":"C","canonical_name":"c","location":["c.py",2,null,"Cls","orig.py",9]}],
    "actors":[{"name":"A","canonical_name":"a","location":{"file":"x","line":3}}],
    "mitigations":[{"asset":"App.Db","threat":"t","control":"c","location":{"file":"m","line":5}}],
    "flows":[["a","b","https",null,{"file":"f","line":6}]],
    "acceptances":[{"asset":"a","threat":"t","expires":"soon","location":{"file":"f","line":7}}],
    "entitlements":[{"actor":"a","capability":"read","citation":["e.md",3,"e.md:3"],"inert":true,"location":{"file":"f","line":8}}],
    "data_handling":[{"classification":"pii","asset":"a","location":{"file":"f","line":9}}],
    "filtered_by_features":["auth"], "extra":{"ignored":[1,2,3]}})";
  const auto first = WardlineReport::from_json(text);
  ASSERT_TRUE(first) << first.error().message();
  const std::string written = first->to_json();
  const auto second = WardlineReport::from_json(written);
  ASSERT_TRUE(second) << second.error().message();
  // The second writing is compared with the first and not with the input, which uses array forms
  // and leaves keys out. Once normalized, the text must not change again.
  EXPECT_EQ(second->to_json(), written);
  // One record in each of eight lists: assets, controls, actors, mitigations, flows, acceptances,
  // entitlements and data_handling. The feature filter is not counted.
  EXPECT_EQ(second->entry_count(), 8u);
  // The 9 was the sixth element of the control's location array, and it must survive the change to
  // the object form.
  EXPECT_EQ(second->controls.at(0).location.origin_line, 9u);
  EXPECT_EQ(second->assets.at(0).location.anchor->hash, "x");
  // scope is present here and therefore written, while the absent reason still has no key.
  EXPECT_NE(written.find(R"("anchor":{"scope":"symbol","symbol":null,"start_line":null,"end_line":null,"hash":"x"})"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrel::wardline
