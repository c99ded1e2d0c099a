/*
 * Splits a path into directories and a file name and tries rules on them in a fixed order. An
 * excluded directory anywhere settles the question first, then come the directory rules, then the
 * file name rules, so the first match is the one rule a file is reported under. The rest turns a
 * finished map of verdicts into report data: counts per rule, documentation that includes rules
 * with no match, and JSON. Nothing here keeps state beyond constant tables, so calls may come in
 * any order.
 */
#include "security/test_files.h"

#include <algorithm>

#include "util/text.h"

namespace ostrel::security {

namespace {

struct RuleEntry {
  std::string_view name;
  std::string_view matches;
};

// Indexed by the numeric value of TestRule, so entries must stand in the enum's declaration order;
// swapping two would give files the wrong name and description without a compile error. A new rule
// needs an enumerator, an entry here, a place in all_test_rules and a higher kTestRuleCount.
constexpr std::array<RuleEntry, kTestRuleCount> kRules = {{
    {"root_tests_dir",
     "a `tests/` directory at the repository root (cargo integration tests; also the usual home for pytest, phpunit "
     "and go test suites)"},
    {"jest_dir", "a `__tests__/` directory (jest's own convention)"},
    {"root_spec_dir", "a `spec/` directory at the repository root (rspec)"},
    {"js_suffix", "a `*.test.*` or `*.spec.*` filename (the default testMatch of jest and vitest)"},
    {"go_suffix", "a `*_test.go` filename (the only thing the go tool treats as a test)"},
    {"py_suffix", "a `test_*.py` or `*_test.py` filename (pytest's default discovery)"},
    {"rust_suffix", "a `*_test.rs` or `*_tests.rs` filename"},
    {"jvm_dotnet_suffix",
     "a `*Test.java` / `*Tests.java` / `*Test.kt` / `*Tests.cs` filename (surefire and its .NET/Kotlin "
     "equivalents)"},
    {"ruby_spec_suffix", "a `*_spec.rb` filename (rspec)"},
    {"nested_test_segment", "a `test`, `tests`, `spec` or `specs` path segment below the repository root"},
}};

// Held without the dot because is_js_test_name builds the whole ending, such as ".test." plus
// "tsx". The JVM list keeps its dot, as is_jvm_dotnet_test_filename cuts the extension off by its
// length.
constexpr std::string_view kJsExtensions[] = {"ts", "tsx", "js", "jsx", "mjs", "cjs", "mts", "cts"};
constexpr std::string_view kJvmExtensions[] = {".java", ".kt", ".kts", ".cs", ".scala", ".groovy"};
constexpr std::string_view kNestedSegments[] = {"test", "tests", "spec", "specs"};

// The non-empty pieces of a path other than ".", either slash separating.
std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> pieces;
  std::string piece;
  // Runs one step past the end so that the last piece is flushed by the same branch as the others:
  // "./src//a.cpp" gives "src" and "a.cpp". A ".." is kept as an ordinary piece.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (!piece.empty() && piece != ".") pieces.push_back(piece);
      piece.clear();
    } else {
      piece += path[i];
    }
  }
  return pieces;
}

// Only the segment is lower-cased, so the names in the table must be lower case themselves to
// match.
bool is_excluded_dir(std::string_view segment) {
  const std::string lowered = text::ascii_lower(segment);
  const auto& names = excluded_test_dirs();
  return std::find(names.begin(), names.end(), lowered) != names.end();
}

bool is_js_test_name(std::string_view lowered_name) {
  return std::any_of(std::begin(kJsExtensions), std::end(kJsExtensions), [&](std::string_view ext) {
    return lowered_name.ends_with(".test." + std::string(ext)) || lowered_name.ends_with(".spec." + std::string(ext));
  });
}

// Needs a non-empty list, since it reads the front. Comparison is case-sensitive, unlike the
// exclusion check, and the root names win over `__tests__`: "tests/__tests__/a.js" is
// RootTestsDir.
std::optional<TestRule> directory_rule(const std::vector<std::string>& dirs) {
  if (dirs.front() == "spec") return TestRule::RootSpecDir;
  if (dirs.front() == "tests") return TestRule::RootTestsDir;
  if (std::find(dirs.begin(), dirs.end(), "__tests__") != dirs.end()) return TestRule::JestDir;
  return std::nullopt;
}

