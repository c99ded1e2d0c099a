// Edge staging: import targets on disk, reference edges, pending calls,
// builtin sites and language families, and the staging step over files.
#include "indexer/staging.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The last two numbers of the position are the line and column: tests below expect 3 and 9 in the
// pending call and in the declined site.
ExternalReference reference(std::string caller, std::string target, EdgeType kind,
                            std::map<std::string, std::string> metadata = {}) {
  ExternalReference r;
  r.caller = std::move(caller);
  r.target = std::move(target);
  r.kind = kind;
  r.metadata = std::move(metadata);
  r.position = SourcePosition{0, 3, 9};
  return r;
}

ExtractedImport import_of(std::string specifier, std::vector<std::string> names = {}) {
  ExtractedImport i;
  i.specifier = std::move(specifier);
  i.imported_names = std::move(names);
  i.position = SourcePosition{0, 2, 1};
  return i;
}

// Uses real files and links because the outcome depends on what exists on disk. A hit yields
// "file:" plus the path relative to the root; a miss keeps the specifier as written behind
// "module:".
TEST(ResolveImportTarget, ProbesTheSuffixesInOrder) {
  TempDir tmp;
  const fs::path root = tmp / "repo";
  for (const char* f : {"src/app.ts", "src/util.ts", "src/util.tsx", "src/only/index.tsx", "src/data.json",
                        "src/dir/index.js", "lib/helpers.py"}) {
    write_file(root / f, "");
  }
  // Lies beside the repo directory, not in it. From src, "../../outside" reaches it once .ts is
  // added, so the expected miss comes from the root check and not from an absent file.
  write_file(tmp / "outside.ts", "");
  // The link's own path is inside the root while its target is not, so comparing the unresolved
  // path with the root would accept it. The alias link is the counterpart whose target stays
  // inside.
  fs::create_symlink(tmp / "outside.ts", root / "src/escape.ts");
  fs::create_symlink(root / "src/util.ts", root / "src/alias.ts");
  const PathScope scope(root);
  const fs::path app = root / "src/app.ts";

  // "../lib" names an existing directory with no index file, so it stays a module, unlike "./only"
  // and "./dir". An empty specifier also falls through to the module form instead of resolving to
  // the importing file's directory.
  const std::pair<const char*, const char*> cases[] = {
      {"./util", "file:src/util.ts"},          // .ts before .tsx
      {"./only", "file:src/only/index.tsx"},   // the index of a directory
      {"./dir", "file:src/dir/index.js"},
      {"./data.json", "file:src/data.json"},   // the specifier as written comes first
      {"../lib/helpers", "file:lib/helpers.py"},
      {"./alias", "file:src/util.ts"},         // a link inside the root: its real file
      {"./missing", "module:./missing"},
      {"react", "module:react"},
      {"../lib", "module:../lib"},
      {"", "module:"},
      {"../../outside", "module:../../outside"},  // exists, but beyond the root
      {"./escape", "module:./escape"},            // a link leading out of the root
  };
  for (const auto& [specifier, target] : cases) {
    EXPECT_EQ(indexer::resolve_import_target(app, scope, specifier), target) << specifier;
  }
  // With the importing file given as a relative path, the result is the module form as well.
  EXPECT_EQ(indexer::resolve_import_target("app.ts", PathScope(root), "./util"), "module:./util");
}

TEST(ImportEdge, ValuesOfTheEdge) {
  const PathScope scope("/repo");
  // The names are joined with commas in the order written: useState stays ahead of useMemo, where
  // sorting would swap them.
  const GraphEdge edge = indexer::import_edge("/repo/a.ts", scope, import_of("react", {"useState", "useMemo"}));
  EXPECT_EQ(edge.from_id, "file:a.ts");
  EXPECT_EQ(edge.to_id, "module:react");
  EXPECT_EQ(edge.edge_type, EdgeType::Imports);
  // An import edge gets full confidence, in contrast to the 0.5 that an unresolved uses edge gets
  // below.
  EXPECT_EQ(edge.confidence, 1.0f);
  EXPECT_EQ(edge.weight, 1u);
  ASSERT_TRUE(edge.position);
  EXPECT_EQ(std::make_pair(edge.position->line, edge.position->column), std::make_pair(2u, 1u));
  EXPECT_EQ(edge.metadata, (std::map<std::string, std::string>{{"imported_names", "useState,useMemo"}}));
  // Without imported names the key is left out altogether, so readers need not tell an empty value
  // from a missing one.
  EXPECT_TRUE(indexer::import_edge("/repo/a.ts", scope, import_of("fmt")).metadata.empty());
}

