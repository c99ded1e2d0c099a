// Files crafted to keep a grammar busy (thousands of unclosed type headers;
// the work of their parse grows with the square of their size), 128 KiB
// each: a third of the way through, their parse stops at its work budget,
// which counts the parser's own work, not the clock: the same text stops at
// the same point in every parse, and two builds by the real ostrel-build,
// on one worker and on several, store the same graph and report the file
// alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "extract/syntax.h"
#include "support/graph_dump.h"
#include "support/project_build.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;

struct Crafted {
  const char* name;
  const char* file;
  Grammar grammar;
  const char* unit;  // repeated up to kCraftedSize
};

void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }

const Crafted kCrafted[] = {
    // Java's recovery from these copies ever longer stacks: the memory it
    // asks for stops it.
    {"JavaUnclosedBases", "Late.java", Grammar::Java, "public class A extends a "},
    // Kotlin's scanner reads the rest of the text again for each header:
    // the text handed to its lexer stops it.
    {"KotlinUnclosedBases", "Late.kt", Grammar::Kotlin, "class A : a "},
};

// The warnings of a build report's parse phase.
std::vector<std::string> parse_warnings(const Json& report) {
  if (!report.is_object()) return {"no report"};
  for (const Json& phase : report.at("phases")) {
    if (phase.at("name") == "parse_and_store") return phase.at("warnings").get<std::vector<std::string>>();
  }
  return {"no parse phase"};
}

// The graph file a build report names.
std::string graph_of(const Json& report) { return report.is_object() ? report.value("db_path", "") : ""; }

constexpr size_t kCraftedSize = 128 << 10;

std::string crafted_text(const std::string& unit) {
  std::string text;
  while (text.size() + unit.size() <= kCraftedSize) text += unit;
  return text;
}

class CraftedFile : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedFile, StopsAtTheSamePointInEveryParse) {
  const Crafted& crafted = GetParam();
  const std::string text = crafted_text(crafted.unit);
  // Unnamed texts, so that neither parse is answered from the memo of
  // stopped files; each takes a parser of its own.
  ParserCache first, second;
  EXPECT_TRUE(parse_bounded(first, crafted.grammar, text, "").timed_out);
  const uint64_t work = detail::last_parse_work();
  EXPECT_TRUE(parse_bounded(second, crafted.grammar, text, "").timed_out);
  EXPECT_EQ(detail::last_parse_work(), work);
  EXPECT_GT(work, parse_work_budget(text.size()));
}

TEST_P(CraftedFile, BuildsTheSameGraphOnOneWorkerAndOnSeveral) {
  const Crafted& crafted = GetParam();
  const testing::IsolatedHome home;
  const TempDir project, one_store, several_store;
  write_file(project / crafted.file, crafted_text(crafted.unit));
  write_file(project / "main.go", "package main\n\nfunc helper() {}\n\nfunc main() { helper() }\n");

  const Json one = testing::run_ostrel_build_report(project.path(), one_store.path(), 1);
  const Json several = testing::run_ostrel_build_report(project.path(), several_store.path(), 3);
  const std::vector<std::string> expected = {"1 files not parsed: the parse ran past its time limit (recorded as "
                                             "parse failures; first: " + std::string(crafted.file) + ")"};
  EXPECT_EQ(parse_warnings(one), expected);
  EXPECT_EQ(parse_warnings(several), expected);
  ASSERT_FALSE(graph_of(one).empty());
  ASSERT_FALSE(graph_of(several).empty());
  const std::string graph = testing::dump_graph(graph_of(one));
  EXPECT_NE(graph.find(crafted.file), std::string::npos);
  EXPECT_EQ(testing::dump_graph(graph_of(several)), graph);
}

INSTANTIATE_TEST_SUITE_P(UnclosedHeaders, CraftedFile, ::testing::ValuesIn(kCrafted),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel
