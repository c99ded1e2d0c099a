// Rust path resolution: anchoring, re-exports and glob imports followed,
// the follow budget, candidate lists, and the import pass over Rust files.
#include "resolve/rust.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "indexer/import_pass.h"
#include "support/graph_fixture.h"
#include "support/syntax.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;
using Texts = std::vector<std::string>;

// Files written into a temp repository; the .rs ones are what the pass would index.
class RustProject {
 public:
  // Writes the file at once and returns the project, so calls can be chained. Manifests are
  // written but not listed as sources, so they enter neither the index nor the graph.
  RustProject& add(const std::string& rel, std::string_view content) {
    write_file(*dir_ / rel, content);
    if (rel.ends_with(".rs")) sources_.push_back(rel);
    return *this;
  }
  const fs::path& root() const { return dir_->path(); }
  const Texts& sources() const { return sources_; }

  // With indexed set to false the resolver gets no file list at all, which is a different state
  // from an empty one.
  std::unique_ptr<RustResolver> resolver(bool indexed = true) const {
    auto r = std::make_unique<RustResolver>(dir_->path());
    if (indexed) {
      IndexedFiles files{sources_, {}};
      // Only the copy is sorted, so the order in which a test adds its files has no influence, and
      // sources() keeps that order.
      std::sort(files.files.begin(), files.files.end());
      r->index_files(files);
    }
    return r;
  }

 private:
  // Held by pointer so that a project can be returned by value from a helper: the directory on
  // disk stays where it is and only its ownership moves.
  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  Texts sources_;
};

// Keeps the order of the answer, because the candidates are ranked and the tests compare the rank
// too.
Texts resolve(const RustResolver& r, std::string_view specifier, const char* from) {
  Texts out;
  for (const auto& p : r.resolve(specifier, from, {})) out.push_back(p.native());
  return out;
}

// An empty expected list means that the path must lead nowhere.
struct Case {
  const char* specifier;
  const char* from;
  Texts expected;
};

void check(const RustResolver& r, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(resolve(r, c.specifier, c.from), c.expected) << c.specifier << " from " << c.from;
}

// One crate at the repository root with a prelude of re-exports.
RustProject prelude_crate() {
  // Each file serves certain cases: prelude.rs re-exports, m.rs has a single glob, inl is an
  // inline module, and moved carries a path attribute. network.rs has no Thing although prelude.rs
  // re-exports it. src/app.rs, from which many paths start, is not written on purpose of these
  // tables: its path alone places it in the crate.
  RustProject p;
  p.add("Cargo.toml", "[package]\nname = \"app\"\n")
      .add("src/lib.rs",
           "pub mod network;\npub mod prelude;\npub mod m;\npub mod other;\npub mod a;\nmod util;\n"
           "#[path = \"elsewhere.rs\"] mod moved;\n"
           "pub mod inl { pub mod deep { pub struct D; } pub use crate::network::Socket; }\n")
      .add("src/network.rs", "pub struct Socket;\npub fn connect() {}\n")
      .add("src/prelude.rs",
           "pub use crate::network as net;\npub(in crate) use crate::network as restricted;\n"
           "pub use crate::network::Thing;\n")
      .add("src/m.rs", "use crate::other::*;\n")
      .add("src/other.rs", "pub struct Name;\n")
      .add("src/a.rs", "pub mod b;\n")
      .add("src/a/b.rs", "pub fn x() {}\n")
      .add("src/elsewhere.rs", "pub fn x() {}\n")
      .add("src/bin/tool/main.rs", "mod util;\n")
      .add("src/bin/tool/util.rs", "pub fn helper() {}\n")
      .add("src/bin/single.rs", "mod helpers;\n");
  return p;
}

TEST(RustResolve, StandardLibraryAndEmptyPathsGiveNothing) {
  const auto project = prelude_crate();
  const auto r = project.resolver();
  // test and proc_macro count as standard crates too, with or without a leading "::". Paths made
  // only of separators and spaces have no segment to resolve.
  for (const char* spec : {"std::collections::HashMap", "core::fmt", "alloc::vec::Vec", "test::Bencher",
                           "proc_macro::TokenStream", "::std::io", "", "::", ":: :: ", "std"}) {
    EXPECT_EQ(resolve(*r, spec, "src/lib.rs"), Texts{}) << spec;
  }
}

