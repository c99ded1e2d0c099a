// The anchor resolver over a seeded graph and a real source file: the
// structural and producer answers, the ruling between them, file matching
// at path boundaries, and the scan between an annotation and the next symbol.
#include "wardline/anchor.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::wardline {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// src/a.py: class C 10-30 with methods m 12-15 and n 20-25; an anonymous
// function at 36 and g 38-39; f 40 with no end; two symbols starting at 60.
// other/src/a.py has one function; far.py one 402 lines down.
constexpr std::string_view kSeed = R"sql(
INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, line_end) VALUES
 ('file:src/a.py', 2, 'file', 'a.py', NULL, 'src/a.py', NULL, NULL),
 ('src/a.py::C', 3, 'class', 'C', 'C', 'src/a.py', 10, 30),
 ('src/a.py::m', 3, 'method', 'm', 'C.m', 'src/a.py', 12, 15),
 ('src/a.py::n', 3, 'method', 'n', 'C.n', 'src/a.py', 20, 25),
 ('src/a.py::<anon#1>', 3, 'function', '<anon#1>', NULL, 'src/a.py', 36, 36),
 ('src/a.py::g', 3, 'function', 'g', 'g', 'src/a.py', 38, 39),
 ('src/a.py::f', 3, 'function', 'f', 'f', 'src/a.py', 40, NULL),
 ('src/a.py::wide', 3, 'function', 'wide', 'wide', 'src/a.py', 60, 70),
 ('src/a.py::tight_b', 3, 'function', 'tight_b', 'tight_b', 'src/a.py', 60, 65),
 ('src/a.py::tight_a', 3, 'function', 'tight_a', 'tight_a', 'src/a.py', 60, 65),
 ('file:other/src/a.py', 2, 'file', 'a.py', NULL, 'other/src/a.py', NULL, NULL),
 ('other/src/a.py::h', 3, 'function', 'h', 'h', 'other/src/a.py', 3, 4),
 ('file:far.py', 2, 'file', 'far.py', NULL, 'far.py', NULL, NULL),
 ('far.py::late', 3, 'function', 'late', 'late', 'far.py', 402, 403);
)sql";

