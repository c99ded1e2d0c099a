/*
 * Runs CCppResolver on temporary roots: a test builds it, passes a list of files to index_files,
 * asks resolve or paired_files, and compares the answers and the counts in the provenance line.
 * The listed sources and headers exist as names alone; what gets written to disk is a compile
 * database, where a test needs one. With an index, an include is answered from directories
 * declared for the including file, from those its directory inherits, or by a search of the
 * indexed paths. The counts build up over the resolve calls, so they belong to the exact series of
 * calls before them.
 */
#include "resolve/c_cpp.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/json.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

Strings texts(const std::vector<fs::path>& paths) {
  Strings out;
  for (const auto& p : paths) out.push_back(p.native());
  return out;
}

IndexedFiles indexed(Strings files, std::map<std::string, CInterface> interfaces = {}) {
  return {std::move(files), std::move(interfaces)};
}

// "declared=1 inherited=0 source-only=2 angled=1 refused=0" from the provenance line.
std::string answered(const CCppResolver& r) {
  std::string line = *r.provenance();
  // Cuts out the counts and swaps the long refusal wording for a short key, so "angled=0 (refused
  // although ...: 0" becomes "angled=0 refused=0". If the provenance wording changes and
  // "declared=" or the refusal text is not found, the npos position makes substr or replace throw
  // std::out_of_range.
  const size_t from = line.find("declared=");
  std::string out = line.substr(from, line.find(") | headers") - from);
  const std::string refused = "(refused although the source-only tiers would answer: ";
  out.replace(out.find(refused), refused.size(), "refused=");
  return out;
}

// One resolve call and its expected answer.
struct Include {
  const char* specifier;
  const char* from;
  Strings answer;
};

void expect_answers(const CCppResolver& r, const std::vector<Include>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(texts(r.resolve(c.specifier, c.from, {})), c.answer)
        << c.specifier << " in " << c.from;
  }
}

// Blank names, empty brackets and absolute, drive or scheme paths get no answer, with or without
// an index. They are separate from the refused count of the provenance line, which they do not
// change.
const char* const kRefused[] = {
    "",        "   ",      "<>",       "<<>>",    "<  >  ", "/usr/include/x.h",
    "C:\\x.h", "<C:/x.h>", "file:x.h", "</abs.h>"};

TEST(CCppResolver, BeforeIndexingQuotedIncludesGiveUncheckedCandidates) {
  TempDir root;
  const CCppResolver r(root.path());
  // With no index to check against, resolve joins the name to the including file's directory
  // first, then to each directory of the third argument in order. A repeated candidate keeps its
  // first place: src, lib, lib gives two paths in the next call, not four.
  EXPECT_EQ(texts(r.resolve("util.h", "src/a.c", {"lib", "vendor"})),
            (Strings{"src/util.h", "lib/util.h", "vendor/util.h"}));
  EXPECT_EQ(texts(r.resolve("util.h", "src/a.c", {"src", "lib", "lib"})),
            (Strings{"src/util.h", "lib/util.h"}));
  EXPECT_EQ(texts(r.resolve(" ../x.h ", "src/a.c", {})), Strings{"x.h"});
  EXPECT_EQ(texts(r.resolve("util.h", "a.c", {})), Strings{"util.h"});
  EXPECT_TRUE(r.resolve("<util.h>", "src/a.c", {"lib"}).empty());
  for (const char* spec : kRefused)
    EXPECT_TRUE(r.resolve(spec, "src/a.c", {"lib"}).empty()) << spec;
  EXPECT_TRUE(r.paired_files("", "include/a.h").empty());
  EXPECT_EQ(*r.provenance(),
            "c_cpp: compile_commands absent | answered declared=0 inherited=0 source-only=0 "
            "angled=0 (refused although the source-only tiers would answer: 0) | headers 0 "
            "paired of 0 declaring (0 pairs, 0 multiply implemented, 0 aggregate)");
}

TEST(CCppResolver, WithoutADatabaseOnlyQuotedIncludesResolve) {
  TempDir root;
  const CCppResolver r(root.path());
  r.index_files(indexed({"include/stdio.h", "src/a.c", "src/util.h", "x.m"}));
  expect_answers(r, {
                        {"util.h", "src/a.c", {"src/util.h"}},
                        {"<util.h>", "src/a.c", {}},
                        {"<stdio.h>", "src/a.c", {}},
                        {"stdio.h", "src/a.c", {"include/stdio.h"}},
                        {"x.m", "src/a.c", {}},  // not a C/C++ file of the index
                    });
  EXPECT_EQ(answered(r), "declared=0 inherited=0 source-only=2 angled=0 refused=0");
}