TEST(ReferenceEdge, NonCallsAimAtUnresolvedAndCallsWait) {
  const PathScope scope("/repo");
  // The same key is supplied twice, in the metadata and in the qualified_path field. The entry
  // already in the metadata wins, so "cfg.Config" does not appear on the edge.
  ExternalReference uses = reference("Server.run", "Config", EdgeType::Uses, {{"qualified_path", "from map"}});
  uses.qualified_path = "cfg.Config";
  const auto edge = indexer::reference_edge("/repo/s.go", scope, uses);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->from_id, "s.go::Server.run");
  EXPECT_EQ(edge->to_id, "unresolved:Config");
  EXPECT_EQ(edge->edge_type, EdgeType::Uses);
  EXPECT_EQ(edge->confidence, 0.5f);
  EXPECT_EQ(edge->metadata, (std::map<std::string, std::string>{{"qualified_path", "from map"}}));
  // An empty result marks a call: it gets no edge at this point and is carried by pending_call
  // instead.
  EXPECT_FALSE(indexer::reference_edge("/repo/s.go", scope, reference("<module>", "f", EdgeType::Calls)));
}

// A base written through an import alias keeps the alias in its edge's
// metadata, for resolution to follow it; the call's facts go along with it.
TEST(ReferenceEdge, KeepsTheAliasOfABase) {
  const PathScope scope("/repo");
  ExternalReference base = reference("Thing", "Thing", EdgeType::Extends);
  // On an extends reference the alias travels as a metadata key, since the edge has no field for
  // it.
  base.written_alias = "BaseThing";
  const auto edge = indexer::reference_edge("/repo/app/models.py", scope, base);
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->metadata, (std::map<std::string, std::string>{{"written_alias", "BaseThing"}}));
  // For a call, the receiver and argument facts go into marks. They must stay out of the metadata,
  // which is therefore still empty here.
  ExternalReference call = reference("run", "flush", EdgeType::Calls);
  call.unnamed_receiver = true;
  call.arguments = 2;
  const PendingCall pending = indexer::pending_call("/repo/A.java", scope, call);
  EXPECT_TRUE(pending.marks.unnamed_receiver);
  EXPECT_EQ(pending.marks.arguments, 2u);
  EXPECT_TRUE(pending.metadata.empty());
}

// The caller "<module>" becomes the id of the file itself, file:app.js, while a named caller gets
// the path::name form, as in s.go::Server.run above. The qualified_path field is merged into the
// metadata because the map has no such key yet.
TEST(PendingCall, CallerIdAndMetadata) {
  const PathScope scope("/repo");
  ExternalReference call = reference("<module>", "listen", EdgeType::Calls, {{"http_method", "GET"}});
  call.qualified_path = "app.listen";
  const PendingCall pending = indexer::pending_call("/repo/app.js", scope, call);
  EXPECT_EQ(pending.caller_id, "file:app.js");
  EXPECT_EQ(pending.callee, "listen");
  EXPECT_EQ(pending.metadata,
            (std::map<std::string, std::string>{{"http_method", "GET"}, {"qualified_path", "app.listen"}}));
  EXPECT_EQ(std::make_pair(pending.line, pending.column), std::make_pair(3u, 9u));
}