TEST(RustResolve, AnchoredPathsGiveCandidates) {
  const auto project = prelude_crate();
  const auto r = project.resolver();
  // Candidates run from the most specific to the least: the last segment may be a module of its
  // own, in either file form, or an item of the module before it. So crate::network::Socket gives
  // the two files for Socket, then the two for network. A final self means the module itself and
  // adds no parent, and r#type is cut off, which leaves the candidates of crate::a::b.
  check(*r, {
                {"crate::network::Socket", "src/app.rs",
                 {"src/network/Socket.rs", "src/network/Socket/mod.rs", "src/network.rs", "src/network/mod.rs"}},
                {"crate::network", "src/a/b.rs", {"src/network.rs", "src/network/mod.rs", "src/lib.rs"}},
                {"crate", "src/a/b.rs", {"src/lib.rs"}},
                {"self", "src/a.rs", {"src/a.rs"}},
                {"self::b", "src/a.rs", {"src/a/b.rs", "src/a/b/mod.rs", "src/a.rs"}},
                {"super::x", "src/a/b.rs", {"src/a/x.rs", "src/a/x/mod.rs", "src/a.rs", "src/a/mod.rs"}},
                {"super::super::x", "src/a/b.rs", {"src/x.rs", "src/x/mod.rs", "src/lib.rs"}},
                {"super::x", "src/lib.rs", {}},
                {"crate::a::self", "src/lib.rs", {"src/a.rs", "src/a/mod.rs"}},
                {"crate::a::b::r#type", "src/lib.rs", {"src/a/b.rs", "src/a/b/mod.rs", "src/a.rs", "src/a/mod.rs"}},
                {" :: crate :: a ", "src/lib.rs", {"src/a.rs", "src/a/mod.rs", "src/lib.rs"}},
                // A path attribute is not read: the declared file is looked for, never elsewhere.rs.
                {"crate::moved::x", "src/lib.rs",
                 {"src/moved/x.rs", "src/moved/x/mod.rs", "src/moved.rs", "src/moved/mod.rs"}},
                // A name the importing file declares (no crate of that name).
                {"network::Socket", "src/lib.rs",
                 {"src/network/Socket.rs", "src/network/Socket/mod.rs", "src/network.rs", "src/network/mod.rs"}},
                {"nothing::Here", "src/lib.rs", {}},
                {"crate::x", "../outside.rs", {}},
                // Executable targets declare their modules beside their root file.
                {"self::util", "src/bin/tool/main.rs",
                 {"src/bin/tool/util.rs", "src/bin/tool/util/mod.rs", "src/bin/tool/main.rs"}},
                {"crate::util::helper", "src/bin/tool/util.rs",
                 {"src/bin/tool/util/helper.rs", "src/bin/tool/util/helper/mod.rs", "src/bin/tool/util.rs",
                  "src/bin/tool/util/mod.rs"}},
                {"self::helpers", "src/bin/single.rs",
                 {"src/bin/helpers.rs", "src/bin/helpers/mod.rs", "src/bin/single.rs"}},
            });
}

TEST(RustResolve, ReExportsAndGlobsAreFollowedToOneFile) {
  const auto project = prelude_crate();
  const auto r = project.resolver();
  // One file means the name was traced to its declaration: net is bound to crate::network, which
  // declares Socket. In inl::Socket::new the part after Socket belongs to the type and does not
  // change the file. Thing is bound but declared nowhere, so the path falls back to the ordinary
  // candidates.
  check(*r, {
                {"crate::prelude::net::Socket", "src/app.rs", {"src/network.rs"}},
                {"crate::prelude::restricted::connect", "src/app.rs", {"src/network.rs"}},
                {"crate::prelude::net", "src/app.rs",  // a re-export at the end stays with the re-exporting file
                 {"src/prelude/net.rs", "src/prelude/net/mod.rs", "src/prelude.rs", "src/prelude/mod.rs"}},
                {"crate::prelude::Thing", "src/app.rs",
                 {"src/prelude/Thing.rs", "src/prelude/Thing/mod.rs", "src/prelude.rs", "src/prelude/mod.rs"}},
                {"crate::m::Name", "src/app.rs", {"src/other.rs"}},
                {"crate::inl::Socket::new", "src/app.rs", {"src/network.rs"}},
                {"super::m::Name", "src/a.rs", {"src/other.rs"}},
                {"crate::prelude::net::self", "src/app.rs",
                 {"src/prelude/net.rs", "src/prelude/net/mod.rs", "src/prelude.rs", "src/prelude/mod.rs"}},
            });
}