std::optional<TestRule> file_name_rule(std::string_view name, const std::vector<std::string>& dirs) {
  const std::string f = text::ascii_lower(name);
  if (is_js_test_name(f)) return TestRule::JsSuffix;
  if (f.ends_with("_test.go")) return TestRule::GoSuffix;
  if (f.ends_with("_test.py") || (f.starts_with("test_") && f.ends_with(".py"))) return TestRule::PySuffix;
  if (f.ends_with("_spec.rb")) return TestRule::RubySpecSuffix;
  // Gets the name as written, not the lower-cased copy, because this rule depends on a capital T.
  if (is_jvm_dotnet_test_filename(name)) return TestRule::JvmDotnetSuffix;
  if (f.ends_with("_test.rs") || f.ends_with("_tests.rs")) return TestRule::RustSuffix;
  // Tried last so that a telling file name keeps its own rule: "src/test/FooTest.java" is
  // JvmDotnetSuffix, while "src/test/util.c" falls through to here. The first directory counts
  // too, so "test/util.c" also lands on this rule, as directory_rule takes only `tests` and `spec`
  // at the root.
  const bool nested = std::any_of(dirs.begin(), dirs.end(), [](const std::string& d) {
    return std::find(std::begin(kNestedSegments), std::end(kNestedSegments), d) != std::end(kNestedSegments);
  });
  if (nested) return TestRule::NestedTestSegment;
  return std::nullopt;
}

}  // namespace

const std::array<TestRule, kTestRuleCount>& all_test_rules() {
  static const std::array<TestRule, kTestRuleCount> rules = {
      TestRule::RootTestsDir, TestRule::JestDir,         TestRule::RootSpecDir,    TestRule::JsSuffix,
      TestRule::GoSuffix,     TestRule::PySuffix,        TestRule::RustSuffix,     TestRule::JvmDotnetSuffix,
      TestRule::RubySpecSuffix, TestRule::NestedTestSegment};
  return rules;
}

std::string_view to_text(TestRule rule) { return kRules[static_cast<size_t>(rule)].name; }
std::string_view description(TestRule rule) { return kRules[static_cast<size_t>(rule)].matches; }

std::string_view to_text(TestConfidence confidence) {
  return confidence == TestConfidence::High ? "high" : "medium";
}

TestConfidence confidence_of(TestRule rule) {
  // A rule not named in this condition counts as High, so a new weak rule has to be added to it.
  const bool medium = rule == TestRule::RustSuffix || rule == TestRule::NestedTestSegment;
  return medium ? TestConfidence::Medium : TestConfidence::High;
}

const std::vector<std::string_view>& excluded_test_dirs() {
  static const std::vector<std::string_view> names = {
      "testdata", "test-data",  "fixtures",     "fixture",  "__fixtures__", "mocks",        "__mocks__",
      "testutil", "testutils",  "test_utils",   "test_helpers", "examples", "example",      "benches",
      "benchmarks", "node_modules", "vendor",   "third_party", "target",   "dist",         "build"};
  return names;
}

const std::vector<std::string_view>& test_blind_spots() {
  static const std::vector<std::string_view> spots = {
      "Rust `#[cfg(test)] mod tests` blocks: the usual home of a Rust unit test is a module inside the file under "
      "test. Extraction emits no node for `mod_item` and the graph records no `cfg` attribute, so neither a path "
      "rule nor a graph query can see one. On a Rust repository this is the largest source of tests that exist and "
      "are invisible here.",
      "Tests that do not make a call edge: driving the code through HTTP, a spawned CLI, dependency injection, a "
      "framework router or reflection produces no `calls` edge, and no depth of walk will find one.",
      "Reaching is not exercising: a `calls` edge says a call site exists, not that the test asserts anything about "
      "the exposed behaviour or that the branch carrying the risk was taken.",
      "Only `@exposes` anchored to a symbol node can be answered at all; one anchored to its file is reported "
      "`not_anchored_to_symbol` rather than counted either way."};
  return spots;
}

