// The Go, C#, PHP and Ruby resolvers and the Ruby ancestry in real
// ostrel-build runs over the fixture projects.
#include <gtest/gtest.h>

#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::query_rows;
using testing::ScopedEnv;
using testing::TempDir;

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() : store_env_("TARVIK_OSTREL_DIR", store_.path().string()) {}

  // Builds a copy of the fixture project (outside any git repository) and
  // returns the graph file.
  fs::path build(const std::string& fixture) {
    fs::copy(fs::path(OSTREL_FIXTURES) / "resolve" / fixture, project_.path(), fs::copy_options::recursive);
    ProcessOptions options;
    options.env = current_environment();
    const auto result = run_process(
        {OSTREL_BUILD_BIN, "--project-path", project_.path().string(), "--mode", "build", "--json"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const Json report = json::parse_or_discarded(result.out);
    return report.is_object() ? fs::path(report.value("db_path", "")) : fs::path();
  }

  IsolatedHome home_;
  TempDir store_;
  ScopedEnv store_env_;
  TempDir project_;
};

constexpr std::string_view kImports =
    "SELECT from_id, to_id FROM graph_edges WHERE edge_type = 'imports' ORDER BY from_id, to_id";

TEST_F(EndToEnd, GoPackageImportsReachNonTestFiles) {
  const fs::path db = build("go_app");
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
  const fs::path db = build("csharp_app");
  EXPECT_EQ(query_rows(db, kImports), "file:app/P.cs|file:lib/B.cs\nfile:app/P.cs|file:src/A.cs");
}

TEST_F(EndToEnd, PhpUseThroughPsr4) {
  const fs::path db = build("php_app");
  EXPECT_EQ(query_rows(db, kImports),
            "file:web/index.php|file:src/Models/User.php\n"
            "file:web/index.php|file:tests/UserTest.php\n"
            "file:web/index.php|file:web/partials/header.php\n"
            "file:web/index.php|module:Shared/Thing");
}

TEST_F(EndToEnd, RubyRequiresAndCallsThroughTheAncestry) {
  const fs::path db = build("ruby_app");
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

}  // namespace
}  // namespace ostrel
