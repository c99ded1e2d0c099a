// The inline scan over a repository: configuration, definitions files,
// extensions, skipped names, depth, order, and the finished report.
#include "wardline/inline_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "wardline/ingest.h"
#include "wardline/inline_parser.h"

namespace ostrel::wardline {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kAsset = "# @asset Api (#api)\n";

// "file:line" of every asset, in report order.
std::string asset_places(const WardlineReport& r) {
  // Each entry ends in a space, the last one too, so expected strings carry a trailing space.
  std::string out;
  for (const WDAsset& a : r.assets) out += a.location.file + ":" + std::to_string(a.location.line) + " ";
  return out;
}

// The log is dropped here. Tests that check warnings call synthesize_report themselves with a log
// they keep.
std::optional<WardlineReport> scan(const fs::path& root) {
  IngestLog log;
  return synthesize_report(root, log);
}

TEST(InlineScan, NothingToReadGivesNoReport) {
  TempDir dir;
  // The at sign is followed by a space, so it names no annotation. With no .wardline directory
  // either, the scan has no ground for a report.
  write_file(dir / "a.py", "x = 1  # mail me @ home\n");
  EXPECT_FALSE(scan(dir.path()).has_value());
}

TEST(InlineScan, AnEmptyAnnotationDirectoryGivesAnEmptyReport) {
  TempDir dir;
  // The directory alone turns "no report" into an empty report: it holds no configuration and no
  // definitions, and source_files stays 0.
  fs::create_directories(dir / ".wardline");
  const auto report = scan(dir.path());
  ASSERT_TRUE(report.has_value());
  // Comparing the whole text pins key order and the nulls. generated_at must stay null, since a
  // clock value would make the text differ between runs.
  EXPECT_EQ(report->to_json(),
            R"({"version":"1.0-inline","project":null,"generated_at":null,"source_files":0,"annotations_parsed":0,)"
            R"("metadata":{"schema_version":"inline-1","wardline_version":"inline-fallback","repo":null,)"
            R"("commit_sha":null,"branch":null,"generated_at":null,"workspace":null,"annotation_hash":null},)"
            R"("assets":[],"threats":[],"controls":[],"mitigations":[],"exposures":[],"flows":[],"boundaries":[],)"
            R"("data_handling":[],"shields":[],"actors":[],"entitlements":[],"confirmed":[],"acceptances":[],)"
            R"("audits":[],"filtered_by_features":null})");
}

TEST(InlineScan, Configuration) {
  struct Case {
    std::string config;
    std::optional<std::string> project;
    bool vue_scanned;
  };
  // The configuration may be an object or an array with the project first and the include list
  // second. It is taken whole or not at all: a repeated key or an include that is not a list also
  // loses the valid project "shop". An unknown key such as "extra" does no harm, and a null
  // project still lets the include list work.
  const Case cases[] = {
      {R"({"project":"shop"})", "shop", false},
      {R"({"project":"shop","include":["src/**/*.vue"],"extra":{"x":1}})", "shop", true},
      {R"(["shop", ["*.vue"]])", "shop", true},
      {R"({"project":null,"include":["*.vue"]})", std::nullopt, true},
      {R"({"project":"a","project":"b"})", std::nullopt, false},
      {R"({"project":"shop","include":"*.vue"})", std::nullopt, false},
      {R"({"include":null})", std::nullopt, false},
      {"not json", std::nullopt, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / ".wardline/config.json", c.config);
    write_file(dir / "App.vue", "<!-- @asset Vue (#vue) -->\n");
    const auto report = scan(dir.path());
    // Writing config.json creates .wardline, so a report is due even when the configuration is
    // refused and App.vue is not read.
    ASSERT_TRUE(report.has_value()) << c.config;
    EXPECT_EQ(report->project, c.project) << c.config;
    // App.vue is the one file with an annotation, and .vue is read only when an include pattern
    // adds it. The asset count therefore tells whether the pattern took effect.
    EXPECT_EQ(report->assets.size(), c.vue_scanned ? 1u : 0u) << c.config;
  }
}

// The text after the dot is the extension, once quotes and spaces around it are trimmed. Six
// letters ("svelte") pass and seven ("longext") do not. A brace list, a pattern with no dot and an
// empty extension give nothing, and letters outside ASCII are accepted.
TEST(InlineScan, IncludedExtensions) {
  EXPECT_EQ(detail::included_extension("src/**/*.vue"), "vue");
  EXPECT_EQ(detail::included_extension("*.svelte\"\""), "svelte");
  EXPECT_EQ(detail::included_extension("*. äöü "), "äöü");
  EXPECT_EQ(detail::included_extension("*.{vue,svelte}"), std::nullopt);
  EXPECT_EQ(detail::included_extension("Makefile"), std::nullopt);
  EXPECT_EQ(detail::included_extension("*.longext"), std::nullopt);
  EXPECT_EQ(detail::included_extension("*."), std::nullopt);
}

TEST(InlineScan, WhichFilesAreRead) {
  TempDir dir;
  // "generated" excludes a directory of that name at a deeper level, here src/generated. "a/b"
  // excludes nothing, as a/b/c.py is still expected below: an entry with a slash does not work as
  // a path.
  write_file(dir / ".wardline/config.json", R"({"exclude":["generated","a/b"]})");
  write_file(dir / "keep.py", kAsset);
  // The capital extension keeps this file out of the expected list, so extensions are matched by
  // case.
  write_file(dir / "upper.TS", "// @asset Api (#api)\n");
  // A leading dot alone does not hide a directory: .github is read, while .git and .wardline are
  // skipped.
  write_file(dir / ".github/tool.py", kAsset);
  write_file(dir / ".git/hooks/x.py", kAsset);
  write_file(dir / ".wardline/inner.py", kAsset);
  write_file(dir / "node_modules/dep/i.py", kAsset);
  write_file(dir / "src/generated/g.py", kAsset);
  write_file(dir / "a/b/c.py", kAsset);
  write_file(dir / "noext", kAsset);
  // A name that is only a dot and letters has no extension in std::filesystem, so this file is
  // passed over just like "noext".
  write_file(dir / ".py", kAsset);
  std::string deep = "d";
  // The loop adds 38 names to the first "d". at40.py is then the 40th path component and the last
  // depth read; at41.py lies one directory deeper and is left out.
  for (int i = 1; i < 39; ++i) deep += "/d";  // 39 directories
  write_file(dir / deep / "at40.py", kAsset);
  write_file(dir / deep / "d/at41.py", kAsset);
  const auto report = scan(dir.path());
  ASSERT_TRUE(report.has_value());
  // Byte order puts '.' before the letters, hence .github first, then a, d and keep.py.
  EXPECT_EQ(asset_places(*report), ".github/tool.py:1 a/b/c.py:1 " + deep + "/at40.py:1 keep.py:1 ");
  EXPECT_EQ(report->source_files, 4u);
}

TEST(InlineScan, FilesInPathByteOrderAfterTheDefinitions) {
  TempDir dir;
  write_file(dir / ".wardline/definitions.py", "# @asset Py (#py)\n");
  // In a definitions file the annotation may sit in a string literal; it needs no comment around
  // it.
  write_file(dir / ".wardline/definitions.ts", "export const a = '@asset Ts (#ts)';\n");
  write_file(dir / "a/b.py", kAsset);
  write_file(dir / "a.py", kAsset);
  write_file(dir / "b.go", "package b\n// mail @database admin\n");
  const auto report = scan(dir.path());
  ASSERT_TRUE(report.has_value());
  // definitions.ts comes before definitions.py although its name sorts later, so the definitions
  // have a fixed order of their own. Among the scanned files a.py precedes a/b.py because '.'
  // (0x2E) is a smaller byte than '/' (0x2F). Walking directory by directory without a sort on the
  // full path could give another order.
  EXPECT_EQ(asset_places(*report), ".wardline/definitions.ts:1 .wardline/definitions.py:1 a.py:1 a/b.py:1 ");
  EXPECT_FALSE(report->assets[0].location.anchor.has_value());
  EXPECT_EQ(report->source_files, 3u);  // b.go holds a marker and counts, though it yields nothing
  // Two from the definitions and two from the scanned files. The definitions add to this count but
  // not to source_files, which covers a.py, a/b.py and b.go.
  EXPECT_EQ(report->annotations_parsed, 4u);
}

TEST(InlineScan, ExposuresInheritTheSeverityOfTheirThreat) {
  TempDir dir;
  write_file(dir / "t.py",
             "# @threat Weak (#weak) [P3]\n"
             "# @threat Weak (#weak) [high]\n"
             "# @threat Other (#other)\n"
             "# @exposes #db to #weak\n"
             "# @exposes #db to #weak [low]\n"
             "# @exposes #db to #other\n"
             "# @exposes #db to #nothing\n");
  const auto report = scan(dir.path());
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->exposures.size(), 4u);
  // The two declarations of #weak disagree, and the exposure gets "high", the value of the second.
  EXPECT_EQ(report->exposures[0].severity, "high");
  // A severity written on the exposure itself is kept over the one of its threat.
  EXPECT_EQ(report->exposures[1].severity, "low");
  EXPECT_EQ(report->exposures[2].severity, std::nullopt);
  // No threat has the id #nothing. The exposure is still reported, only without a severity.
  EXPECT_EQ(report->exposures[3].severity, std::nullopt);
}