std::optional<TestVerdict> classify_test_file(std::string_view path) {
  std::vector<std::string> pieces = path_pieces(path);
  if (pieces.empty()) return std::nullopt;
  // The name is moved out before pop_back destroys its element, which leaves only directories in
  // `pieces`; a file itself called "build" is therefore not excluded.
  const std::string name = std::move(pieces.back());
  pieces.pop_back();
  std::optional<TestRule> rule;
  if (!pieces.empty()) {
    // Checked before any rule, so exclusion beats the strongest match: "tests/fixtures/test_a.py"
    // is not a test although its root directory and its name both qualify.
    if (std::any_of(pieces.begin(), pieces.end(), [](const std::string& d) { return is_excluded_dir(d); })) {
      return std::nullopt;
    }
    rule = directory_rule(pieces);
  }
  if (!rule) rule = file_name_rule(name, pieces);
  if (!rule) return std::nullopt;
  return TestVerdict{confidence_of(*rule), *rule};
}

bool is_jvm_dotnet_test_filename(std::string_view name) {
  for (std::string_view ext : kJvmExtensions) {
    if (!name.ends_with(ext)) continue;
    const std::string_view stem = name.substr(0, name.size() - ext.size());
    // The length checks demand something before the word: "FooTest.java" passes, "Test.java" and
    // "Tests.cs" do not. The capital matters too, since "Latest.java" ends in "test" but is no
    // match.
    if ((stem.size() > 4 && stem.ends_with("Test")) || (stem.size() > 5 && stem.ends_with("Tests"))) return true;
  }
  return false;
}

Json to_json(const RuleDoc& doc) {
  return Json{{"rule", doc.rule}, {"confidence", doc.confidence}, {"matches", doc.matches}, {"files", doc.files}};
}

std::vector<RuleDoc> rule_docs(const std::map<std::string, uint64_t>& files_by_rule) {
  std::vector<RuleDoc> docs;
  for (TestRule rule : all_test_rules()) {
    const auto found = files_by_rule.find(std::string(to_text(rule)));
    docs.push_back(RuleDoc{std::string(to_text(rule)), std::string(to_text(confidence_of(rule))),
                           std::string(description(rule)), found == files_by_rule.end() ? 0 : found->second});
  }
  return docs;
}

Json to_json(const TestFileRow& row) {
  return Json{{"file", row.file}, {"rule", row.rule}, {"confidence", row.confidence}};
}

std::vector<TestFileRow> test_file_rows(const TestFileMap& verdicts) {
  std::vector<TestFileRow> rows;
  for (const auto& [file, verdict] : verdicts) {
    rows.push_back(TestFileRow{file, std::string(to_text(verdict.rule)), std::string(to_text(verdict.confidence))});
  }
  return rows;
}

TestClassification TestClassification::of(const TestFileMap& verdicts,
                                          uint64_t files_in_graph, bool with_list) {
  TestClassification out;
  // Counting comes first because rule_docs reads these counts. An entry starts at 0 on first use,
  // so two jest files and one go file give jest_dir 2, go_suffix 1 and no other keys.
  for (const auto& [file, verdict] : verdicts) ++out.test_files_by_rule[std::string(to_text(verdict.rule))];
  out.rules = rule_docs(out.test_files_by_rule);
  out.excluded_segments.assign(excluded_test_dirs().begin(), excluded_test_dirs().end());
  out.blind_spots.assign(test_blind_spots().begin(), test_blind_spots().end());
  out.files_in_graph = files_in_graph;
  out.test_files = verdicts.size();
  if (with_list) out.test_file_list = test_file_rows(verdicts);
  return out;
}

Json to_json(const TestClassification& c) {
  Json rules = Json::array();
  for (const auto& doc : c.rules) rules.push_back(to_json(doc));
  Json by_rule = Json::object();
  for (const auto& [rule, count] : c.test_files_by_rule) by_rule[rule] = count;
  // Null tells a reader that the list was not asked for, while an empty array means it was asked
  // for and no test was found.
  Json list = nullptr;
  if (c.test_file_list) {
    list = Json::array();
    for (const auto& row : *c.test_file_list) list.push_back(to_json(row));
  }
  return Json{{"basis", c.basis},
              {"rules", std::move(rules)},
              {"excluded_segments", c.excluded_segments},
              {"blind_spots", c.blind_spots},
              {"files_in_graph", c.files_in_graph},
              {"test_files", c.test_files},
              {"test_files_by_rule", std::move(by_rule)},
              {"test_file_list", std::move(list)}};
}

}  // namespace ostrel::security
