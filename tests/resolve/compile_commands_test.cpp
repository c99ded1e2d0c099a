/*
 * Follows a compile database from text to lookup: a command is split into arguments, include flags
 * are picked out, entries become files keyed relative to the repository root, and include_dirs_for
 * answers from them. CompileCommands carries the result between the steps, with a status that
 * tells what became of the database. Order matters: parsing fills the files, then
 * reconcile_with_index drops those not indexed and fills the directories from which other files
 * inherit. Before that step a lookup finds declared files only.
 */
#include "resolve/compile_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "util/json.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;
namespace status = database_status;

TEST(CommandLine, SplitsLikeAShell) {
  struct Case {
    const char* text;
    Strings args;
  };
  // Quotes may open in the middle of an argument, so -I"my dir"/inc stays in one piece, and an
  // empty pair of quotes gives an empty argument rather than none. Inside double quotes a
  // backslash escapes a quote or another backslash; inside single quotes it is an ordinary
  // character.
  const Case cases[] = {
      {R"(cc "-Imy dir" -I'other dir' -Ia\ b)", {"cc", "-Imy dir", "-Iother dir", "-Ia b"}},
      {R"(-I"my dir"/inc)", {"-Imy dir/inc"}},
      {"  a \t\n b  c ", {"a", "b", "c"}},
      {R"(a "" b '')", {"a", "", "b", ""}},
      {R"("a\"b" "a\\b" 'a\b' 'it"s')", {"a\"b", "a\\b", "a\\b", "it\"s"}},
      {R"(a\"b \\x)", {"a\"b", "\\x"}},
      // A lone trailing '\' or an unclosed quote keeps the last argument.
      {R"(cc -Ifoo\)", {"cc", "-Ifoo"}},
      {"cc \\", {"cc"}},
      {R"(cc "-Ia b)", {"cc", "-Ia b"}},
      {R"(cc "x\)", {"cc", "x"}},
      // Unicode White_Space separates; escaped or quoted it is kept.
      {"a\u00a0b\u3000c\u2028d", {"a", "b", "c", "d"}},
      {"x\\\u00a0y \"p\u2003q\"", {"x\u00a0y", "p\u2003q"}},
      {"na\u00efve caf\u00e9", {"na\u00efve", "caf\u00e9"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.text), c.args) << c.text;
}

TEST(CommandLine, IncludeFlags) {
  using Flags = std::vector<std::pair<FlagKind, std::string>>;
  const auto Q = FlagKind::Quote, U = FlagKind::User, S = FlagKind::System;
  struct Case {
    Strings args;
    Flags flags;
  };
  // Flags come back in command order with repeats kept. A flag takes the next argument whatever it
  // looks like, so -I -DX gives the directory -DX, and a flag with no value left gives nothing.
  // One = after -I is dropped: -I==x gives =x, and -I= gives nothing. -idirafter, -cxx-isystem and
  // -imsvc count as system directories.
  const Case cases[] = {
      {{"cc", "-I", "inc", "-I", "inc", "-Iinc"}, {{U, "inc"}, {U, "inc"}, {U, "inc"}}},
      {{"-I=inc", "-I=", "-I==x"}, {{U, "inc"}, {U, "=x"}}},
      {{"-c", "-I"}, {}},
      {{"-I", "-DX"}, {{U, "-DX"}}},
      {{"/Include/x.c"}, {{U, "nclude/x.c"}}},
      {{"/I", "win"}, {{U, "win"}}},
      {{"-isystemfoo", "-iquotefoo", "-imsvcfoo"}, {{S, "foo"}, {Q, "foo"}, {S, "foo"}}},
      {{"-isystem", "sys", "-iquote", "q", "-idirafter", "late", "-cxx-isystem", "cx"},
       {{S, "sys"}, {Q, "q"}, {S, "late"}, {S, "cx"}}},
      {{"-idirafterx", "-cxx-isystemy", "-imsvc", "m"}, {{S, "x"}, {S, "y"}, {S, "m"}}},
      {{"--include-directory", "a", "--include-directory=b", "--include-directory="},
       {{U, "a"}, {U, "b"}}},
      {{"-iquote"}, {}},
      // Case matters, and other flags are ignored.
      {{"-i", "-Iinc", "-ISYSTEM", "-D", "X", "-o", "a.o"}, {{U, "inc"}, {U, "SYSTEM"}}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(scan_include_flags(c.args), c.flags) << shown;
  }
}

TEST(CompileCommandsParse, EntriesBecomeFileKeysWithTheirIncludeDirectories) {
  const std::string bytes = R"([
    {"directory": "/repo/build", "file": "../src/a.c",
     "command": "cc -I../include -isystem /usr/include -iquote . -c ../src/a.c"},
    {"directory": "/repo", "file": "src/b.c",
     "arguments": ["cc", "-I", "inc", "-I", "inc", "-Iinc", "-I", "-DX", "-I.", "-I/elsewhere"]},
    {"directory": "/repo", "file": "src/a.c", "command": "cc -Iother"},
    {"directory": "/repo", "file": "/repo/lib/c.c", "arguments": "cc -Iignored",
     "command": "cc -Ifrom_command"},
    {"directory": "/repo", "file": "lib/d.c", "arguments": ["cc", 7, "-Id", null],
     "command": "cc -Inot_used", "output": "d.o"}
  ])";
  const auto db = parse_compile_commands(bytes, "build/compile_commands.json", "/repo");
  EXPECT_EQ(db.status, DatabaseStatus(status::Loaded{"build/compile_commands.json", 4, 0}));
  ASSERT_EQ(db.files.size(), 4u);
  // The three lists are the quote, user and system directories, relative to the root. From
  // /repo/build, ../include is include and . is build, while /usr/include lies outside /repo and
  // is left out. The second entry for src/a.c is ignored, so five entries give four files.
  EXPECT_EQ(db.files.at("src/a.c"), (IncludeDirs{{"build"}, {"include"}, {}}));
  // inc is given three times but listed once, and the root itself, from -I., is the empty string.
  EXPECT_EQ(db.files.at("src/b.c"), (IncludeDirs{{}, {"inc", "-DX", ""}, {}}));
  // arguments is preferred to command only when it is an array; here it is a string, so command is
  // used. For lib/d.c it is an array, and the elements that are not strings are skipped.
  EXPECT_EQ(db.files.at("lib/c.c"), (IncludeDirs{{}, {"from_command"}, {}}));
  EXPECT_EQ(db.files.at("lib/d.c"), (IncludeDirs{{}, {"d"}, {}}));
  EXPECT_TRUE(db.dirs.empty());
}