TEST(RustResolve, WithoutIndexOnlyCandidatesAreGiven) {
  const auto project = prelude_crate();
  const auto r = project.resolver(false);
  // Without an index net is not recognised as a re-export, so each prefix counts as a possible
  // module and the three of them give six files. network::Socket gives nothing, though the same
  // path has candidates once lib.rs is indexed.
  check(*r, {
                {"crate::a::b", "src/lib.rs", {"src/a/b.rs", "src/a/b/mod.rs", "src/a.rs", "src/a/mod.rs"}},
                {"crate::prelude::net::Socket", "src/app.rs",
                 {"src/prelude/net/Socket.rs", "src/prelude/net/Socket/mod.rs", "src/prelude/net.rs",
                  "src/prelude/net/mod.rs", "src/prelude.rs", "src/prelude/mod.rs"}},
                {"network::Socket", "src/lib.rs", {}},
            });
}

TEST(RustResolve, AGlobIsFollowedOnlyWhenItIsTheOnlyOneAndTheSurfaceIsComplete) {
  // The ordinary candidates for crate::m::Name, expected wherever the glob must not be followed.
  const Texts gave_up = {"src/m/Name.rs", "src/m/Name/mod.rs", "src/m.rs", "src/m/mod.rs"};
  struct Variant {
    const char* m_rs;
    Texts expected;
  };
  // With two globs Name could come from either, and a macro between items or a syntax error may
  // hide a declaration of Name in m itself. Following the glob would then be a guess. A macro
  // inside a function body hides nothing, so that variant is followed.
  const Variant variants[] = {
      {"use crate::other::*;\n", {"src/other.rs"}},
      {"pub use super::other::*;\n", {"src/other.rs"}},
      {"pub use self::super::other::*;\n", gave_up},  // "super" after the first segment names nothing
      {"use crate::other::*;\nuse crate::network::*;\n", gave_up},
      {"use crate::other::*;\nsome_macro!();\n", gave_up},
      {"use crate::other::*;\nfn broken( {\n", gave_up},
      {"use crate::other::*;\nfn f() { inner!(); }\n", {"src/other.rs"}},
      // A glob path names a crate unless the module itself declares or binds its first name.
      {"use other::*;\n", {"crates/other/src/lib.rs"}},
      {"use other::*;\nuse crate::other;\n", {"src/other.rs"}},
      {"use ::other::*;\n", {"crates/other/src/lib.rs"}},
      {"use missing::*;\n", gave_up},
  };
  for (const auto& v : variants) {
    // A fresh project for each variant, since a resolver reads a file's surface once and would
    // keep the first m.rs.
    RustProject p;
    p.add("Cargo.toml", "[package]\nname = \"app\"\n")
        .add("src/lib.rs", "pub mod m;\npub mod other;\npub mod network;\n")
        .add("src/m.rs", v.m_rs)
        .add("src/other.rs", "pub struct Name;\n")
        .add("src/network.rs", "pub struct Socket;\n")
        .add("crates/other/Cargo.toml", "[package]\nname = \"other\"\n")
        .add("crates/other/src/lib.rs", "pub struct Name;\n");
    EXPECT_EQ(resolve(*p.resolver(), "crate::m::Name", "src/app.rs"), v.expected) << v.m_rs;
  }
}

// m0 glob-imports m1, ..., m{n-1} glob-imports mn, which declares Name.
RustProject glob_chain(int n) {
  RustProject p;
  std::string lib;
  // Runs to n inclusive: n + 1 files joined by n globs. For n = 2, m0 leads to m1 and m1 to m2,
  // which holds the declaration.
  for (int i = 0; i <= n; ++i) {
    const std::string m = "m" + std::to_string(i);
    lib += "pub mod " + m + ";\n";
    p.add("src/" + m + ".rs", i < n ? "pub use crate::m" + std::to_string(i + 1) + "::*;\n" : "pub struct Name;\n");
  }
  p.add("Cargo.toml", "[package]\nname = \"chain\"\n").add("src/lib.rs", lib);
  return p;
}