// A repository whose compile commands give src/a.c the user directory
// "include", app/c.c the quote directory "gen" and "include", app/d.c "gen".
class WithDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string top = root_.path().native();
    // Paths in an entry are relative to its own directory: app/c.c is compiled in build, so ../gen
    // means gen and ../include means include. The entry for generated/g.c names a file that is not
    // indexed below, so it drops out of the described count.
    const Json entries = Json::array({
        {{"directory", top}, {"file", "src/a.c"}, {"command", "cc -Iinclude -c src/a.c"}},
        {{"directory", top + "/build"},
         {"file", "../app/c.c"},
         {"arguments", {"cc", "-iquote", "../gen", "-I../include", "-c", "../app/c.c"}}},
        {{"directory", top}, {"file", "app/d.c"}, {"arguments", {"cc", "-iquote", "gen"}}},
        {{"directory", top}, {"file", "generated/g.c"}, {"command", "cc -Ielsewhere"}},
    });
    write_file(root_ / "compile_commands.json", entries.dump());
    resolver_ = std::make_unique<CCppResolver>(root_.path());
    resolver_->index_files(
        indexed({"app/b.c", "app/c.c", "app/d.c", "gen/cfg.h", "include/log.h", "include/net/io.h",
                 "lib/include/x.h", "other/z.h", "src/a.c", "src/local.h", "tools/t.c", "x.m"}));
  }
  TempDir root_;
  std::unique_ptr<CCppResolver> resolver_;
};

TEST_F(WithDatabase, DeclaredThenInheritedThenSourceOnly) {
  // A file with its own entry is held to the directories declared there: lib/include/x.h is
  // indexed, but src/a.c does not declare its directory, so the include is refused. A file without
  // an entry takes what the compiled files of its directory share: app/c.c and app/d.c both
  // declare gen, so app/b.c finds cfg.h. Where that finds nothing, as for z.h, the source-only
  // search follows.
  expect_answers(*resolver_,
                 {
                     {"<net/io.h>", "src/a.c", {"include/net/io.h"}},    // declared, angled
                     {"<<net/io.h>>", "src/a.c", {"include/net/io.h"}},  // declared, angled
                     {" local.h ", "src/a.c", {"src/local.h"}},          // declared, own dir
                     {"x.h", "src/a.c", {}},                             // refused
                     {"<stdio.h>", "src/a.c", {}},
                     {"cfg.h", "app/b.c", {"gen/cfg.h"}},  // inherited from app/c.c, app/d.c
                     {"z.h", "app/b.c", {"other/z.h"}},    // source-only after inherited
                     {"<net/io.h>", "tools/t.c", {}},      // no entry anywhere: not angled
                     {"net/io.h", "tools/t.c", {"include/net/io.h"}},  // source-only
                     {"cfg.h", "app/c.c", {"gen/cfg.h"}},              // declared, quote
                     {"<log.h>", "app/c.c", {"include/log.h"}},        // declared, angled
                     {"<cfg.h>", "app/c.c", {}},                       // quote dirs: quoted only
                     {"log.h", "app/d.c", {}},                         // refused
                 });
  // The 13 calls give 8 answers (5 + 1 + 2), 2 refusals and 3 bracketed includes that found
  // nothing and are not counted. angled is no fourth tier: its 3 answers are already among the 5
  // declared ones.
  EXPECT_EQ(answered(*resolver_), "declared=5 inherited=1 source-only=2 angled=3 refused=2");
  for (const char* spec : kRefused) EXPECT_TRUE(resolver_->resolve(spec, "src/a.c", {}).empty());
  EXPECT_EQ(answered(*resolver_), "declared=5 inherited=1 source-only=2 angled=3 refused=2");
  const std::string line = *resolver_->provenance();
  EXPECT_EQ(line.substr(0, line.find(" | ")),
            "c_cpp: compile_commands compile_commands.json: describes 3 of 6 C/C++ sources");
}

