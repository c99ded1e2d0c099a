// The import resolvers of every language and the Ruby ancestry in real
// ostrel-build runs over the fixture projects.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/graph_fixture.h"
#include "support/project_build.h"
#include "util/json.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;

class EndToEnd : public testing::ProjectBuildTest {};

constexpr std::string_view kImports =
    "SELECT from_id, to_id FROM graph_edges WHERE edge_type = 'imports' ORDER BY from_id, to_id";
// The same with the import's line and metadata.
constexpr std::string_view kImportLines =
    "SELECT from_id, to_id, line, metadata_json FROM graph_edges WHERE edge_type = 'imports' "
    "ORDER BY from_id, to_id";
constexpr std::string_view kCalls =
    "SELECT from_id, to_id, printf('%.2f', confidence) FROM graph_edges WHERE edge_type = 'calls' "
    "ORDER BY from_id, to_id";
constexpr std::string_view kFiles = "SELECT id FROM graph_nodes WHERE level = 2 ORDER BY id";

TEST_F(EndToEnd, GoPackageImportsReachNonTestFiles) {
  const fs::path db = build("resolve/go_app");
  EXPECT_EQ(query_rows(db, kImports),
            "file:cmd/tool/main.go|file:cmd/tool/helper/helper.go\n"
            "file:internal/db/db_test.go|module:testing\n"
            "file:main.go|file:internal/db/conn.go\n"
            "file:main.go|file:internal/db/db.go\n"
            "file:main.go|file:third/lib/util/util.go\n"
            "file:main.go|module:example.com/dup/x\n"
            "file:main.go|module:fmt\n"
            "file:main.go|module:github.com/pkg/errors");
}

TEST_F(EndToEnd, CSharpUsingReachesBothDeclaringFiles) {
  const fs::path db = build("resolve/csharp_app");
  EXPECT_EQ(query_rows(db, kImports), "file:app/P.cs|file:lib/B.cs\nfile:app/P.cs|file:src/A.cs");
}

TEST_F(EndToEnd, PhpUseThroughPsr4) {
  const fs::path db = build("resolve/php_app");
  EXPECT_EQ(query_rows(db, kImports),
            "file:web/index.php|file:src/Models/User.php\n"
            "file:web/index.php|file:tests/UserTest.php\n"
            "file:web/index.php|file:web/partials/header.php\n"
            "file:web/index.php|module:Shared/Thing");
}

TEST_F(EndToEnd, RubyRequiresAndCallsThroughTheAncestry) {
  const fs::path db = build("resolve/ruby_app");
  EXPECT_EQ(query_rows(db, kImports),
            "file:test/models/user_test.rb|file:lib/greeting.rb\n"
            "file:test/models/user_test.rb|file:test/models/support.rb\n"
            "file:test/models/user_test.rb|module:util");
  EXPECT_EQ(query_rows(db,
                       "SELECT from_id, to_id, printf('%.16g', confidence), metadata_json FROM graph_edges "
                       "WHERE edge_type = 'calls' AND from_id LIKE 'app/%' ORDER BY from_id, to_id"),
            "app/invoice.rb::total|app/base.rb::save|0.8999999761581421|{\"ruby_lookup\":\"found\"}\n"
            "app/invoice.rb::total|app/"
            "invoice.rb::tax|1|{\"qualified_path\":\"self.tax\",\"ruby_lookup\":\"found\"}");
  // The reopened class declines at once; the A < B, B < A cycle ends.
  EXPECT_EQ(query_rows(db,
                       "SELECT from_id, target_text, reason, detail FROM declined_call_sites "
                       "WHERE from_id LIKE 'app/%' ORDER BY from_id, target_text"),
            "app/cycle.rb::run|missing|ruby_opaque_receiver|chain_exhausted\n"
            "app/user.rb::greet|full_name|ruby_ambiguous|ambiguous: app/user.rb, app/user_ext.rb");
}