std::string source_of_a() {
  std::vector<std::string> lines(70, "");
  lines[9] = "class C:";
  lines[10] = "    # note";
  lines[11] = "    def m(self):";
  lines[16] = "    x = 1";
  lines[19] = "    def n(self):";
  lines[37] = "def g():";
  lines[39] = "def f():";
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Gives each test a fresh graph and source directory. Members are destroyed in reverse order, so
// conn_ goes before the graph it was opened from; it must also stay declared after graph_, because
// the constructor connects through it.
class AnchorResolverTest : public ::testing::Test {
 protected:
  AnchorResolverTest() : graph_(), conn_(graph_.connect()) {
    graph_.exec(kSeed);
    fs::create_directories(root_.path() / "src");
    testing::write_file(root_.path() / "src/a.py", source_of_a());
    testing::write_file(root_.path() / "far.py", "# top\n");
  }

  testing::TestGraph graph_;
  TempDir root_;
  sqlite::Connection conn_;
};

SourceLocation at(std::string file, uint64_t line) {
  SourceLocation l;
  l.file = std::move(file);
  l.line = line;
  return l;
}

// Returns the location with its anchor replaced; an argument left out stays unset in the anchor,
// so a case can give a name, a span or both.
SourceLocation with_anchor(SourceLocation l, std::optional<std::string> symbol, std::optional<uint64_t> start = {},
                           std::optional<uint64_t> end = {}, std::optional<std::string> scope = {}) {
  AnchorInfo a;
  a.symbol = std::move(symbol);
  a.start_line = start;
  a.end_line = end;
  a.scope = std::move(scope);
  l.anchor = a;
  return l;
}

// The structural answer comes from the line itself: the symbol around it or the next one below.
// The producer answer comes from the anchor or the parent symbol. A producer node inside the
// structural one wins as the narrower, one outside it loses and is recorded as a conflict, and a
// declared parent symbol wins.
TEST_F(AnchorResolverTest, RulesBetweenTheStructuralAndTheProducerAnswer) {
  SourceLocation declared = at("src/a.py", 16);
  declared.parent_symbol = "C.m";
  struct Case {
    const char* what;
    SourceLocation location;
    std::optional<std::string> node;
    std::optional<std::string> producer;
    std::optional<std::string> structural;
    AnchorAgreement agreement;
  };
  const Case cases[] = {
      {"comment above a method inside its class",
       at("src/a.py", 11),
       "src/a.py::m",
       {},
       "src/a.py::m",
       AnchorAgreement::NoProducer},
      {"comment above a top-level class",
       at("src/a.py", 9),
       "src/a.py::C",
       {},
       "src/a.py::C",
       AnchorAgreement::NoProducer},
      {"an anonymous function is never the next symbol",
       at("src/a.py", 34),
       "src/a.py::g",
       {},
       "src/a.py::g",
       AnchorAgreement::NoProducer},
      {"an open-ended symbol is taken as it stands",
       at("src/a.py", 45),
       "src/a.py::f",
       {},
       "src/a.py::f",
       AnchorAgreement::NoProducer},
      {"a file-scoped anchor still gives the symbol around",
       with_anchor(at("src/a.py", 13), "n", {}, {}, "file"),
       "src/a.py::m",
       {},
       "src/a.py::m",
       AnchorAgreement::NoProducer},
      {"an exact span inside the class narrows", with_anchor(at("src/a.py", 16), {}, 20, 25), "src/a.py::n",
       "src/a.py::n", "src/a.py::C", AnchorAgreement::Narrowed},
      {"a named symbol outside the class conflicts", with_anchor(at("src/a.py", 16), "g"), "src/a.py::C", "src/a.py::g",
       "src/a.py::C", AnchorAgreement::Conflict},
      {"the same node agrees", with_anchor(at("src/a.py", 13), "  C.m "), "src/a.py::m", "src/a.py::m", "src/a.py::m",
       AnchorAgreement::Agree},
      {"a parent symbol is declared", declared, "src/a.py::m", "src/a.py::m", "src/a.py::C", AnchorAgreement::Declared},
      {"a name found outside the anchor's window is not used",
       with_anchor(at("src/a.py", 16), "g", 17, 18),
       "src/a.py::C",
       {},
       "src/a.py::C",
       AnchorAgreement::NoProducer},
      {"the innermost of symbols starting together, then the smaller id",
       at("src/a.py", 62),
       "src/a.py::tight_a",
       {},
       "src/a.py::tight_a",
       AnchorAgreement::NoProducer},
      {"a file text matches at a path boundary only", at("rc/a.py", 13), {}, {}, {}, AnchorAgreement::NoProducer},
      {"case matters", at("SRC/a.py", 13), {}, {}, {}, AnchorAgreement::NoProducer},
      {"an exact path wins over longer ones ending like it (h of other/src/a.py is not around)",
       at("src/a.py", 3),
       "src/a.py::C",
       {},
       "src/a.py::C",
       AnchorAgreement::NoProducer},
      {"a suffix names every path ending with it",
       at("a.py", 3),
       "other/src/a.py::h",
       {},
       "other/src/a.py::h",
       AnchorAgreement::NoProducer},
      {"an absolute path is refused", at("/src/a.py", 13), {}, {}, {}, AnchorAgreement::NoProducer},
      {"a climbing path is refused", at("x/../src/a.py", 13), {}, {}, {}, AnchorAgreement::NoProducer},
      {"a symbol 400 lines below is scanned",
       at("far.py", 2),
       "far.py::late",
       {},
       "far.py::late",
       AnchorAgreement::NoProducer},
      {"one 401 lines below is not", at("far.py", 1), "file:far.py", {}, {}, AnchorAgreement::NoProducer},
  };
  // A new resolver for each case keeps earlier locations out of its records.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnchorResolver resolver(conn_, root_.path());
    EXPECT_EQ(resolver.resolve_anchor_node(c.location), c.node);
    const auto records = resolver.records();
    // A refused or unmatched path leaves a record too, with both answers empty.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, c.location.file);
    EXPECT_EQ(records[0].producer, c.producer);
    EXPECT_EQ(records[0].structural, c.structural);
    EXPECT_EQ(to_text(records[0].agreement), to_text(c.agreement));
  }
}