// Every field of a held call reads back as it was added, the receiver's
// marks (kept apart for the few calls that carry any) with their own call
// whatever the calls around it carry: held in memory, and set aside in
// blocks of three in a scratch file and read back in ranges that start
// and end inside blocks and in the unfilled last one.
TEST(PendingCalls, EachCallReadsBackItsOwnFlagAndMarks) {
  // own_receiver, constructed_class, written_type, written_alias,
  // unnamed_receiver, arguments, bound_locally, argument_types
  const std::vector<CallMarks> cases = {
      {false, "", "", ""},          {true, "", "", ""},         {false, "Builder", "", "", true, 0},
      {true, "", "Session", ""},    {false, "", "", "_helper"}, {false, "", "", "", false, 3},
      {true, "Client", "Client", "c", true},
      {false, "", "", "", false, std::nullopt, kBoundLocally},
      {false, "", "Session", "", false, std::nullopt, kBoundLocally},
      {true, "", "", "", true, 2, kLookupCut, "string,"},
      {false, "", "", "", false, std::nullopt, kUnbound, "int"},
  };
  // Declared ahead of the loop so that the directory outlives each list that keeps its scratch
  // file there.
  const TempDir scratch;
  for (const bool set_aside : {false, true}) {
    SCOPED_TRACE(set_aside ? "set aside" : "in memory");
    PendingCalls held;
    // Called before the first call is added, so the block size of three applies from the start.
    // The eleven calls then make blocks 0-2, 3-5 and 6-8, with 9 and 10 in the unfilled last one.
    if (set_aside) held.spill_to(scratch.path(), 3);
    for (size_t i = 0; i < cases.size(); ++i) {
      // The callee alternates and the line is i + 1, so a call read back from a neighbouring slot
      // would show up even where the marks happen to be equal.
      held.push_back(PendingCall{"file:a.py", i % 2 ? "run" : "stop", {{"qualified_path", "x.run"}},
                                 static_cast<uint32_t>(i + 1), 4, cases[i]});
    }
    ASSERT_EQ(held.size(), cases.size());
    // Guards the test itself: without it the second round could pass while everything was still in
    // memory.
    EXPECT_EQ(held.set_aside_bytes() > 0, set_aside);
    EXPECT_EQ(held.spill_failure(), std::nullopt);
    // Ranges include first and exclude end. {1, 5} starts inside the first block and ends inside
    // the second, {4, 7} crosses from the second to the third, {2, 2} is empty and must still
    // succeed, and {9, 11} lies wholly in the last block.
    for (const auto& [first, end] : {std::pair<size_t, size_t>{0, 11}, {1, 5}, {4, 7}, {6, 11}, {2, 2}, {9, 11}}) {
      const auto range = held.read(first, end);
      ASSERT_TRUE(range.has_value()) << range.error();
      for (size_t i = first; i < end; ++i) {
        SCOPED_TRACE(i);
        // Indexes into a range are absolute positions in the list, not offsets from its start:
        // with {4, 7} the first call is (*range)[4].
        const PendingCallView call = (*range)[i];
        EXPECT_EQ(call.caller_id, "file:a.py");
        EXPECT_EQ(call.callee, i % 2 ? "run" : "stop");
        // Metadata is read back as JSON text rather than as a map, and qualified_path is also
        // available by itself, without the reader having to parse that text.
        EXPECT_EQ(call.metadata_text, std::optional<std::string_view>(R"({"qualified_path":"x.run"})"));
        EXPECT_EQ(call.qualified_path, std::optional<std::string_view>("x.run"));
        EXPECT_EQ(std::make_pair(call.line, call.column), std::make_pair(static_cast<uint32_t>(i + 1), 4u));
        EXPECT_EQ(call.marks.own_receiver, cases[i].own_receiver);
        EXPECT_EQ(call.marks.constructed_class, cases[i].constructed_class);
        EXPECT_EQ(call.marks.written_type, cases[i].written_type);
        EXPECT_EQ(call.marks.written_alias, cases[i].written_alias);
        EXPECT_EQ(call.marks.unnamed_receiver, cases[i].unnamed_receiver);
        EXPECT_EQ(call.marks.arguments, cases[i].arguments);
        EXPECT_EQ(call.marks.bound_locally, cases[i].bound_locally);
        EXPECT_EQ(call.marks.argument_types, cases[i].argument_types);
      }
    }
  }
}

// A list that cannot make its scratch file keeps every call in memory and
// says why; nothing is lost.
TEST(PendingCalls, WithoutItsScratchFileHoldsTheCallsInMemory) {
  const TempDir dir;
  PendingCalls held;
  // The directory is never created, so the scratch file cannot be made. The failure is already
  // recorded when spill_to returns, before a single call is added.
  held.spill_to(dir / "missing", 2);
  ASSERT_TRUE(held.spill_failure().has_value());
  EXPECT_NE(held.spill_failure()->find("missing"), std::string::npos) << *held.spill_failure();
  // With blocks of two, five calls would fill two blocks. That nothing is set aside shows that the
  // failed list stays in memory past its block size.
  for (uint32_t line = 1; line <= 5; ++line) held.push_back(PendingCall{"file:a.go", "f", {}, line, 1, {}});
  EXPECT_EQ(held.set_aside_bytes(), 0u);
  const auto range = held.read(0, 5);
  ASSERT_TRUE(range.has_value());
  for (uint32_t line = 1; line <= 5; ++line) EXPECT_EQ((*range)[line - 1].line, line);
}