TEST(CompileCommandsParse, StatusFromTheEntries) {
  const std::string name = "compile_commands.json";
  struct Case {
    const char* bytes;
    DatabaseStatus status;
  };
  // A database is foreign when more than half of its elements name files outside the root. Of the
  // seven elements in the mixed case, five are skipped and two are outside: the one with the
  // relative directory, and /repo2/a.c, which begins with the text /repo but is not below it. Two
  // of seven is not enough, so it is loaded with no files.
  const Case cases[] = {
      {"[]", status::Loaded{name, 0, 0}},
      // 2 of 3 outside: foreign; exactly half is not.
      {R"([{"directory": "/other", "file": "a.c"}, {"directory": "/repo", "file": "a.c"},
           {"directory": "/repo", "file": "/tmp/b.c"}])",
       status::ForeignTree{name, 2, 3}},
      {R"([{"directory": "/other", "file": "a.c"}, {"directory": "/repo", "file": "a.c"}])",
       status::Loaded{name, 1, 0}},
      // Skipped elements count in the total only; a relative directory is outside.
      {R"([1, "x", [{"directory": "/repo", "file": "in_array.c"}], {"file": ""}, {"directory": 3},
           {"directory": "rel", "file": "a.c"}, {"directory": "/repo/..", "file": "repo2/a.c"}])",
       status::Loaded{name, 0, 0}},
      {R"({"directory": "/repo", "file": "a.c"})", status::Unreadable{name, "not a JSON array"}},
      {R"("text")", status::Unreadable{name, "not a JSON array"}},
  };
  for (const auto& c : cases) {
    const auto db = parse_compile_commands(c.bytes, name, "/repo");
    EXPECT_EQ(db.status, c.status) << c.bytes;
    if (!std::holds_alternative<status::Loaded>(c.status)) {
      EXPECT_TRUE(db.files.empty()) << c.bytes;
    }
  }
}

TEST(CompileCommandsParse, MalformedJsonIsUnreadableWithTheReadersText) {
  for (const char* bytes : {"", "[{", "[1,]", "{\"a\": [1, 2}", "[\"\xff\"]"}) {
    const auto db = parse_compile_commands(bytes, "out/compile_commands.json", "/repo");
    const auto* s = std::get_if<status::Unreadable>(&db.status);
    ASSERT_NE(s, nullptr) << bytes;
    EXPECT_EQ(s->name, "out/compile_commands.json");
    EXPECT_NE(s->message.find("parse error"), std::string::npos) << s->message;
    EXPECT_TRUE(db.files.empty());
  }
}

