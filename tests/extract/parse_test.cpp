#include "extract/parse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/syntax.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;

ParseReport report_of(Grammar g, std::string_view source) {
  const auto p = testing::parse_snippet(g, source);
  return ParseReport::of_tree(p.tree.get(), p.source);
}

class ParseFile : public ::testing::Test {
 protected:
  Expected<ParsedFile, ParseFileError> parse(std::string_view name, std::string_view content,
                                             uint64_t max_bytes = UINT64_MAX) {
    write_file(dir_ / name, content);
    ParserCache cache;
    return parse_file(cache, dir_ / name, max_bytes);
  }
  TempDir dir_;
};

TEST_F(ParseFile, TsxExtensionInAnyCaseUsesTheTsxGrammar) {
  const auto f = parse("App.TSX", "const a = <div className=\"x\">{y}</div>;\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->language, Language::TypeScript);
  EXPECT_EQ(f->report.error_nodes, 0u);
  // The same text as plain TypeScript does not parse.
  const auto ts = parse("App.ts", "const a = <div className=\"x\">{y}</div>;\n");
  ASSERT_TRUE(ts);
  EXPECT_GT(ts->report.error_nodes, 0u);
}

TEST_F(ParseFile, FailuresAreValues) {
  EXPECT_EQ(parse("bad.go", "package p\n// \xff\xfe\n").error(), ParseFileError::NotUtf8);
  EXPECT_EQ(parse("notes.txt", "hello\n").error(), ParseFileError::UnknownLanguage);
  EXPECT_EQ(parse("Makefile", "all:\n").error(), ParseFileError::UnknownLanguage);
  EXPECT_EQ(parse("big.go", "package p\n", 9).error(), ParseFileError::Unreadable);
  EXPECT_TRUE(parse("exact.go", "package p\n", 10));
  ParserCache cache;
  EXPECT_EQ(parse_file(cache, dir_ / "missing.go").error(), ParseFileError::Unreadable);
  std::filesystem::create_directory(dir_ / "dir.go");
  EXPECT_EQ(parse_file(cache, dir_ / "dir.go").error(), ParseFileError::Unreadable);
}

TEST_F(ParseFile, RecordsLinesHashAndExtraction) {
  const std::string text = "package p\n\nfunc F() { g() }\n\n";
  const auto f = parse("a.go", text);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path, dir_ / "a.go");
  EXPECT_EQ(f->language, Language::Go);
  EXPECT_EQ(f->line_count, 2u);
  EXPECT_EQ(f->content_hash, sha256_hex(text));
  EXPECT_EQ(f->report.bytes_total, text.size());
  ASSERT_EQ(f->extraction.symbols.size(), 1u);
  EXPECT_EQ(f->extraction.symbols[0].name, "F");
}

TEST_F(ParseFile, HeaderBecomesCppOnlyWhenThatParsesStrictlyBetter) {
  const auto c = parse("plain.h", "int add(int a, int b);\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->language, Language::C);

  const std::string cpp_text =
      "namespace ns {\ntemplate <typename T> class Box : public Base {\n public:\n"
      "  virtual T get() const override { return v; }\n  T v;\n};\n}\n";
  ASSERT_GT(report_of(Grammar::C, cpp_text).bytes_unparsed, 0u);
  const auto cpp = parse("box.H", cpp_text);
  ASSERT_TRUE(cpp);
  EXPECT_EQ(cpp->language, Language::Cpp);
  EXPECT_EQ(cpp->report, report_of(Grammar::Cpp, cpp_text));

  // Equal damage under both grammars: C stands.
  const std::string tie = "int x = 1 @ 2;\n";
  ASSERT_EQ(report_of(Grammar::C, tie).bytes_unparsed, report_of(Grammar::Cpp, tie).bytes_unparsed);
  const auto t = parse("tie.h", tie);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->language, Language::C);
  EXPECT_EQ(t->report.error_nodes, 1u);
}

// Gives every parse the same budget of work for the life of the guard (64
// KiB stops the crafted texts below and parses a class of a line).
struct Budget {
  explicit Budget(uint64_t work) { detail::set_parse_budget(work); }
  ~Budget() { detail::set_parse_budget(0); }
};

// Unclosed constructor calls, repeated: the grammar's error recovery works
// through them for a long time (minutes at a megabyte).
std::string unclosed_calls(int count) {
  std::string text = "class C {\n";
  for (int i = 0; i < count; ++i) text += "public A(";
  return text;
}