// The caller id is built as for edges, from path and caller name. The family comes from the file's
// extension, so .kt gives jvm and a file without an extension gives none.
TEST(BuiltinSite, DeclinedWithTheFileFamily) {
  const PathScope scope("/repo");
  const DeclinedSite site =
      indexer::builtin_site("/repo/lib/x.kt", scope, reference("main", "println", EdgeType::Calls));
  EXPECT_EQ(site.from_id, "lib/x.kt::main");
  EXPECT_EQ(site.target_text, "println");
  EXPECT_EQ(std::make_pair(site.line, site.column), std::make_pair(int64_t{3}, int64_t{9}));
  EXPECT_EQ(site.reason, DeclineReason::LanguageBuiltin);
  // The reason says everything for a builtin, so there is no detail. The metadata is null, not
  // "{}", for a reference that carries none.
  EXPECT_EQ(site.detail, std::nullopt);
  EXPECT_EQ(site.caller_language, "jvm");
  EXPECT_EQ(site.metadata_json, std::nullopt);
  EXPECT_EQ(indexer::builtin_site("/repo/lib/noext", scope, reference("m", "p", EdgeType::Calls)).caller_language,
            std::nullopt);
}

// Languages that share a family get the same text: TypeScript with JavaScript, Java with Kotlin, C
// with C++. Unknown has no family at all, which differs from an empty name.
TEST(LanguageFamily, EveryLanguage) {
  const std::pair<Language, std::optional<std::string_view>> cases[] = {
      {Language::TypeScript, "js"}, {Language::JavaScript, "js"}, {Language::Python, "python"},
      {Language::Go, "go"},         {Language::Java, "jvm"},      {Language::Kotlin, "jvm"},
      {Language::CSharp, "csharp"}, {Language::Cpp, "c"},         {Language::C, "c"},
      {Language::Php, "php"},       {Language::Rust, "rust"},     {Language::Ruby, "ruby"},
      {Language::Unknown, std::nullopt},
  };
  for (const auto& [language, family] : cases) EXPECT_EQ(language_family(language), family) << to_text(language);
  // The lookup by path ignores the case of the extension.
  EXPECT_EQ(language_family_of("web/App.TSX"), "js");
  EXPECT_EQ(language_family_of("Makefile"), std::nullopt);
}

// A from-import's aliases are stored beside the names they bind; two
// imports of one module fold into one edge with the names and aliases of
// both.
TEST(StoreEdges, AliasesOfImportsOfOneModuleFoldTogether) {
  ParsedFile file;
  file.path = "/repo/app.py";
  file.language = Language::Python;
  // G is imported by both statements but listed once. Names keep the order in which they first
  // appear, so {U, G} and {_t, G} fold into "U,G,_t".
  ExtractedImport first = import_of("m", {"U", "G"});
  first.aliased_names = {{"U", "User"}};
  ExtractedImport second = import_of("m", {"_t", "G"});
  second.aliased_names = {{"_t", "_types"}};
  file.extraction.imports = {first, second, import_of("n", {"x"})};
  const FileEdges edges = file_edges(file, PathScope("/repo"));
  ASSERT_EQ(edges.edges.size(), 2u);
  // The weight counts the import statements folded into the edge, not the names they bring.
  EXPECT_EQ(edges.edges[0].weight, 2u);
  EXPECT_EQ(edges.edges[0].metadata, (std::map<std::string, std::string>{{"aliased_names", "U=User,_t=_types"},
                                                                         {"imported_names", "U,G,_t"}}));
  // The import of n binds no alias, so its edge has no aliased_names key.
  EXPECT_EQ(edges.edges[1].metadata, (std::map<std::string, std::string>{{"imported_names", "x"}}));
}