// Two classes of one file each define `initialize` and one defines `each`:
// `MimeTypeEntry.new` reaches the initialize of MimeTypeEntry whichever
// comes first in the file, and `routes&.each` on a parameter reaches no
// class's `each`.
TEST_F(EndToEnd, RubyConstructorReachesItsOwnClassesInitialize) {
  testing::write_file(project() / "lib/mime.rb",
                      "class Response\n  def initialize(body)\n    @body = body\n  end\n\n"
                      "  def each\n    @body.each { |x| yield x }\n  end\nend\n\n"
                      "class MimeTypeEntry\n  def initialize(name)\n    @name = name\n  end\nend\n\n"
                      "class Registry\n  def build(routes)\n    routes&.each { |r| r }\n"
                      "    MimeTypeEntry.new(\"text/html\")\n  end\nend\n");
  const fs::path db = build_project();
  EXPECT_EQ(query_rows(db,
                       "SELECT e.from_id, n.qualified_name, n.line_start, printf('%.2f', e.confidence) "
                       "FROM graph_edges e JOIN graph_nodes n ON n.id = e.to_id "
                       "WHERE e.edge_type = 'calls' ORDER BY e.from_id, e.to_id"),
            "lib/mime.rb::build|MimeTypeEntry.initialize|12|1.00");
  EXPECT_EQ(query_rows(db,
                       "SELECT from_id, target_text, reason FROM declined_call_sites "
                       "WHERE target_text = 'each' ORDER BY from_id, line"),
            "lib/mime.rb::build|each|ruby_opaque_receiver\n"
            "lib/mime.rb::each|each|ruby_opaque_receiver");
}

TEST_F(EndToEnd, JavaImportsOfOneFileMergeIntoOneEdge) {
  const fs::path db = build("resolve/java_app");
  // The class import (line 3) and the static import of its method (line 4)
  // both reach Widget.java: one edge, the second line recorded on it.
  EXPECT_EQ(query_rows(db, kImportLines),
            "file:svc/src/main/java/com/acme/app/Main.java|file:svc/src/main/java/com/acme/Widget.java|3|"
            "{\"imported_names\":\"Widget,render\",\"merged_import_lines\":\"4\"}");
  EXPECT_EQ(query_rows(db, kCalls),
            "svc/src/main/java/com/acme/app/Main.java::main|svc/src/main/java/com/acme/Widget.java::render|0.95");
}

TEST_F(EndToEnd, PythonPackageImportAndARelativeImportAboveTheRoot) {
  const fs::path db = build("resolve/python_app");
  // a/x.py climbs two directories above a/, out of the repository: no file.
  EXPECT_EQ(query_rows(db, kImportLines),
            "file:a/x.py|module:...y|1|{\"imported_names\":\"z\"}\n"
            "file:app/main.py|file:pkg/util.py|1|{\"imported_names\":\"helper\"}");
  EXPECT_EQ(query_rows(db, kCalls), "file:app/main.py|pkg/util.py::helper|0.95");
}

TEST_F(EndToEnd, TypeScriptWorkspacePackageAndPathAlias) {
  const fs::path db = build("ts_monorepo");
  EXPECT_EQ(query_rows(db, kImportLines),
            "file:apps/web/src/a.ts|file:packages/lib/src/date.ts|2|{\"imported_names\":\"formatDate\"}\n"
            "file:apps/web/src/a.ts|file:packages/ui/src/index.ts|1|{\"imported_names\":\"Button\"}");
  EXPECT_EQ(query_rows(db, kCalls),
            "apps/web/src/a.ts::render|packages/lib/src/date.ts::formatDate|0.95\n"
            "apps/web/src/a.ts::render|packages/ui/src/index.ts::Button|0.95");
  // Only the root package.json exempts an output directory from exclusion:
  // packages/ui/dist stays out.
  EXPECT_EQ(query_rows(db, kFiles),
            "file:apps/web/src/a.ts\nfile:packages/lib/src/date.ts\nfile:packages/ui/src/index.ts");
}

TEST_F(EndToEnd, TypeScriptPackageOutputDirectoryStaysIndexed) {
  const fs::path db = build("ts_dist_package");
  // package.json's entry points lie in dist, which is otherwise excluded.
  EXPECT_EQ(query_rows(db, kFiles), "file:dist/index.js\nfile:src/cli.ts");
  EXPECT_EQ(query_rows(db, kImportLines), "file:src/cli.ts|file:dist/index.js|1|{\"imported_names\":\"greet\"}");
  EXPECT_EQ(query_rows(db, kCalls), "file:src/cli.ts|dist/index.js::greet|0.95");
}