TEST(InlineScan, ARootBelowASkippedNameKeepsItsAnnotations) {
  TempDir dir;
  // Skipped names apply to directories found below the root, not to the path that leads to it. The
  // reported file is relative to the root as well.
  const fs::path root = dir / "build/out/repo";
  write_file(root / "a.py", kAsset);
  const auto report = scan(root);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(asset_places(*report), "a.py:1 ");
}

TEST(InlineScan, CommentsThatAreNotUtf8AreOneCountedWarning) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8. Only its own line is dropped: the next one is still read
  // and keeps its number, 2.
  write_file(dir / "a.py", "# @asset Bad\xff (#bad)\n# @asset Good (#good)\n");
  write_file(dir / "b.py", "# @asset Worse\xfe (#w)\n");
  IngestLog log;
  const auto report = synthesize_report(dir.path(), log);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(asset_places(*report), "a.py:2 ");
  // Both files feed one warning, with totals and the first file in scan order, so a tree full of
  // such files cannot flood the log.
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"Wardline inline parser: skipped comment lines that are not "
                                                     "valid UTF-8 (lines: 2; files: 2; first_file: a.py)"});
}

// Lowers the per-file annotation cap to two for one test.
struct CapGuard {
  // The cap is state shared by the whole process, so a test must hold the guard for as long as it
  // scans.
  CapGuard() { detail::set_max_annotations_per_file(2); }
  // Zero ends the override. LongFlowChainsHoldNoMoreThanTheCap takes no guard and counts on
  // kMaxAnnotationsPerFile being in force again.
  ~CapGuard() { detail::set_max_annotations_per_file(0); }
  // A copy would end the override in its own destructor while the first guard is still in use.
  CapGuard(const CapGuard&) = delete;
  CapGuard& operator=(const CapGuard&) = delete;
};