TEST(CompileCommandsParse, DeeplyNestedElementsDoNotOverflow) {
  // The first element is nested 100000 levels deep, where code that recurses once per level could
  // exhaust the stack. It is not an object, so it is skipped and the entry after it is still read.
  const std::string bytes = "[" + std::string(100000, '[') + std::string(100000, ']') +
                            R"(, {"directory": "/repo", "file": "a.c"}])";
  const auto db = parse_compile_commands(bytes, "compile_commands.json", "/repo");
  EXPECT_EQ(db.status, DatabaseStatus(status::Loaded{"compile_commands.json", 1, 0}));
}

TEST(CompileCommandsLoad, FirstRegularCandidateWins) {
  const auto entry = [](const fs::path& root, const char* file) {
    return Json::array({{{"directory", root.native()}, {"file", file}}}).dump();
  };
  TempDir none;
  EXPECT_EQ(load_compile_commands(none.path()).status, DatabaseStatus(status::Absent{}));

  TempDir both;
  write_file(both / "compile_commands.json", entry(both.path(), "root.c"));
  write_file(both / "build/compile_commands.json", "not read");
  const auto root_db = load_compile_commands(both.path());
  EXPECT_EQ(root_db.status, DatabaseStatus(status::Loaded{"compile_commands.json", 1, 0}));
  EXPECT_EQ(root_db.files.count("root.c"), 1u);

  TempDir dir_named_like_it;
  fs::create_directories(dir_named_like_it / "compile_commands.json");
  write_file(dir_named_like_it / "cmake-build-debug/compile_commands.json",
             entry(dir_named_like_it.path(), "dbg.c"));
  // Reading this one would give a database with no files; the expected name and count show that
  // cmake-build-debug is taken instead. The directory named compile_commands.json is passed over
  // without an error.
  write_file(dir_named_like_it / ".build/compile_commands.json", "[]");
  EXPECT_EQ(load_compile_commands(dir_named_like_it.path()).status,
            DatabaseStatus(status::Loaded{"cmake-build-debug/compile_commands.json", 1, 0}));

  TempDir broken;
  write_file(broken / "out/Default/compile_commands.json", "{oops");
  const auto broken_db = load_compile_commands(broken.path());
  const auto* s = std::get_if<status::Unreadable>(&broken_db.status);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name, "out/Default/compile_commands.json");
}

TEST(CompileCommandsLoad, FileMustLieInsideTheRepository) {
  TempDir outside;
  TempDir repo;
  write_file(outside / "compile_commands.json", "[]");
  fs::create_directories(repo / "build");
  fs::create_symlink(outside / "compile_commands.json", repo / "build/compile_commands.json");
  EXPECT_EQ(load_compile_commands(repo.path()).status,
            DatabaseStatus(
                status::Unreadable{"build/compile_commands.json", "outside the repository root"}));

  // A link that stays inside the repository is followed.
  TempDir inside;
  write_file(inside / "builddir/compile_commands.json",
             Json::array({{{"directory", inside.path().native()}, {"file", "a.c"}}}).dump());
  fs::create_symlink("builddir/compile_commands.json", inside / "compile_commands.json");
  EXPECT_EQ(load_compile_commands(inside.path()).status,
            DatabaseStatus(status::Loaded{"compile_commands.json", 1, 0}));
}

TEST(CompileCommandsLoad, EntriesAreJudgedAgainstTheCanonicalRoot) {
  TempDir real;
  TempDir links;
  const fs::path alias = links / "alias";
  fs::create_directory_symlink(real.path(), alias);
  write_file(real / "compile_commands.json", Json::array({{{"directory", real.path().native()},
                                                           {"file", "src/a.c"},
                                                           {"command", "cc -Iinclude -c src/a.c"}}})
                                                 .dump());
  // The entry holds the real path while the root is passed as a link, so the root has to be
  // resolved first. Compared as text, the single entry would lie outside and make the database a
  // foreign tree.
  const auto db = load_compile_commands(alias);
  EXPECT_EQ(db.status, DatabaseStatus(status::Loaded{"compile_commands.json", 1, 0}));
  EXPECT_EQ(db.files.at("src/a.c").user, Strings{"include"});
}

CompileCommands loaded_with(std::map<std::string, IncludeDirs, std::less<>> files) {
  CompileCommands db;
  // The size is read before files is moved from. The zero stands for the number of indexed
  // sources, which reconcile_with_index sets later.
  db.status = status::Loaded{"compile_commands.json", files.size(), 0};
  db.files = std::move(files);
  return db;
}