// Names that imports inside a function or class body bring are listed as
// local beside the names; a name some import at the module's level brings
// too is not local.
TEST(StoreEdges, NamesImportedOnlyInsideABodyAreLocal) {
  ParsedFile file;
  file.path = "/repo/app.py";
  file.language = Language::Python;
  // For module m, a and d come only from bodies and are local. The name b is brought by this body
  // and by the import at module level, so it is not, which leaves "a,d".
  ExtractedImport in_function = import_of("m", {"a", "b"});
  in_function.local = true;
  ExtractedImport in_class = import_of("m", {"d"});
  in_class.local = true;
  ExtractedImport elsewhere = import_of("n", {"x"});
  elsewhere.local = true;
  // The local imports of b and x stand before those at module level, so a name cannot be settled
  // as local until all imports of its module have been seen. For n nothing local remains, and the
  // key is left out.
  file.extraction.imports = {in_function, import_of("m", {"b", "c"}), in_class, elsewhere, import_of("n", {"x"})};
  const FileEdges edges = file_edges(file, PathScope("/repo"));
  ASSERT_EQ(edges.edges.size(), 2u);
  EXPECT_EQ(edges.edges[0].metadata, (std::map<std::string, std::string>{{"imported_names", "a,b,c,d"},
                                                                         {"local_names", "a,d"}}));
  EXPECT_EQ(edges.edges[1].metadata, (std::map<std::string, std::string>{{"imported_names", "x"}}));
}

TEST(StoreEdges, StagesFileByFile) {
  TempDir dir;
  auto store = Ostrel::open_or_create(dir / "g.db", OstrelConfig::oss());
  ASSERT_TRUE(store);
  // The staged edges point at ids such as module:express, for which the test creates no nodes, so
  // foreign key checks would reject them.
  ASSERT_TRUE(store->write_conn()->conn().execute_batch("PRAGMA foreign_keys = OFF"));

  ParsedFile file;
  file.path = "/repo/src/app.js";
  file.language = Language::JavaScript;
  // Both statements import from express, so they end up as one row with weight 2 and the names
  // "a,Router".
  file.extraction.imports = {import_of("express", {"a"}), import_of("express", {"a", "Router"})};
  // The four references take three ways: D becomes an edge at once, B is held as a plain call, and
  // A and C are held after it because they register routes.
  file.extraction.references = {
      reference("<module>", "A", EdgeType::Calls, {{"route_registration", "true"}}),
      reference("<module>", "B", EdgeType::Calls),
      reference("<module>", "C", EdgeType::Calls, {{"route_registration", "true"}}),
      reference("<module>", "D", EdgeType::Uses),
  };
  file.extraction.builtin_calls = {reference("<module>", "parseInt", EdgeType::Calls)};
  // A file without imports or references must pass through staging without adding anything to the
  // totals.
  ParsedFile empty;
  empty.path = "/repo/b.py";
  empty.language = Language::Python;

  // As a build stages them: in one write step, file after file.
  StagedEdges staged;
  {
    // The inner block ends the write step before the read connection is taken further down. The
    // commit has to come first, since the rows are checked through that other connection.
    auto step = store->begin_write();
    ASSERT_TRUE(step);
    // The same staged object is passed for each file, so its counts and lists add up over the
    // files.
    for (const ParsedFile* f : {&file, &empty}) write_edges(*store, file_edges(*f, PathScope("/repo")), staged);
    ASSERT_TRUE(step->commit());
  }
  // Counts edges before folding: two express imports and one uses reference make 3, although only
  // two rows are stored.
  EXPECT_EQ(staged.edges_written, 3u);
  std::vector<std::string> callees;
  const auto calls = staged.pending.read(0, staged.pending.size());
  ASSERT_TRUE(calls.has_value());
  // The callees are copied into strings of their own, because the calls read back are views.
  for (size_t i = 0; i < staged.pending.size(); ++i) callees.emplace_back((*calls)[i].callee);
  EXPECT_EQ(callees, (std::vector<std::string>{"B", "A", "C"}));
  // A builtin call ends up only in the declined list: it is missing from the callees above and
  // from the rows below.
  ASSERT_EQ(staged.declined.size(), 1u);
  EXPECT_EQ(staged.declined[0].target_text, "parseInt");
  EXPECT_EQ(staged.declined[0].caller_language, "js");

  auto guard = store->read_conn_public();
  // Joining with || gives NULL in SQLite as soon as one part is NULL, so this query also depends
  // on edges without metadata storing "{}", as the row for D does.
  auto stmt = guard->conn().prepare(
      "SELECT from_id || '>' || to_id || '>' || edge_type || '>' || weight || '>' || metadata_json "
      "FROM graph_edges ORDER BY id");
  std::vector<std::string> rows;
  ASSERT_TRUE(stmt->each_row([&](const sqlite::Statement& row) { rows.push_back(row.get<std::string>(0).value()); }));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      R"(file:src/app.js>module:express>imports>2>{"imported_names":"a,Router"})",
                      R"(file:src/app.js>unresolved:D>uses>1>{})",
                  }));
}

}  // namespace
}  // namespace ostrel::indexer