TEST_F(EndToEnd, CIncludesThroughTheCompileCommands) {
  copy_fixture("c_include");
  // The compile commands name the build directory by its absolute path, as
  // build systems write them.
  Json entries = Json::array();
  for (const char* source : {"a.c", "io.c", "main.c", "parser.c"}) {
    entries.push_back({{"directory", (project() / "build").string()},
                       {"file", std::string("../src/") + source},
                       {"command", std::string("cc -I../include -c ../src/") + source}});
  }
  testing::write_file(project() / "build/compile_commands.json", entries.dump(2));
  const fs::path db = build_project();
  // An include reaches the header and the source that implements it; a
  // file's include of its own header leads to the header alone.
  EXPECT_EQ(query_rows(db, kImports),
            "file:src/a.c|file:include/net/io.h\n"
            "file:src/a.c|file:src/io.c\n"
            "file:src/a.c|module:<stdio.h>\n"
            "file:src/io.c|file:include/net/io.h\n"
            "file:src/main.c|file:include/parser.h\n"
            "file:src/main.c|file:src/parser.c\n"
            "file:src/parser.c|file:include/parser.h");
  // The source paired with an included header is a file the caller
  // imports: its functions are at the imported-file tier.
  EXPECT_EQ(query_rows(db, kCalls),
            "src/a.c::copy_file|src/io.c::io_close|0.70\n"
            "src/a.c::copy_file|src/io.c::io_open|0.70\n"
            "src/main.c::main|src/parser.c::parse|0.70\n"
            "src/main.c::main|src/parser.c::parser_reset|0.70");
}

// A small project written on the spot, and what its graph must answer.
struct SourceCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
  std::vector<std::pair<std::string_view, std::string>> checks;  // query, rows
};