TEST(CompileCommandsReconcile, DirectoriesShareWhatAllTheirCompiledFilesDeclare) {
  auto db = loaded_with({
      {"src/a.c", {{"q", "gen"}, {"inc", "common"}, {"sys"}}},
      {"src/b.c", {{"gen"}, {"common", "extra"}, {"sys"}}},
      {"src/gen.c", {{}, {"generated_only"}, {}}},  // not in the index
      {"main.c", {{}, {"top"}, {}}},
  });
  // Files missing from the index are dropped before each directory keeps what all its remaining
  // files declare. src/a.c and src/b.c share gen, common and sys; had src/gen.c stayed, its empty
  // quote and system lists would have left nothing shared there. Four indexed files are sources,
  // as src/sub/c.h is a header, and three of them are described.
  reconcile_with_index(db, {"main.c", "src/a.c", "src/b.c", "src/sub/c.h", "tools/t.c"});
  EXPECT_EQ(db.status, DatabaseStatus(status::Loaded{"compile_commands.json", 3, 4}));
  EXPECT_EQ(db.files.count("src/gen.c"), 0u);
  EXPECT_EQ(db.dirs.at("src"), (IncludeDirs{{"gen"}, {"common"}, {"sys"}}));
  EXPECT_EQ(db.dirs.at(""), (IncludeDirs{{}, {"top"}, {}}));

  struct Case {
    const char* file;
    IncludeTier tier;
    const IncludeDirs* dirs;
  };
  const Case cases[] = {
      {"src/a.c", IncludeTier::Declared, &db.files.at("src/a.c")},
      {"src/sub/c.h", IncludeTier::Inherited, &db.dirs.at("src")},
      {"src/sub/deeper/d.h", IncludeTier::Inherited, &db.dirs.at("src")},
      {"tools/t.c", IncludeTier::Inherited, &db.dirs.at("")},
      {"src/gen.c", IncludeTier::Inherited, &db.dirs.at("src")},
  };
  for (const auto& c : cases) {
    const auto lookup = include_dirs_for(db, c.file);
    EXPECT_EQ(lookup.tier, c.tier) << c.file;
    EXPECT_EQ(lookup.dirs, c.dirs) << c.file;
  }
}

TEST(CompileCommandsReconcile, WithoutCompiledFilesAtTheRootNothingIsInherited) {
  auto db = loaded_with({{"src/a.c", {{}, {"inc"}, {}}}});
  EXPECT_EQ(include_dirs_for(db, "src/a.c").tier, IncludeTier::Declared);
  EXPECT_EQ(include_dirs_for(db, "src/b.c").tier, IncludeTier::None);  // not reconciled yet
  // Six of these names count as sources. Extensions match in either case, as y.MM and z.C++ show,
  // and dir.c/README does not count because the extension is taken from the last component.
  reconcile_with_index(db, {"src/a.c", "tools/t.c", "x.m", "y.MM", "z.C++", "lib/q.cxx", "Makefile",
                            "a.h", "dir.c/README"});
  EXPECT_EQ(db.status, DatabaseStatus(status::Loaded{"compile_commands.json", 1, 6}));
  EXPECT_EQ(include_dirs_for(db, "tools/t.c").tier, IncludeTier::None);
  EXPECT_EQ(include_dirs_for(db, "src/b.c").tier, IncludeTier::Inherited);
}

TEST(CompileCommandsReconcile, OnlyALoadedDatabaseChanges) {
  CompileCommands foreign;
  foreign.status = status::ForeignTree{"compile_commands.json", 2, 3};
  reconcile_with_index(foreign, {"a.c"});
  EXPECT_EQ(foreign.status, DatabaseStatus(status::ForeignTree{"compile_commands.json", 2, 3}));
  EXPECT_EQ(include_dirs_for(foreign, "a.c").tier, IncludeTier::None);
  CompileCommands absent;
  reconcile_with_index(absent, {"a.c"});
  EXPECT_EQ(absent.status, DatabaseStatus(status::Absent{}));
}

TEST(CompileCommandsStatus, DescribedForTheProvenanceLine) {
  // The resolver's provenance line carries this text after "c_cpp: compile_commands ", so a change
  // of wording here also changes what the resolver's tests expect.
  EXPECT_EQ(describe_status(status::Absent{}), "absent");
  EXPECT_EQ(describe_status(status::Unreadable{"build/compile_commands.json", "not a JSON array"}),
            "unreadable (build/compile_commands.json): not a JSON array");
  EXPECT_EQ(describe_status(status::ForeignTree{"compile_commands.json", 2, 3}),
            "foreign tree (compile_commands.json): 2 of 3 entries name files outside this root");
  EXPECT_EQ(describe_status(status::Loaded{"out/compile_commands.json", 12, 40}),
            "out/compile_commands.json: describes 12 of 40 C/C++ sources");
}

}  // namespace
}  // namespace ostrel
