// Framework detection from the root manifests, and the edge write: exact
// name lookups, one edge per pair, and only new edges counted as added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "di/di_resolver.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"

namespace ostrel::di {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::query_rows;
using ostrel::testing::TempDir;
using ostrel::testing::write_file;

// Flattens the names so that one string comparison checks both membership and order; an empty list
// becomes "".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// One directory to set up, as pairs of file path and text, and the comma-joined frameworks
// expected from it.
struct DetectCase {
  std::vector<std::pair<const char*, const char*>> files;
  const char* expected;
};

TEST(DetectFrameworks, FromTheRootManifestsInRuleOrder) {
  // The less obvious rows: spring suppresses java_inject when one pom.xml names both; flask in
  // pyproject.toml goes unnoticed beside a requirements.txt; a project file in a subfolder does
  // not count; "grails-ish" yields rails because text is matched inside words; and a go.mod gives
  // go_struct unless it names wire, which gives go_di. Results follow the rule order, not the
  // order of the files.
  const DetectCase cases[] = {
      {{}, ""},
      {{{"pom.xml", "org.springframework javax.inject"}}, "spring"},
      {{{"build.gradle.kts", "implementation(\"com.google.inject:guice\")"}}, "java_inject"},
      {{{"package.json", "\"@nestjs/core\" \"@angular/core\""}}, "nestjs,angular"},
      {{{"requirements.txt", "requests\n"}, {"pyproject.toml", "flask"}}, ""},
      {{{"Pipfile", "Django = '*'\nFastAPI\nflask"}}, "django,fastapi,flask"},
      {{{"sub/App.csproj", "Microsoft.AspNetCore"}}, ""},
      {{{"A.csproj", "Microsoft.AspNetCore"}, {"B.sln", "Microsoft.Extensions.DependencyInjection"}}, "aspnet"},
      {{{"composer.json", "\"illuminate/support\""}, {"Gemfile", "gem 'grails-ish'"}}, "laravel,rails"},
      {{{"go.mod", "module x\nrequire go.uber.org/fx v1"}}, "go_struct"},
      {{{"go.mod", "module x\nrequire github.com/google/wire v0.6"}}, "go_di"},
      {{{"pom.xml", "spring-boot"}, {"package.json", "@angular/core"}, {"go.mod", "module y"}}, "spring,angular,go_struct"},
  };
  for (const auto& c : cases) {
    // A new directory per case, so that manifests of one row cannot influence the next.
    TempDir dir;
    for (const auto& [path, text] : c.files) write_file(dir / path, text);
    EXPECT_EQ(joined(detect_frameworks(dir.path())), c.expected) << (c.files.empty() ? "" : c.files[0].first);
  }
}

// The file is the last parameter here so that it can default to a.java, but it comes third in
// DiInjection, before the line. Keep the two orders in mind when adding a field.
DiInjection record(std::string consumer, std::string injected, uint64_t line, std::string mechanism,
                   std::string file = "a.java") {
  return {std::move(consumer), std::move(injected), std::move(file), line, "spring", std::move(mechanism)};
}

// gtest constructs the fixture anew for each test, so each one starts from the same nodes and the
// one seeded edge.
class EdgeWrite : public ::testing::Test {
 protected:
  EdgeWrite() {
    // The rows are chosen as near misses: Web in two files, Repo beside repo, a method Svc named
    // like its class beside an ordinary method run, and wire1injector, which a LIKE pattern would
    // match for wire_injector. The seeded edge has a low confidence and its own weight and line,
    // so an update can be told from an insert.
    testing::create_graph(path_,
                          "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path) VALUES "
                          "('file:a.java', 2, 'file', 'a.java', 'a.java', 'a.java'),"
                          "('a.java::Web', 3, 'class', 'Web', 'Web', 'a.java'),"
                          "('b.java::Web', 3, 'class', 'Web', 'Web', 'b.java'),"
                          "('b.java::Repo', 3, 'interface', 'Repo', 'com.acme.Repo', 'b.java'),"
                          "('b.java::repo', 3, 'interface', 'repo', 'repo', 'b.java'),"
                          "('c.java::Svc', 3, 'method', 'Svc', 'Svc.Svc', 'c.java'),"
                          "('c.java::run', 3, 'method', 'run', 'Svc.run', 'c.java'),"
                          "('d.go::wire1injector', 3, 'function', 'wire1injector', 'x.wire1injector', 'd.go');"
                          "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, metadata_json) "
                          "VALUES ('a.java::Web', 'c.java::Svc', 'uses', 0.5, 3, 7, '{}');");
  }

