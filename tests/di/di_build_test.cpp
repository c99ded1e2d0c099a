// Dependency-injection edges in real ostrel-build runs: one fixture project
// per framework, each compared with a golden dump of its injection edges
// (tests/fixtures/di/golden/<fixture>.txt; OSTREL_UPDATE_GOLDEN=1 rewrites
// them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/graph_fixture.h"
#include "support/project_build.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;

// The injection edges (metadata starting with the "di" key), ordered.
constexpr std::string_view kInjectionEdges =
    "SELECT from_id, to_id, line, printf('%.16g', confidence), weight, metadata_json FROM graph_edges "
    "WHERE edge_type = 'uses' AND substr(metadata_json, 1, 10) = '{\"di\":true' ORDER BY from_id, to_id";

fs::path golden_path(std::string_view fixture) {
  return fs::path(OSTREL_FIXTURES) / "di" / "golden" / (std::string(fixture) + ".txt");
}

class DiBuild : public testing::ProjectBuildTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DiBuild, InjectionEdgesMatchTheGoldenDump) {
  const std::string fixture = GetParam();
  const fs::path db = build("di/" + fixture);
  ASSERT_FALSE(db.empty());
  const std::string edges = query_rows(db, kInjectionEdges) + "\n";
  if (std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr) testing::write_file(golden_path(fixture), edges);
  EXPECT_EQ(edges, testing::read_file(golden_path(fixture)));
}

INSTANTIATE_TEST_SUITE_P(Frameworks, DiBuild,
                         ::testing::Values("nestjs", "angular", "fastapi", "flask", "laravel", "go", "rails",
                                           "django", "aspnet", "spring", "spring_webapp"));

class DiBuildFacts : public testing::ProjectBuildTest {};

// The web application's injections, as class pairs: every constructor and
// @Autowired test field reaches its repository, and nothing else is joined
// (the @MockitoBean field, the controllers without dependencies, the
// entities and their collections stay apart).
TEST_F(DiBuildFacts, SpringWebAppJoinsExactlyTheInjectedClasses) {
  const fs::path db = build("di/spring_webapp");
  EXPECT_EQ(query_rows(db,
                       "SELECT f.name, t.name, e.metadata_json FROM graph_edges e "
                       "JOIN graph_nodes f ON f.id = e.from_id JOIN graph_nodes t ON t.id = e.to_id "
                       "WHERE e.edge_type = 'uses' AND substr(e.metadata_json, 1, 10) = '{\"di\":true' "
                       "ORDER BY 1, 2"),
            "ClinicServiceTests|OwnerRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"field:@Autowired(owners)\"}\n"
            "ClinicServiceTests|PetTypeRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"field:@Autowired(types)\"}\n"
            "ClinicServiceTests|VetRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"field:@Autowired(vets)\"}\n"
            "OwnerController|OwnerRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"constructor\"}\n"
            "PetController|OwnerRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"constructor\"}\n"
            "PetController|PetTypeRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"constructor\"}\n"
            "PetTypeFormatter|PetTypeRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"constructor\"}\n"
            "VetController|VetRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"constructor\"}\n"
            "VisitController|OwnerRepository|{\"di\":true,\"framework\":\"spring\",\"mechanism\":\"constructor\"}");
}

// Each end is the node nearest the injection: the TypeScript class in the
// service's own file and the Go type of its package, never the namesakes in
// Java or PHP; and the consumer is the class whose constructor declares the
// injection, not the class written above it.
TEST_F(DiBuildFacts, NamesakesInOtherFilesAndLanguagesAreNotJoined) {
  const fs::path db = build("di/namesakes");
  EXPECT_EQ(query_rows(db,
                       "SELECT from_id, to_id, line FROM graph_edges WHERE edge_type = 'uses' AND "
                       "substr(metadata_json, 1, 10) = '{\"di\":true' ORDER BY from_id, to_id"),
            "service/service.go::UserService|service/repository.go::UserRepository|7\n"
            "src/users/users.service.ts::UsersService|src/users/users.service.ts::UserRepo|11");
}

// A repository without framework manifests gets no injection edges, and
// its edge total is that of the other steps alone.
TEST_F(DiBuildFacts, NoManifestNoInjectionEdges) {
  copy_fixture("di/spring_webapp");
  fs::remove(project() / "pom.xml");
  const fs::path db = build_project();
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM graph_edges WHERE substr(metadata_json, 1, 10) = '{\"di\":true'"),
            "0");
}

}  // namespace
}  // namespace ostrel