// Each case is built as a project of its own.
TEST_F(EndToEnd, SmallProjectsReachTheirDefinitions) {
  const SourceCase cases[] = {
      // A godoc example's "package main" in the comment above the package
      // clause does not make its file a member of package main: calls
      // between it and the rest of its package stay in the package.
      {"go, the package is the clause, not the comment above it",
       {{"go.mod", "module example.com/web\n"},
        {"web/doc.go", "/*\nPackage web serves.\n\nExample:\n\n\tpackage main\n\n\tfunc main() { web.New() }\n*/\n"
                       "package web\n\ntype Web struct{}\n\nfunc New() *Web { return build() }\n"},
        {"web/build.go", "package web\n\nfunc build() *Web { return &Web{} }\n\nfunc Default() *Web { return New() }\n"}},
       {{kCalls,
         "web/build.go::Default|web/doc.go::New|0.85\n"
         "web/doc.go::New|web/build.go::build|0.85"}}},
      // `from ._types import is_prepared as _is_prepared` and `from . import
      // _types as _t` reach _types.py as the names without aliases do; calls
      // of an overloaded function reach its implementation, the one node of
      // its name.
      {"python, aliases and overloads reach the definition",
       {{"pkg/__init__.py", ""},
        {"pkg/_types.py", "def is_prepared(x):\n    return x\n\n\ndef check(x):\n    return x\n"},
        {"pkg/conv.py",
         "from typing import overload\n\n\n@overload\ndef convert(x: int) -> int: ...\n"
         "@overload\ndef convert(x: str) -> str: ...\ndef convert(x):\n    return x\n"},
        {"pkg/use.py",
         "from ._types import is_prepared as _is_prepared\nfrom . import _types as _t\n"
         "from .conv import convert\n\n\ndef a(x):\n    return _is_prepared(x)\n\n\n"
         "def b(x):\n    return _t.check(convert(x))\n"}},
       {{kCalls,
         "pkg/use.py::a|pkg/_types.py::is_prepared|0.95\n"
         "pkg/use.py::b|pkg/_types.py::check|0.95\n"
         "pkg/use.py::b|pkg/conv.py::convert|0.95"},
        {"SELECT id, line_start FROM graph_nodes WHERE name = 'convert'", "pkg/conv.py::convert|8"}}},
      // A PHP class's base class and interfaces are Implements edges to
      // their nodes.
      {"php, classes implement their bases and interfaces",
       {{"composer.json", R"({"autoload": {"psr-4": {"App\\": "src/"}}})"},
        {"src/Contracts/Named.php", "<?php\nnamespace App\\Contracts;\n\ninterface Named {}\n"},
        {"src/User.php",
         "<?php\nnamespace App;\n\nuse App\\Contracts\\Named;\n\n"
         "abstract class Model {}\n\nclass User extends Model implements Named, \\Countable {}\n"}},
       {{"SELECT from_id, to_id, printf('%.2f', confidence) FROM graph_edges "
         "WHERE edge_type = 'implements' ORDER BY from_id, to_id",
         "src/User.php::User|src/Contracts/Named.php::Named|0.95\n"
         "src/User.php::User|src/User.php::Model|1.00\n"
         "src/User.php::User|unresolved:Countable|0.50"}}},
      // The implementor of a trait written with generic arguments and
      // lifetimes is the type's node.
      {"rust, a generic implementor is the type's node",
       {{"Cargo.toml", "[package]\nname = \"sinks\"\nversion = \"0.1.0\"\n"},
        {"src/lib.rs",
         "pub trait Sink {\n    fn put(&self);\n}\n\npub struct Writer<'a, T> {\n    x: &'a T,\n}\n\n"
         "impl<'a, T> Sink for Writer<'a, T> {\n    fn put(&self) {}\n}\n"}},
       {{"SELECT from_id, to_id FROM graph_edges WHERE edge_type = 'implements'", "src/lib.rs::Writer|src/lib.rs::Sink"},
        {"SELECT count(*) FROM graph_nodes WHERE id = 'src/lib.rs::Writer'", "1"}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SourceCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path root = project() / ("case" + std::to_string(i));
    for (const auto& [path, content] : c.files) testing::write_file(root / path, content);
    const fs::path db = testing::run_ostrel_build(root, store());
    for (const auto& [query, rows] : c.checks) EXPECT_EQ(query_rows(db, query), rows) << query;
  }
}

// A C++ declaration whose name is not one is no node; the build counts it,
// saying what stands as its name. A specialization named on one line is a
// node of its own.
TEST_F(EndToEnd, CppNamesThatAreNotNamesAreAWarning) {
  testing::write_file(project() / "fmt.hpp",
                      "namespace demo {\ntemplate <class T> struct formatter { int width() const { return 0; } };\n"
                      "template <> struct formatter<int,\n    char> { int width() const { return 3; } };\n"
                      "template <> struct formatter<long> { int width() const { return 4; } };\n}\n");
  const Json report = testing::run_ostrel_build_report(project(), store());
  const fs::path db = report.value("db_path", "");
  EXPECT_EQ(query_rows(db, "SELECT name FROM graph_nodes WHERE level = 3 ORDER BY id"),
            "demo\nformatter\nformatter<long>\nwidth\nwidth\nwidth");
  std::vector<std::string> warnings;
  for (const auto& phase : report.value("phases", Json::array())) {
    for (const auto& line : phase.value("warnings", Json::array())) warnings.push_back(line.get<std::string>());
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"1 declarations left out: what stands as their name runs over several "
                                                "lines (last: fmt.hpp: formatter<int,\\n    char>)"});
}

TEST_F(EndToEnd, RustNamesImportedThroughAPreludeReachTheDefiningFile) {
  const fs::path db = build("resolve/rust_prelude");
  EXPECT_EQ(query_rows(db, kImports),
            // A glob import names a module, not an item: it leads to the
            // module's file and to the crate root that may declare it inline.
            "file:src/app.rs|file:src/lib.rs\n"
            "file:src/app.rs|file:src/prelude.rs\n"
            // Names imported through the prelude's glob re-export are
            // followed to the one file that defines them.
            "file:src/client.rs|file:src/network.rs\n"
            "file:src/lib.rs|file:src/app.rs\n"
            "file:src/lib.rs|file:src/client.rs\n"
            "file:src/lib.rs|file:src/network.rs\n"
            "file:src/lib.rs|file:src/prelude.rs\n"
            "file:src/prelude.rs|file:src/lib.rs\n"
            "file:src/prelude.rs|file:src/network.rs");
  EXPECT_EQ(query_rows(db, kCalls),
            "src/app.rs::run|src/network.rs::connect|0.30\n"
            "src/client.rs::open|src/network.rs::connect|0.95");
}

}  // namespace
}  // namespace ostrel