  // The graph is opened for this call and released on return, before the tests query the file on
  // their own.
  DiOutcome write(const std::vector<DiInjection>& records) const {
    auto graph = Ostrel::open_or_create(path_, OstrelConfig{});
    EXPECT_TRUE(graph.has_value());
    DiOutcome outcome;
    insert_di_edges(*graph, records, outcome);
    return outcome;
  }

  std::string uses() const {
    // Confidence is printed with four decimals so that the comparison does not depend on
    // floating-point noise.
    return query_rows(path_,
                      "SELECT from_id, to_id, line, printf('%.4f', confidence), weight, metadata_json FROM "
                      "graph_edges WHERE edge_type = 'uses' ORDER BY from_id, to_id");
  }

  TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  fs::path path_ = dir_ / "g.db";
};

// The second record of a pair updates the first's edge (line and weight
// kept, metadata replaced); an edge already there is raised, not added.
TEST_F(EdgeWrite, RepeatedPairsUpdateAndOnlyNewEdgesCount) {
  const DiOutcome outcome = write({record("Web", "Repo", 3, "constructor"),
                                   record("Web", "Repo", 9, "field:@Autowired(r)"),
                                   record("Web", "Svc", 4, "constructor")});
  EXPECT_EQ(outcome.edges, 1u);
  // Upserts count each record written, so three here against one edge that is really new.
  EXPECT_EQ(outcome.upserts, 3u);
  EXPECT_EQ(outcome.unresolved, 0u);
  EXPECT_EQ(uses(),
            "a.java::Web|b.java::Repo|3|0.9000|1|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"field:@"
            "Autowired(r)\"}\n"
            "a.java::Web|c.java::Svc|7|0.9000|3|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"constructor\"}");
}

// Names match exactly or after a ".", case-sensitively, never as patterns;
// the consumer in the record's own file wins over a namesake elsewhere.
TEST_F(EdgeWrite, LookupsAreExactAndPreferTheRecordsFile) {
  // The first record matches the full qualified name and takes Web from b.java, its own file. The
  // second matches the part after a dot and takes Web from a.java. The other four fail in turn on
  // letter case, on "_" being a plain character, on run being an ordinary method, and on the
  // consumer's letter case.
  const DiOutcome outcome = write({record("Web", "com.acme.Repo", 1, "m", "b.java"),
                                   record("Web", "acme.Repo", 2, "m"),
                                   record("Web", "REPO", 3, "m"),
                                   record("wire_injector", "Repo", 4, "m", "zz.go"),
                                   record("Web", "run", 5, "m"),
                                   record("web", "Repo", 6, "m")});
  EXPECT_EQ(outcome.edges, 2u);
  EXPECT_EQ(outcome.unresolved, 4u);
  // The seeded edge still has '{}' as metadata, so this filter leaves the edges written by the
  // test.
  EXPECT_EQ(query_rows(path_, "SELECT from_id, to_id, line FROM graph_edges WHERE metadata_json <> '{}' "
                              "ORDER BY from_id"),
            "a.java::Web|b.java::Repo|2\nb.java::Web|b.java::Repo|1");
}

// A pseudo-owner stands for the file of its record when no symbol has its
// name.
TEST_F(EdgeWrite, PseudoOwnersFallBackToTheirFile) {
  // No symbol is called settings, so the consumer becomes the node file:a.java. The second record
  // has no such way out: nowhere.py has no file node, and it counts as unresolved.
  const DiOutcome outcome = write({record("settings", "Repo", 2, "MIDDLEWARE:x.Repo"),
                                   record("<module>", "Repo", 3, "m", "nowhere.py")});
  EXPECT_EQ(outcome.edges, 1u);
  EXPECT_EQ(outcome.unresolved, 1u);
  EXPECT_EQ(query_rows(path_, "SELECT from_id, to_id FROM graph_edges WHERE from_id = 'file:a.java'"),
            "file:a.java|b.java::Repo");
}

// Namesakes in several files and languages: each end prefers the record's
// own file, then its language family, then the files its file imports; a
// tie after that is no edge but a counted warning.
class NearestNode : public EdgeWrite {
 protected:
  // The base constructor has already created the database, so these rows join the earlier ones.
  // Line ranges let a record's line pick the class around it, and the single imports edge joins
  // two file nodes, not symbols.
  NearestNode() {
    testing::run_sql(path_,
                     "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, "
                     "line_end) VALUES "
                     "('file:svc/service.go', 2, 'file', 'service.go', NULL, 'svc/service.go', NULL, NULL),"
                     "('file:store/store.go', 2, 'file', 'store.go', NULL, 'store/store.go', NULL, NULL),"
                     "('src/u.ts::UserRepo', 3, 'class', 'UserRepo', 'UserRepo', 'src/u.ts', 1, 3),"
                     "('src/u.ts::UsersService', 3, 'class', 'UsersService', 'UsersService', 'src/u.ts', 5, 12),"
                     "('java/UserRepo.java::UserRepo', 3, 'class', 'UserRepo', 'UserRepo', 'java/UserRepo.java', 1, 3),"
                     "('svc/service.go::UserService', 3, 'struct', 'UserService', 'svc.UserService', "
                     "'svc/service.go', 3, 5),"
                     "('a/php/UserRepository.php::UserRepository', 3, 'class', 'UserRepository', 'UserRepository', "
                     "'a/php/UserRepository.php', 1, 2),"
                     "('store/store.go::UserRepository', 3, 'struct', 'UserRepository', 'store.UserRepository', "
                     "'store/store.go', 1, 2),"
                     "('other/store.go::UserRepository', 3, 'struct', 'UserRepository', 'other.UserRepository', "
                     "'other/store.go', 1, 2),"
                     "('a/cache.go::Cache', 3, 'struct', 'Cache', 'a.Cache', 'a/cache.go', 1, 2),"
                     "('b/cache.go::Cache', 3, 'struct', 'Cache', 'b.Cache', 'b/cache.go', 1, 2),"
                     "('c/Cache.php::Cache', 3, 'class', 'Cache', 'Cache', 'c/Cache.php', 1, 2);"
                     "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES "
                     "('file:svc/service.go', 'file:store/store.go', 'imports', 1.0)");
  }
};

TEST_F(NearestNode, OwnFileThenFamilyThenImportsElseAmbiguous) {
  const auto at = [](std::string consumer, std::string injected, uint64_t line, std::string file) {
    // The framework is go_struct even for the TypeScript records, so the language preference has
    // to come from the record's file.
    return DiInjection{std::move(consumer), std::move(injected), std::move(file), line, "go_struct", "constructor"};
  };
  const DiOutcome outcome = write({
      at("UserRepo", "UserRepo", 7, "src/u.ts"),                // the first class of the file names the consumer
      at("UserService", "UserRepository", 8, "svc/service.go"),  // imported beats the other Go file and PHP
      at("UserService", "Cache", 9, "svc/service.go"),           // two Go files, neither imported
      at("UsersService", "UserRepo", 2, "src/v.ts"),             // TypeScript beats Java
  });
  EXPECT_EQ(outcome.edges, 2u);
  // Three of the four records are written, but two share a pair, hence two edges. The Cache record
  // writes nothing.
  EXPECT_EQ(outcome.upserts, 3u);
  EXPECT_EQ(outcome.ambiguous, 1u);
  // An ambiguous name is counted on its own and not as unresolved, since matching nodes do exist.
  EXPECT_EQ(outcome.unresolved, 0u);
  EXPECT_EQ(query_rows(path_, "SELECT from_id, to_id, line FROM graph_edges WHERE edge_type = 'uses' AND "
                              "metadata_json <> '{}' ORDER BY from_id"),
            "src/u.ts::UsersService|src/u.ts::UserRepo|7\n"
            "svc/service.go::UserService|store/store.go::UserRepository|8");
  ASSERT_EQ(outcome.warnings.size(), 1u);
  // Ambiguities share one warning with a count and the last case as its example. The PHP Cache is
  // not among the candidates, because the language preference had already ruled it out.
  EXPECT_EQ(outcome.warnings[0],
            "1 dependency injections were left without an edge: a name matched several nodes equally near the "
            "injection's file (last: Cache (svc/service.go:9) names a/cache.go::Cache, b/cache.go::Cache)");
}

TEST(ResolveDi, NoManifestsNoWork) {
  TempDir dir;
  // The source has annotations that would make an injection, so the zero counts below come from
  // the absence of a manifest and not from an empty project.
  write_file(dir / "a.java", "@Service class A { @Autowired B b; }");
  testing::create_graph(dir / "g.db");
  auto graph = Ostrel::open_or_create(dir / "g.db", OstrelConfig{});
  ASSERT_TRUE(graph.has_value());
  const DiOutcome outcome = resolve_di(*graph, dir.path());
  EXPECT_TRUE(outcome.frameworks.empty());
  EXPECT_EQ(outcome.injections, 0u);
  EXPECT_EQ(outcome.edges, 0u);
}

}  // namespace
}  // namespace ostrel::di