TEST(RustResolve, SixteenFollowsAtMost) {
  // From m0 to m16 takes 16 follows, which just fits. One more link exhausts the budget, and the
  // answer is then the candidates of the path as written, not the file where the search stopped.
  // The temporary project lives to the end of the full expression, so its directory is still there
  // during the lookup.
  EXPECT_EQ(resolve(*glob_chain(16).resolver(), "crate::m0::Name", "src/lib.rs"), Texts{"src/m16.rs"});
  EXPECT_EQ(resolve(*glob_chain(17).resolver(), "crate::m0::Name", "src/lib.rs"),
            (Texts{"src/m0/Name.rs", "src/m0/Name/mod.rs", "src/m0.rs", "src/m0/mod.rs"}));

  // Two loops without an end: p and q glob-import each other, and Back leads to Loop, which leads
  // to Back again. Only the budget stops them.
  RustProject cycle;
  cycle.add("Cargo.toml", "[package]\nname = \"cycle\"\n")
      .add("src/lib.rs", "pub mod p;\npub mod q;\npub use self::p::Back as Loop;\n")
      .add("src/p.rs", "pub use crate::q::*;\npub use crate::Loop as Back;\n")
      .add("src/q.rs", "pub use crate::p::*;\n");
  const auto r = cycle.resolver();
  EXPECT_EQ(resolve(*r, "crate::p::Missing", "src/lib.rs"),
            (Texts{"src/p/Missing.rs", "src/p/Missing/mod.rs", "src/p.rs", "src/p/mod.rs"}));
  // Re-exports that lead back to themselves end on the budget too.
  EXPECT_EQ(resolve(*r, "crate::p::Back::x", "src/lib.rs"),
            (Texts{"src/p/Back/x.rs", "src/p/Back/x/mod.rs", "src/p/Back.rs", "src/p/Back/mod.rs", "src/p.rs",
                   "src/p/mod.rs"}));
}

TEST(RustResolve, CratesByName) {
  RustProject p;
  // Directories and packages differ in name here: mylib lives in crates/m. A crate must be found
  // by its package name, not by its directory.
  p.add("crates/app/Cargo.toml", "[package]\nname = \"app\"\n")
      .add("crates/app/src/lib.rs", "mod util;\nmod mylib;\nmod nolib;\n")
      .add("crates/app/src/other.rs", "pub fn f() {}\n")
      .add("crates/m/Cargo.toml", "[package]\nname = \"mylib\"\n")
      .add("crates/m/src/lib.rs", "pub mod util;\n")
      .add("crates/n/Cargo.toml", "[package]\nname = \"nolib\"\n")
      .add("crates/n/src/main.rs", "")
      .add("crates/x/Cargo.toml", "[package]\nname = \"util\"\n")
      .add("crates/x/src/lib.rs", "")
      .add("crates/y/Cargo.toml", "[package]\nname = \"util\"\n")
      .add("crates/y/src/lib.rs", "");
  const auto r = p.resolver();
  // lib.rs declares modules called mylib, nolib and util, while other.rs declares none. For the
  // first two the crate wins even in lib.rs. With two crates called util the name decides nothing,
  // so lib.rs falls back to its own module and other.rs has nothing left.
  check(*r, {
                {"mylib::util", "crates/app/src/other.rs",
                 {"crates/m/src/util.rs", "crates/m/src/util/mod.rs", "crates/m/src/lib.rs"}},
                {"mylib", "crates/app/src/lib.rs", {"crates/m/src/lib.rs"}},
                // A crate without library root wins over a local module of that name.
                {"nolib::x", "crates/app/src/lib.rs", {}},
                // Two crates called util: the name is not a crate path.
                {"util::x", "crates/app/src/lib.rs",
                 {"crates/app/src/util/x.rs", "crates/app/src/util/x/mod.rs", "crates/app/src/util.rs",
                  "crates/app/src/util/mod.rs"}},
                {"util::x", "crates/app/src/other.rs", {}},
            });
}

