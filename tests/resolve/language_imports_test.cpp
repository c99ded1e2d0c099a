// The Go, C#, PHP and Ruby resolvers behind the module import pass: fixture
// projects seeded as a build stores them before import resolution.
#include <gtest/gtest.h>

#include <algorithm>

#include "indexer/import_pass.h"
#include "repo/types.h"
#include "support/graph_fixture.h"
#include "support/syntax.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::edge_rows;
using testing::file_nodes;
using testing::import_edge;
using testing::TestGraph;

using Imports = std::vector<std::pair<std::string, std::string>>;  // (file, specifier)

// What the extractors find in the files: (file, specifier) per import.
Imports extracted_imports(const fs::path& root, const std::vector<std::string>& files) {
  Imports out;
  for (const auto& file : files) {
    const Language lang = language_from_path(file);
    // Such a file still has its node in the graph, as imports_after_pass lists all files; it just
    // contributes no imports.
    if (lang == Language::Unknown) continue;
    for (const auto& imp : testing::extract_snippet(lang, testing::read_file(root / file)).imports) {
      out.emplace_back(file, imp.specifier);
    }
  }
  return out;
}

// The import edges of a fixture project after the pass, as "from -> to":
// one file node per file and one "module:" edge per import the extractors
// find, then the pass with the resolvers of that root.
std::vector<std::string> imports_after_pass(const std::string& fixture) {
  const fs::path root = fs::path(OSTREL_FIXTURES) / "resolve" / fixture;
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Paths relative to the fixture become the node ids, so the expected edges do not depend on
    // where the fixtures lie.
    if (e.is_regular_file()) files.push_back(e.path().lexically_relative(root).native());
  }
  // Directory iteration has no defined order; sorting makes the generated SQL the same on every
  // run.
  std::sort(files.begin(), files.end());
  std::string sql = file_nodes(files);
  for (const auto& [file, specifier] : extracted_imports(root, files))
    sql += import_edge("file:" + file, "module:" + specifier);
  TestGraph graph;
  // The nodes and the unresolved edges must be in the graph before the pass runs, because it
  // rewrites what it finds there.
  graph.exec(sql);
  auto conn = graph.connect();
  // The resolvers are built over the same root the files were listed from, so their relative
  // answers can match the file nodes.
  const auto stats = indexer::resolve_module_imports(conn, "", build_resolvers(root));
  // An ASSERT is not possible here, since it returns without a value and this function has one to
  // return. After a failure the rows are still read and compared.
  EXPECT_TRUE(stats.has_value());
  std::vector<std::string> out;
  for (const std::string& row : edge_rows(graph)) {
    const size_t from_end = row.find(" | ");
    const size_t to_end = row.find(" | ", from_end + 3);
    // Only the first two fields of a row are kept. In "file:a.go | file:b.go | x" the separators
    // stand at 9 and 21, so the target starts at 12 and is 21 - 9 - 3 = 9 characters long.
    out.push_back(row.substr(0, from_end) + " -> " + row.substr(from_end + 3, to_end - from_end - 3));
  }
  return out;
}

TEST(LanguageImports, GoPackagesFanOutToNonTestFiles) {
  // An import of internal/db becomes one edge for each of the package's files, db_test.go
  // excepted. An import that reaches no file node keeps its "module:" target: fmt and testing,
  // example.com/dup/x, which two go.mod files claim, and github.com/pkg/errors, for which the
  // resolver has merely a vendor candidate.
  EXPECT_EQ(imports_after_pass("go_app"), (std::vector<std::string>{
                                              "file:cmd/tool/main.go -> file:cmd/tool/helper/helper.go",
                                              "file:internal/db/db_test.go -> module:testing",
                                              "file:main.go -> file:internal/db/conn.go",
                                              "file:main.go -> file:internal/db/db.go",
                                              "file:main.go -> file:third/lib/util/util.go",
                                              "file:main.go -> module:example.com/dup/x",
                                              "file:main.go -> module:fmt",
                                              "file:main.go -> module:github.com/pkg/errors",
                                          }));
}

TEST(LanguageImports, CSharpNamespaceReachesEveryDeclaringFile) {
  // Both files declare Acme.Core, so a single using can end in two edges; neither file is
  // preferred.
  EXPECT_EQ(imports_after_pass("csharp_app"), (std::vector<std::string>{
                                                  "file:app/P.cs -> file:lib/B.cs",
                                                  "file:app/P.cs -> file:src/A.cs",
                                              }));
}

TEST(LanguageImports, PhpClassesThroughPsr4AndRelativeIncludes) {
  // The resolver offers two candidates for App/Tests/UserTest, tests/UserTest.php and
  // src/Tests/UserTest.php, but the edge goes to the first alone. Unlike a Go package or a C#
  // namespace, a class does not fan out. Shared/Thing is mapped differently by two packages, so it
  // stays unresolved.
  EXPECT_EQ(imports_after_pass("php_app"), (std::vector<std::string>{
                                               "file:web/index.php -> file:src/Models/User.php",
                                               "file:web/index.php -> file:tests/UserTest.php",
                                               "file:web/index.php -> file:web/partials/header.php",
                                               "file:web/index.php -> module:Shared/Thing",
                                           }));
}

TEST(LanguageImports, RubyRelativeAndLoadPathFeatures) {
  // support.rb lies beside the importing test and greeting.rb under lib, so the two edges cover
  // both ways a feature is looked up. The util import ends at no file and keeps its module target.
  EXPECT_EQ(imports_after_pass("ruby_app"),
            (std::vector<std::string>{
                "file:test/models/user_test.rb -> file:lib/greeting.rb",
                "file:test/models/user_test.rb -> file:test/models/support.rb",
                "file:test/models/user_test.rb -> module:util",
            }));
}

}  // namespace
}  // namespace ostrel
