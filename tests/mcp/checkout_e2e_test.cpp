// The server and the builder read one checkout the same way: the files a
// build indexed are the files the server's working-tree check compares, and
// a server only reads the graph store, whatever it finds there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "repo/project_id.h"
#include "support/git_repo.h"
#include "support/mcp_child.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct Store {
  testing::IsolatedHome home;
  TempDir dir;
  testing::ScopedEnv env{"TARVIK_OSTREL_DIR", dir.path().string()};

  // Every entry of the store with its size, by name.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      out.push_back(entry.path().filename().string() + " " + std::to_string(fs::file_size(entry.path())));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

void build(const fs::path& checkout) {
  const ProcessResult built = run_process({OSTREL_BUILD_BIN, "--project-path", checkout.string(), "--mode", "build"});
  ASSERT_TRUE(built.ok()) << built.out << built.err;
}

Json currency_of(testing::McpChild& server) {
  return server.answer("ostrel_structure", {{"scope", "file"}, {"path", "dist/"}})["graph_currency"];
}

// A package whose entry point lies in an untracked dist/ folder: the build
// indexes the folder, and the server, reading the package itself, agrees.
TEST(CheckoutAgreement, PackageEntryPointFolderIsPartOfTheCheckedSurface) {
  Store store;
  TempDir checkout;
  write_file(checkout / "package.json", R"({"name": "lib", "main": "./dist/index.js"})");
  write_file(checkout / "src/index.ts", "export function run() { return 1; }\n");
  testing::init_repo(checkout.path());
  testing::commit_all(checkout.path());
  write_file(checkout / "dist/index.js", "function run() { return 1; }\nmodule.exports = { run };\n");
  build(checkout.path());

  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", checkout.path().string()});
  const Json first = server.answer("ostrel_structure", {{"scope", "file"}, {"path", "dist/"}});
  ASSERT_EQ(first["nodes"].size(), 1u) << first;
  EXPECT_EQ(first["nodes"][0]["path"], "dist/index.js");
  EXPECT_EQ(first["graph_currency"], Json({{"state", "current"}}));

  // A file the next build would index is one the graph lacks.
  write_file(checkout / "dist/extra.js", "function extra() { return 2; }\n");
  Json diverged = currency_of(server);
  EXPECT_TRUE(diverged.contains("caveat")) << diverged;
  diverged.erase("caveat");
  const Json files = {{{"drift", "added"}, {"path", "dist/extra.js"}}};
  EXPECT_EQ(diverged, Json({{"files", files}, {"state", "diverged"}, {"total", 1}}));
}

// Graphs stored under the project's previous key: the server moves them to
// the current key once per process and answers from them; a side file
// without its graph and a file of another kind stay as they were.
TEST(CheckoutAgreement, ServerMovesGraphsOfThePreviousKeyOncePerProcess) {
  Store store;
  TempDir checkout;
  write_file(checkout / "app.py", "def main():\n    return 1\n");
  testing::init_repo(checkout.path());
  testing::git(checkout.path(), {"remote", "add", "origin", "ssh://git@HostA:22/Team/Repo.git"});
  testing::commit_all(checkout.path());
  const ProjectId project = ProjectId::derive(checkout.path()).value();
  ASSERT_TRUE(project.previous_key.has_value());
  build(checkout.path());
  std::vector<std::string> graphs;
  for (const auto& entry : fs::directory_iterator(store.dir.path())) {
    const std::string name = entry.path().filename().string();
    fs::rename(entry.path(), store.dir / (*project.previous_key + name.substr(project.key.size())));
    graphs.push_back(name);
  }
  ASSERT_EQ(graphs.size(), 1u);
  write_file(store.dir / (*project.previous_key + ".db-wal"), "");
  write_file(store.dir / "notes.txt", "kept");

  testing::McpChild server({OSTREL_MCP_BIN, "--project-path", checkout.path().string()});
  const Json found = server.answer("ostrel_search", {{"query", "main"}});
  EXPECT_THAT(found.dump(), ::testing::Not(::testing::HasSubstr("No Ostrel"))) << found;
  EXPECT_THAT(found.dump(), ::testing::HasSubstr("app.py")) << found;
  const std::string previous_name = *project.previous_key + graphs[0].substr(project.key.size());
  EXPECT_TRUE(fs::exists(store.dir / graphs[0]));
  EXPECT_FALSE(fs::exists(store.dir / previous_name));
  EXPECT_TRUE(fs::exists(store.dir / (*project.previous_key + ".db-wal")));
  EXPECT_EQ(testing::read_file(store.dir / "notes.txt"), "kept");

  // Once per process: a graph under the previous key that turns up later
  // stays where it is.
  const std::string late = *project.previous_key + "_t0123456789abcdef.db";
  fs::copy_file(store.dir / graphs[0], store.dir / late);
  server.answer("ostrel_search", {{"query", "main"}});
  EXPECT_TRUE(fs::exists(store.dir / late));
}

}  // namespace
}  // namespace ostrel