TEST(InlineScan, AFileStopsAtTheAnnotationCap) {
  CapGuard cap;
  TempDir dir;
  write_file(dir / "a.py", "# @asset A (#a)\n# @asset B (#b)\n# @asset C (#c)\n");
  write_file(dir / "b.py", "# @asset D (#d)\n# @asset E (#e)\n");
  write_file(dir / "c.py", "# @asset F (#f)\n# @asset G (#g)\n# @asset H (#h)\n");
  IngestLog log;
  const auto report = synthesize_report(dir.path(), log);
  ASSERT_TRUE(report.has_value());
  // b.py holds exactly the cap: nothing of it is left unread.
  EXPECT_EQ(asset_places(*report), "a.py:1 a.py:2 b.py:1 b.py:2 c.py:1 c.py:2 ");
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"Wardline inline parser: stopped reading files at the "
                                                     "annotation cap (cap: 2; files: 2; first_file: a.py)"});
  // Annotations that make no record reach the cap too, and say so.
  TempDir comments;
  // Three annotations against a cap of two. Comments add nothing to the report, so there is none,
  // yet the warning is logged before that is known to the caller.
  write_file(comments / "a.py", "# @comment x\n# @comment y\n# @comment z\n");
  IngestLog quiet;
  EXPECT_FALSE(synthesize_report(comments.path(), quiet).has_value());
  EXPECT_EQ(quiet.warnings(), std::vector<std::string>{"Wardline inline parser: stopped reading files at the "
                                                       "annotation cap (cap: 2; files: 1; first_file: a.py)"});
}

// "source>target@line" of every flow, in report order.
std::string flow_hops(const WardlineReport& r) {
  std::string out;
  for (const WDFlow& f : r.flows) out += f.source + ">" + f.target + "@" + std::to_string(f.location.line) + " ";
  return out;
}

