// Files crafted to keep a grammar's error recovery busy (thousands of
// unclosed type headers), as large as a build reads them, built by the real
// ostrel-build: the parse stops once it has taken kParseTimeBeyondChecks more
// than its work allows, the build reports the file as a parse past its
// limit, and the file costs the build little more CPU than that beyond what
// the same bytes inside a comment cost, measured in the same run (the time
// of its text would give its parse ten seconds).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "extract/syntax.h"
#include "repo/config.h"
#include "support/project_build.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;

struct Crafted {
  const char* name;
  const char* file;
  const char* unit;  // repeated up to the size limit
};

void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }

const Crafted kCrafted[] = {
    {"CSharpUnclosedBases", "Late.cs", "public class A : a "},
    // Kotlin's recovery from these takes up to a tenth of a second between
    // two of the parser's progress checks.
    {"KotlinUnclosedBases", "Late.kt", "class A : a "},
};

// The CPU time (user and system) of this process's waited-for children.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The warnings of a build report's parse phase.
std::vector<std::string> parse_warnings(const Json& report) {
  if (!report.is_object()) return {"no report"};
  for (const Json& phase : report.at("phases")) {
    if (phase.at("name") == "parse_and_store") return phase.at("warnings").get<std::vector<std::string>>();
  }
  return {"no parse phase"};
}

class CraftedFile : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedFile, StopsItsParseSoon) {
  const Crafted& crafted = GetParam();
  const std::string comment_open = "/*", comment_close = "*/";
  const size_t room = OstrelConfig::defaults().max_file_size - comment_open.size() - comment_close.size();
  const std::string unit = crafted.unit;
  std::string text;
  while (text.size() + unit.size() <= room) text += unit;

  const testing::IsolatedHome home;
  const TempDir late, control, late_store, control_store;
  write_file(late / crafted.file, text);
  write_file(control / crafted.file, comment_open + text + comment_close);

  const double before_control = children_cpu_seconds();
  const Json control_report = testing::run_ostrel_build_report(control.path(), control_store.path(), 1);
  const double control_cpu = children_cpu_seconds() - before_control;
  const Json late_report = testing::run_ostrel_build_report(late.path(), late_store.path(), 1);
  const double late_cpu = children_cpu_seconds() - before_control - control_cpu;

  EXPECT_EQ(parse_warnings(control_report), std::vector<std::string>{});
  EXPECT_EQ(parse_warnings(late_report),
            std::vector<std::string>{"1 files not parsed: the parse ran past its time limit (recorded as parse "
                                     "failures; first: " + std::string(crafted.file) + ")"});
  // Cut by its work, the crafted file costs its control's time and a second
  // or two (more on a loaded machine under the sanitizers); cut by the time
  // of its text alone, as before, it cost ten seconds more. Half of that
  // tells the two apart with room for the load.
  const double text_limit = std::chrono::duration<double>(kParseSecondsPerMiB).count();
  EXPECT_LE(late_cpu - control_cpu, text_limit / 2)
      << late_cpu << " s of CPU for the crafted file's build, " << control_cpu << " s for its control's";
}

INSTANTIATE_TEST_SUITE_P(AtTheSizeLimit, CraftedFile, ::testing::ValuesIn(kCrafted),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel
