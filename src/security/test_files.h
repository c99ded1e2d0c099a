// Which files of a graph are tests, decided from the repository-relative
// path alone (the graph records no test attributes): ten rules with their
// confidences and descriptions, directory names below which nothing is a
// test, and what a path rule cannot see.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace ostrel::security {

// The rules, in the order they are documented.
enum class TestRule {
  RootTestsDir,
  JestDir,
  RootSpecDir,
  JsSuffix,
  GoSuffix,
  PySuffix,
  RustSuffix,
  JvmDotnetSuffix,
  RubySpecSuffix,
  NestedTestSegment,
};
inline constexpr size_t kTestRuleCount = 10;
// Every rule, in order.
const std::array<TestRule, kTestRuleCount>& all_test_rules();
// The rule's name as every output writes it ("root_tests_dir" ...).
std::string_view to_text(TestRule rule);
// The rule's description: what it matches.
std::string_view description(TestRule rule);

enum class TestConfidence { High, Medium };
// "high" or "medium".
std::string_view to_text(TestConfidence confidence);
// Medium for rust_suffix and nested_test_segment, high for the rest.
TestConfidence confidence_of(TestRule rule);

// The verdict on a file classified as a test.
struct TestVerdict {
  TestConfidence confidence = TestConfidence::High;
  TestRule rule = TestRule::RootTestsDir;

  bool operator==(const TestVerdict&) const = default;
};

// The 21 directory names below which no file is a test (compared without
// regard to ASCII case), in their documented order.
const std::vector<std::string_view>& excluded_test_dirs();
// The four things the path classification cannot see.
const std::vector<std::string_view>& test_blind_spots();

// The verdict on a repository-relative path (either slash), or none when
// the file is not a test.
std::optional<TestVerdict> classify_test_file(std::string_view path);
// Whether a file name (as written) is a JVM/.NET test class file name:
// at least one character, then "Test" or "Tests", then one of .java .kt
// .kts .cs .scala .groovy.
bool is_jvm_dotnet_test_filename(std::string_view name);

// The documentation of one rule with the number of files it classified.
struct RuleDoc {
  std::string rule;
  std::string confidence;
  std::string matches;
  uint64_t files = 0;
};
Json to_json(const RuleDoc& doc);
// All ten rules in order, with their counts from `files_by_rule` (rule
// name -> count; a missing name counts 0).
std::vector<RuleDoc> rule_docs(const std::map<std::string, uint64_t>& files_by_rule);

// The test files of a graph with their verdicts, by path (byte order).
using TestFileMap = std::map<std::string, TestVerdict, std::less<>>;

// One file classified as a test.
struct TestFileRow {
  std::string file;
  std::string rule;
  std::string confidence;
};
Json to_json(const TestFileRow& row);
// One row per entry, in the map's (byte) order.
std::vector<TestFileRow> test_file_rows(const TestFileMap& verdicts);

// How a report classified the files of a graph.
struct TestClassification {
  std::string basis = "path";
  std::vector<RuleDoc> rules;
  std::vector<std::string> excluded_segments;
  std::vector<std::string> blind_spots;
  uint64_t files_in_graph = 0;
  uint64_t test_files = 0;
  std::map<std::string, uint64_t> test_files_by_rule;  // only rules that found a file
  std::optional<std::vector<TestFileRow>> test_file_list;  // null unless asked for

  // The classification of `verdicts` (the test files among `files_in_graph`
  // distinct paths), with the file list when `with_list`.
  static TestClassification of(const TestFileMap& verdicts, uint64_t files_in_graph,
                               bool with_list);
};
Json to_json(const TestClassification& classification);

}  // namespace ostrel::security