TEST_F(WithDatabase, IndexingAgainStartsOver) {
  EXPECT_EQ(texts(resolver_->resolve("z.h", "app/b.c", {})), Strings{"other/z.h"});
  // The second index replaces the first: other/z.h can no longer be found, the counts restart at
  // zero, and src/a.c is the one described file of two sources.
  resolver_->index_files(indexed({"app/b.c", "src/a.c"}));
  EXPECT_EQ(answered(*resolver_), "declared=0 inherited=0 source-only=0 angled=0 refused=0");
  EXPECT_TRUE(resolver_->resolve("z.h", "app/b.c", {}).empty());
  const std::string line = *resolver_->provenance();
  EXPECT_EQ(line.substr(0, line.find(" | ")),
            "c_cpp: compile_commands compile_commands.json: describes 1 of 2 C/C++ sources");
}

TEST(CCppResolver, AForeignDatabaseIsNotUsed) {
  TempDir root;
  // Two of three entries lie under /elsewhere, more than half, so the whole database is set aside,
  // even the entry for src/a.c that fits this root. Quoted includes are still searched for;
  // bracketed ones have no directories left.
  write_file(root / "build/compile_commands.json",
             R"([{"directory": "/elsewhere", "file": "a.c", "command": "cc -Iinclude"},
                 {"directory": "/elsewhere", "file": "b.c"},
                 {"directory": ")" +
                 root.path().native() + R"(", "file": "src/a.c",
                  "command": "cc -Iinclude"}])");
  const CCppResolver r(root.path());
  r.index_files(indexed({"include/net/io.h", "src/a.c"}));
  EXPECT_TRUE(r.resolve("<net/io.h>", "src/a.c", {}).empty());
  EXPECT_EQ(texts(r.resolve("net/io.h", "src/a.c", {})), Strings{"include/net/io.h"});
  EXPECT_EQ(answered(r), "declared=0 inherited=0 source-only=1 angled=0 refused=0");
  const std::string line = *r.provenance();
  EXPECT_EQ(line.substr(0, line.find(" | ")),
            "c_cpp: compile_commands foreign tree (build/compile_commands.json): 2 of 3 entries "
            "name files outside this root");
}

TEST(CCppResolver, SourceOnlyTiers) {
  TempDir root;
  const CCppResolver r(root.path());
  r.index_files(indexed({"a/include/log.h", "a/util/str.h", "b/include/log.h", "b/util/str.h",
                         "c/include/only.h", "lib/common/x.h", "p/q/r/s/t/u/v/w/nine.h", "src/a.c",
                         "src/util.h", "tools/t.c"}));
  // Beyond the including file's own directory, a name is answered only if a single file fits:
  // log.h lies under both a/include and b/include and gets nothing. For ../common/x.h the direct
  // join, src/common/x.h, is not indexed, so the search goes on with common/x.h. Names of more
  // than eight components are not matched, even if the indexed path is identical; the last eight
  // of the nine succeed.
  expect_answers(r, {
                        {"util.h", "src/a.c", {"src/util.h"}},
                        {"./util.h", "src/a.c", {"src/util.h"}},
                        {"log.h", "tools/t.c", {}},  // two include roots hold it
                        {"only.h", "tools/t.c", {"c/include/only.h"}},
                        {"util/str.h", "tools/t.c", {}},  // ambiguous suffix
                        {"str.h", "tools/t.c", {}},
                        {"a/util/str.h", "tools/t.c", {"a/util/str.h"}},
                        {"../common/x.h", "src/deep/a.c", {"lib/common/x.h"}},
                        {"p/q/r/s/t/u/v/w/nine.h", "tools/t.c", {}},  // nine components
                        {"q/r/s/t/u/v/w/nine.h", "tools/t.c", {"p/q/r/s/t/u/v/w/nine.h"}},
                        {"nine.h", "tools/t.c", {"p/q/r/s/t/u/v/w/nine.h"}},
                    });
}

TEST(CCppResolver, IncludeRootsAreFoundAtAnyDepthAndCase) {
  TempDir root;
  const CCppResolver r(root.path());
  r.index_files(indexed({"lib/Inc/deep/a.h", "mod/INCLUDES/b.hpp", "x/include/y/include/c.h",
                         "notinclude/d.h", "include.h"}));
  expect_answers(r, {
                        {"deep/a.h", "tools/t.c", {"lib/Inc/deep/a.h"}},
                        {"b.hpp", "tools/t.c", {"mod/INCLUDES/b.hpp"}},
                        {"y/include/c.h", "tools/t.c", {"x/include/y/include/c.h"}},
                        {"include/c.h", "tools/t.c", {"x/include/y/include/c.h"}},
                    });
}