TEST_F(AnchorResolverTest, UnreadableFilesReachEightLines) {
  AnchorResolver resolver(conn_, std::nullopt);  // no root: no source is read
  const auto near = resolver.next_symbol_after_line(at("src/a.py", 2));
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(near->id, "src/a.py::C");
  EXPECT_FALSE(near->verified);
  EXPECT_FALSE(resolver.next_symbol_after_line(at("src/a.py", 1)).has_value());
  EXPECT_EQ(resolver.resolve_anchor_node(at("src/a.py", 1)), "file:src/a.py");
}

TEST_F(AnchorResolverTest, RecordsAreSortedByFileBytesThenLineAndTheLaterWins) {
  AnchorResolver resolver(conn_, root_.path());
  (void)resolver.resolve_anchor_node(at("src/a.py", 10));
  (void)resolver.resolve_anchor_node(at("src/a.py", 9));
  (void)resolver.resolve_anchor_node(at("Src/a.py", 1));
  (void)resolver.resolve_anchor_node(with_anchor(at("src/a.py", 10), "g"));
  const auto records = resolver.records();
  ASSERT_EQ(records.size(), 3u);
  // S (0x53) sorts before s (0x73). This path matches no file, as case matters, but it still has a
  // record and does not count as refused.
  EXPECT_EQ(records[0].file, "Src/a.py");
  EXPECT_EQ(records[1].line, 9u);
  EXPECT_EQ(records[2].line, 10u);
  EXPECT_EQ(records[2].agreement, AnchorAgreement::Conflict);
  EXPECT_EQ(resolver.refused_locations(), 0u);
}

// A decorator may run over several lines and lasts until its brackets close. In the cases with a
// quoted bracket, counting that bracket would end the decorator on its first line and leave the
// rest standing as code.
TEST(NextSymbolScan, OnlyCommentsBlankLinesAndDecoratorsMayStandBetween) {
  struct Case {
    const char* between;  // the lines between the annotation (line 1) and the symbol
    bool reaches;
  };
  const Case cases[] = {
      {"", true},
      {"\n\n", true},
      {"// a\n# b\n-- c\n/* d\n * e\n */\n% f\n; g\n<!-- h\n\"\"\"doc\n'''doc", true},
      {"@app.route('/x', methods=['GET'])", true},
      {"#[derive(Debug)]", true},
      {"x = 1", false},
      {"@deco(\n    arg,\n)", true},
      {"@deco(\n    arg,", false},
      {"@deco(\")\",\n  1)", true},
      {"@deco(\"\\\")\",\n  1)", true},
      {"  \t  ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    std::vector<std::string> lines = detail::split_source_lines(std::string("# annotation\n") + c.between);
    if (std::string_view(c.between).empty()) lines = {"# annotation"};
    const auto symbol_line = static_cast<int64_t>(lines.size() + 1);
    lines.push_back("def target():");
    EXPECT_EQ(detail::only_transparent_between(lines, 1, symbol_line), c.reaches);
  }
}

TEST(NextSymbolScan, BracketBalanceIgnoresStrings) {
  // Three brackets open and two close, which leaves 1; the kinds are added up together.
  EXPECT_EQ(detail::bracket_balance("@deco(a, [b], {c}"), 1);
  // The balance may go below zero, as closing brackets need no opening one before them.
  EXPECT_EQ(detail::bracket_balance(")]}"), -3);
  EXPECT_EQ(detail::bracket_balance("f(\")\", ')', `]`)"), 0);
  // The escaped quote does not end the string, so the closing bracket is still inside it and the
  // opening one stays unmatched.
  EXPECT_EQ(detail::bracket_balance("f(\"\\\")\""), 1);
}

TEST(NextSymbolScan, SourceLinesAndRepositoryPaths) {
  EXPECT_EQ(detail::split_source_lines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
  // A final newline ends the last line and does not start an empty one.
  EXPECT_EQ(detail::split_source_lines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(detail::split_source_lines("").empty());
  EXPECT_TRUE(detail::is_repository_relative("a/b.py"));
  // Only a whole path part of two dots climbs; a name that merely begins with them is accepted.
  EXPECT_TRUE(detail::is_repository_relative("a/..b/c.py"));
  EXPECT_FALSE(detail::is_repository_relative(""));
  EXPECT_FALSE(detail::is_repository_relative("/a.py"));
  EXPECT_FALSE(detail::is_repository_relative(".."));
  EXPECT_FALSE(detail::is_repository_relative("a/../../b.py"));
}

}  // namespace
}  // namespace ostrel::wardline