TEST_F(ParseFile, AParsePastItsLimitIsKeptAsUnreadWithItsReason) {
  const Budget limit(64 << 10);
  const std::string crafted = unclosed_calls(2000);
  const auto late = parse("Late.java", crafted);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->report.timed_out);
  EXPECT_EQ(late->report.error_nodes, 0u);
  EXPECT_EQ(late->report.bytes_unparsed, crafted.size());
  EXPECT_EQ(late->report.bytes_total, crafted.size());
  EXPECT_EQ(late->report.first_error_line, std::nullopt);
  EXPECT_EQ(late->report.first_error_text, std::string(kParseTimeoutReason));
  EXPECT_TRUE(late->extraction.symbols.empty());
  EXPECT_EQ(late->content_hash, sha256_hex(crafted));
  // The same parser cache then parses a small file in full: the stopped
  // parse is not resumed.
  write_file(dir_ / "Ok.java", "class Ok { void f() {} }\n");
  ParserCache cache;
  EXPECT_TRUE(parse_file(cache, dir_ / "Late.java")->report.timed_out);
  const auto ok = parse_file(cache, dir_ / "Ok.java");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->report.timed_out);
  EXPECT_EQ(ok->extraction.symbols.size(), 2u);
}

// A file whose parse stopped stops at once for every later reader of the
// same text, with any parser; readers that ask together share the one
// parse. Another text of the file, the same text with another grammar or
// as another file, and a text that names no file, are parsed.
TEST(ParseBounded, AFilePastItsLimitIsParsedOnce) {
  const Budget limit(64 << 10);
  const std::string crafted = unclosed_calls(200);
  const uint64_t before = detail::parses_stopped();
  ParserCache cache;
  ParserCache other;
  EXPECT_TRUE(parse_bounded(cache, Grammar::Java, crafted, "/p/A.java").timed_out);
  EXPECT_TRUE(parse_bounded(other, Grammar::Java, crafted, "/p/A.java").timed_out);
  EXPECT_TRUE(parse_with_grammar(other, Grammar::Java, crafted, "/p/A.java") == nullptr);
  EXPECT_EQ(detail::parses_stopped() - before, 1u);
  EXPECT_TRUE(parse_bounded(cache, Grammar::CSharp, crafted, "/p/A.java").timed_out);
  EXPECT_TRUE(parse_bounded(cache, Grammar::Java, crafted + " ", "/p/A.java").timed_out);
  EXPECT_TRUE(parse_bounded(cache, Grammar::Java, crafted, "/p/B.java").timed_out);
  EXPECT_TRUE(parse_bounded(cache, Grammar::Java, crafted, "").timed_out);
  EXPECT_TRUE(parse_bounded(cache, Grammar::Java, crafted, "").timed_out);
  EXPECT_EQ(detail::parses_stopped() - before, 6u);

  const std::string together = unclosed_calls(300);
  std::vector<std::thread> readers;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      ParserCache own;
      if (parse_bounded(own, Grammar::Java, together, "/p/Together.java").timed_out) ++stopped;
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(stopped.load(), 4);
  EXPECT_EQ(detail::parses_stopped() - before, 7u);
}

// Only the texts of files whose parse stopped are hashed: when they stop,
// and to confirm a later reader has the same text. A file whose text
// changed and parses in full is forgotten.
TEST(ParseBounded, OnlyStoppedFilesAreHashed) {
  const Budget limit(64 << 10);
  ParserCache cache;
  const uint64_t before = detail::memo_digests();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(parse_bounded(cache, Grammar::Java, "class C {}\n", "/p/C.java").timed_out);
  EXPECT_EQ(detail::memo_digests() - before, 0u);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(parse_bounded(cache, Grammar::Java, unclosed_calls(200), "/p/L.java").timed_out);
  EXPECT_EQ(detail::memo_digests() - before, 2u);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(parse_bounded(cache, Grammar::Java, "class L {}\n", "/p/L.java").timed_out);
  EXPECT_EQ(detail::memo_digests() - before, 3u);
}

// A new limit forgets what stopped under the old one.
TEST(ParseBounded, ANewLimitParsesAStoppedTextAgain) {
  const std::string crafted = unclosed_calls(200);
  ParserCache cache;
  {
    const Budget limit(64 << 10);
    EXPECT_TRUE(parse_bounded(cache, Grammar::Java, crafted, "/p/A.java").timed_out);
  }
  EXPECT_FALSE(parse_bounded(cache, Grammar::Java, crafted, "/p/A.java").timed_out);
}