CInterface declares(Strings names) { return {std::move(names), {}}; }
CInterface defines(Strings names) { return {{}, std::move(names)}; }

TEST(CCppResolver, PairsHeadersWithTheSourcesThatDefineTheirFunctions) {
  Strings files = {"Net/IO.H",
                   "a-b/x.c",
                   "a/y.c",
                   "big.h",
                   "eight.h",
                   "empty.h",
                   "h.h",
                   "include/parser.h",
                   "inline.h",
                   "lonely.h",
                   "src/io.c",
                   "src/parser.cpp",
                   "src/parser_reset.cpp",
                   "use.h"};
  // Pairs follow function names, not file names: Net/IO.H goes with src/io.c through io_open. Each
  // source of parser.h defines just one of its functions, and the undeclared helper does not stop
  // src/parser_reset.cpp from pairing.
  std::map<std::string, CInterface> interfaces = {
      {"include/parser.h", declares({"Parser::parse", "Parser::reset"})},
      {"src/parser.cpp", defines({"Parser::parse"})},
      {"src/parser_reset.cpp", defines({"Parser::reset", "helper"})},
      {"Net/IO.H", declares({"io_open"})},
      {"src/io.c", defines({"io_open"})},
      {"h.h", declares({"f", "g"})},
      {"a-b/x.c", defines({"f"})},
      {"a/y.c", defines({"g"})},
      {"lonely.h", declares({"nowhere"})},
      {"empty.h", {}},
      {"inline.h", {{}, {"g_inline"}}},  // a header never implements another
      {"use.h", declares({"g_inline"})},
  };
  Strings big, eight;
  // Builds both sides of a limit: big.h gets nine implementing sources and eight.h eight, as the
  // last round adds to big alone. Eight are all paired; nine make the header an aggregate with no
  // pairs.
  for (int i = 0; i < 9; ++i) {
    const std::string n = std::to_string(i);
    files.push_back("agg/s" + n + ".c");
    interfaces["agg/s" + n + ".c"] = defines({"big" + n});
    big.push_back("big" + n);
    if (i == 8) continue;
    files.push_back("pair8/t" + n + ".cc");
    interfaces["pair8/t" + n + ".cc"] = defines({"eight" + n});
    eight.push_back("eight" + n);
  }
  interfaces["big.h"] = declares(big);
  interfaces["eight.h"] = declares(eight);
  // Paths compare component by component, so a/y.c comes before a-b/x.c. As plain strings the
  // order would be reversed, because '-' sorts before '/'.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return fs::path(a) < fs::path(b); });

  TempDir root;
  const CCppResolver r(root.path());
  r.index_files(indexed(files, interfaces));
  EXPECT_EQ(texts(r.paired_files("", "include/parser.h")),
            (Strings{"src/parser.cpp", "src/parser_reset.cpp"}));
  EXPECT_EQ(texts(r.paired_files("ignored", "./include/parser.h")),
            (Strings{"src/parser.cpp", "src/parser_reset.cpp"}));
  EXPECT_EQ(texts(r.paired_files("", "Net/IO.H")), Strings{"src/io.c"});
  EXPECT_EQ(texts(r.paired_files("", "h.h")), (Strings{"a/y.c", "a-b/x.c"}));  // path order
  EXPECT_EQ(r.paired_files("", "eight.h").size(), 8u);
  for (const char* unpaired : {"big.h", "lonely.h", "use.h", "empty.h", "src/parser.cpp"}) {
    EXPECT_TRUE(r.paired_files("", unpaired).empty()) << unpaired;
  }
  // Of the seven headers that declare functions, parser.h, IO.H, h.h and eight.h are paired, with
  // 2 + 1 + 2 + 8 = 13 pairs. Three of them have more than one source, and big.h is the aggregate.
  const std::string line = *r.provenance();
  EXPECT_EQ(line.substr(line.find(" | headers")),
            " | headers 4 paired of 7 declaring (13 pairs, 3 multiply implemented, 1 aggregate)");
}

}  // namespace
}  // namespace ostrel