TEST(InlineScan, FlowChainsCountTheirRecordsAgainstTheCap) {
  CapGuard cap;
  struct Case {
    std::string_view text;
    std::string_view hops;
    bool capped;
  };
  // With a cap of two, "capped" means that a new record was turned away, not merely that the count
  // reached two. In the second case a>b and b>a fill the cap, and the hops left over repeat them,
  // so no warning is due.
  const Case cases[] = {
      // Equal hops of one chain are one record, and cost one.
      {"# @flows a -> a -> a -> a -> a\n# @flows b -> c\n", "a>a@1 b>c@2 ", false},
      {"# @flows a -> b -> a -> b -> a\n", "a>b@1 b>a@1 ", false},
      // A chain longer than the cap is cut inside the line.
      {"# @flows a -> b -> c -> d\n", "a>b@1 b>c@1 ", true},
      {"# @flows a -> b\n# @flows c -> d -> e\n", "a>b@1 c>d@2 ", true},
      // A chain that fills the cap leaves the later lines unread.
      {"# @flows a -> b -> c\n# @flows d -> e\n", "a>b@1 b>c@1 ", true},
      // Equal hops on different lines are different records.
      {"# @flows a -> b\n# @flows a -> b\n", "a>b@1 a>b@2 ", false},
  };
  for (const Case& c : cases) {
    // Adds the case's text to a failure message, since the checks below do not print it.
    SCOPED_TRACE(c.text);
    TempDir dir;
    write_file(dir / "a.py", c.text);
    IngestLog log;
    const auto report = synthesize_report(dir.path(), log);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(flow_hops(*report), c.hops);
    EXPECT_EQ(log.warnings().size(), c.capped ? 1U : 0U);
  }
}

TEST(InlineScan, LongFlowChainsHoldNoMoreThanTheCap) {
  // Lines of many equal hops hold one record a line; lines of 300 distinct
  // names hold the cap's worth (cut inside the 34th line) and are counted
  // as capped.
  std::string equal;
  // 50 lines of 400 hops are 20000 hops, twice the cap, but they fold to 50 records. a.py must
  // therefore not appear in the warning.
  for (int line = 0; line < 50; ++line) {
    equal += "# @flows a";
    for (int hop = 0; hop < 400; ++hop) equal += " -> a";
    equal += "\n";
  }
  std::string distinct;
  // The name counter runs on across lines, so no hop repeats and none folds. 40 lines of 300 hops
  // make 12000 records, 2000 over the cap.
  for (int line = 0, name = 0; line < 40; ++line) {
    distinct += "# @flows n" + std::to_string(name++);
    for (int hop = 0; hop < 300; ++hop) distinct += " -> n" + std::to_string(name++);
    distinct += "\n";
  }
  TempDir dir;
  write_file(dir / "a.py", equal);
  write_file(dir / "b.py", distinct);
  IngestLog log;
  const auto report = synthesize_report(dir.path(), log);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->flows.size(), 50 + kMaxAnnotationsPerFile);
  // 33 full lines give 9900 records, and the 34th supplies the last 100.
  EXPECT_EQ(report->flows.back().location.line, 34U);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"Wardline inline parser: stopped reading files at the "
                                                     "annotation cap (cap: 10000; files: 1; first_file: b.py)"});
}

TEST(InlineScan, DiscoveryNamesTheSynthesizedReport) {
  TempDir dir;
  write_file(dir / "a.py", kAsset);
  IngestLog log;
  const auto found = find_report(dir.path(), log);
  ASSERT_TRUE(found.has_value());
  // The path is only a label: the test never creates .wardline, and nothing is stored under that
  // name.
  EXPECT_EQ(found->path, dir.path() / ".wardline/inline-synthesized.virtual");
  // With no file on disk to hash, the hash is taken from the report's own JSON.
  EXPECT_EQ(found->hash, report_json_hash(found->report));
  ASSERT_NE(log.find("Wardline: synthesized report from inline annotations (no JSON report found)"), nullptr);
  EXPECT_NE(log.find("Wardline inline parser: synthesized report"), nullptr);
  // A report file, when there is one, wins.
  write_file(dir / "wardline-report.json",
             R"({"assets":[{"path":["X"],"location":{"file":"a.py","line":1}}]})");
  IngestLog again;
  // a.py still holds its annotation, so both sources are available and the choice is a real one.
  EXPECT_EQ(find_report(dir.path(), again)->path, dir.path() / "wardline-report.json");
}

}  // namespace
}  // namespace ostrel::wardline