TEST(ParseBounded, WithinTheLimitAParseIsWhole) {
  // Without the test budget the text's own holds, far beyond this parse.
  ParserCache cache;
  const BoundedParse parsed = parse_bounded(cache, Grammar::Java, unclosed_calls(20), "/p/A.java");
  EXPECT_FALSE(parsed.timed_out);
  EXPECT_TRUE(parsed.tree != nullptr);
  const Budget limit(64 << 10);
  const BoundedParse stopped = parse_bounded(cache, Grammar::Java, unclosed_calls(200), "/p/A.java");
  EXPECT_TRUE(stopped.timed_out);
  EXPECT_TRUE(stopped.tree == nullptr);
  EXPECT_TRUE(parse_with_grammar(cache, Grammar::Java, unclosed_calls(200)) == nullptr);
}

// The work of a parse is the text's own: the same whatever the parser
// parsed before and on whichever thread, whether it parses in full or stops.
TEST(ParseBounded, TheSameTextTakesTheSameWork) {
  const auto work_of = [](ParserCache& cache, const std::string& text) {
    parse_bounded(cache, Grammar::Java, text, "");
    return detail::last_parse_work();
  };
  const std::string whole = unclosed_calls(20), cut = unclosed_calls(2000);
  ParserCache used;
  work_of(used, unclosed_calls(300));
  work_of(used, "class Ok { void f() {} }\n");
  const uint64_t whole_work = work_of(used, whole);
  uint64_t whole_elsewhere = 0;
  std::thread([&] {
    ParserCache own;
    whole_elsewhere = work_of(own, whole);
  }).join();
  EXPECT_EQ(whole_elsewhere, whole_work);
  EXPECT_GT(whole_work, whole.size());

  const Budget limit(64 << 10);
  const uint64_t cut_work = work_of(used, cut);
  EXPECT_GT(cut_work, uint64_t{64} << 10);
  ParserCache fresh;
  EXPECT_EQ(work_of(fresh, cut), cut_work);
}

TEST(ParseReport, CleanTreeIsAllZero) {
  const ParseReport r = report_of(Grammar::Go, "package p\n");
  EXPECT_EQ(r, (ParseReport{0, 0, 0, 10, std::nullopt, std::nullopt}));
}

TEST(ParseReport, MissingNodesAloneAreNoErrors) {
  const ParseReport r = report_of(Grammar::C, "int x = 1\n");
  EXPECT_EQ(r.missing_nodes, 1u);
  EXPECT_EQ(r.error_nodes, 0u);
  EXPECT_FALSE(r.first_error_line);
}

TEST(ParseReport, LaterSiblingWinsATieOnTheFirstLine) {
  // Two ERROR nodes on line 2: "a b" and "e f"; the later one is visited first.
  const ParseReport r = report_of(Grammar::Go, "package p\nfunc f() { a b c; d e f }\n");
  EXPECT_EQ(r.error_nodes, 2u);
  EXPECT_EQ(r.bytes_unparsed, 6u);
  EXPECT_EQ(r.first_error_line, 2u);
  EXPECT_EQ(r.first_error_text, "e f");
}

TEST(ParseReport, ErrorTextIsCutAtACharacterBoundary) {
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\u00e9";
  const ParseReport r = report_of(Grammar::Python, "x = (" + accents + ",\n");
  std::string expected = "x = (";
  for (int i = 0; i < 37; ++i) expected += "\u00e9";  // 79 bytes: the 80th is inside a character
  EXPECT_EQ(r.first_error_text, expected + "\u2026");
  EXPECT_EQ(r.first_error_line, 1u);
}

TEST(ParseReport, ErrorTextIsTheFirstLineTrimmed) {
  const ParseReport r = report_of(Grammar::C, "int f() {\n\n @@@ }\n");
  EXPECT_EQ(r.first_error_line, 3u);
  EXPECT_EQ(r.first_error_text, "@@@");
}

TEST(CountCodeLines, CountsNonBlankLines) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"", 0},          {"\n\n  \n", 0},    {"a\r\n\r\nb", 2}, {"a", 1},
      {"a\n", 1},       {"\t\n x \n", 1},   {"\u00a0\u3000\nx", 1}, {"a\rb\n", 1},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(count_code_lines(text), count) << text;
}

TEST(FileExtension, FollowsTheFileName) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"src/a.go", "go"}, {"a.tar.gz", "gz"}, {"Makefile", std::nullopt},
      {".bashrc", std::nullopt}, {"a.", ""}, {"dir.d/file", std::nullopt}, {"..", std::nullopt},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(repo::file_extension(path), ext) << path;
}

TEST(ParseWithLanguage, UnknownGrammarGivesNoTree) {
  ParserCache cache;
  EXPECT_EQ(parse_with_language(cache, "fortran", "x = 1"), nullptr);
  EXPECT_NE(parse_with_language(cache, "golang", "package p\n"), nullptr);
}

}  // namespace
}  // namespace ostrel