// ---- Through the import pass ----------------------------------------------------------

// A graph with a file node per source and the import edges the extractor
// gives each file, as the graph writer stores them.
void seed_graph(const testing::TestGraph& graph, const RustProject& project) {
  // The checks here are fatal, which gtest allows only in a function without a return value. A
  // failure leaves this helper, but the calling test goes on.
  auto conn = graph.connect();
  // SQLite keeps this setting per connection, so it covers the inserts below and no other
  // connection. It has to come first, as the edges name targets without a node.
  ASSERT_TRUE(conn.execute_batch("PRAGMA foreign_keys = OFF"));  // edges point at placeholders, as in a build
  for (const auto& rel : project.sources()) {
    ASSERT_TRUE(conn.execute("INSERT INTO graph_nodes (id, level, node_type, name, file_path) "
                             "VALUES (?1, 2, 'file', ?2, ?2)",
                             "file:" + rel, rel));
    // Reads the source back from disk, so the edges come from the same text the resolver will see.
    const auto extraction =
        testing::extract_snippet(Language::Rust, testing::read_file(project.root() / rel));
    for (const auto& imp : extraction.imports) {
      // The target is a placeholder, "module:" and the path as written, which the import pass
      // later turns into file ids. OR IGNORE skips a row that would break a uniqueness rule, so a
      // repeated import does not stop the seeding.
      ASSERT_TRUE(conn.execute("INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type, confidence, weight, "
                               "line) VALUES (?1, ?2, 'imports', 0.5, 1, ?3)",
                               "file:" + rel, "module:" + imp.specifier, static_cast<int64_t>(imp.position.line)));
    }
  }
}

std::vector<std::string> import_targets(const testing::TestGraph& graph, const std::string& from) {
  auto conn = graph.connect();
  // Sorted by target, so the result does not depend on the order in which the pass stores edges.
  auto stmt = conn.prepare("SELECT to_id FROM graph_edges WHERE from_id = ?1 AND edge_type = 'imports' ORDER BY to_id");
  std::vector<std::string> out;
  // Not a fatal check, because gtest forbids those in a function that returns a value.
  EXPECT_TRUE(stmt && stmt->bind(1, from));
  EXPECT_TRUE(stmt->each_row([&](const sqlite::Statement& row) { out.push_back(row.get<std::string>(0).value()); }));
  return out;
}

TEST(RustImportPass, PreludeReExportingAGlobLeadsToTheDefiningFileOnly) {
  // Two spellings of one glob: prelude is an inline module of lib.rs, so its super is the crate
  // root and super::network is crate::network.
  for (const char* prelude : {"pub mod prelude {\n    pub use crate::network::*;\n}\n",
                              "pub mod prelude {\n    pub use super::network::*;\n}\n"}) {
    RustProject project;
    project.add("Cargo.toml", "[package]\nname = \"netapp\"\n")
        .add("src/lib.rs", std::string("pub mod network;\npub mod app;\n") + prelude)
        .add("src/network.rs", "pub struct Socket;\npub fn connect() -> Socket { Socket }\n")
        .add("src/app.rs", "use crate::prelude::{Socket, connect};\n\npub fn run() -> Socket { connect() }\n");
    testing::TestGraph graph;
    // The placeholder edges must be in the graph before the pass runs, as they are what it
    // resolves.
    seed_graph(graph, project);
    auto conn = graph.connect();
    const auto stats = indexer::resolve_module_imports(conn, {}, build_resolvers(project.root()));
    ASSERT_TRUE(stats) << stats.error().message();
    // app.rs imports Socket and connect, and both lead through the glob to network.rs, so one edge
    // remains. There must be none to lib.rs, where prelude is written, and no placeholder may be
    // left over.
    EXPECT_EQ(import_targets(graph, "file:src/app.rs"), Texts{"file:src/network.rs"}) << prelude;
    // The mod declarations count as imports too, which is where app.rs comes from. The glob in
    // prelude leads to network.rs, already the target of its mod declaration, and adds no second
    // entry.
    EXPECT_EQ(import_targets(graph, "file:src/lib.rs"), (Texts{"file:src/app.rs", "file:src/network.rs"}));
  }
}

}  // namespace
}  // namespace ostrel
