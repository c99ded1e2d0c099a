// FIFOs where git opens files, by the real ostrel-build and ostrel_mcp on
// real git repositories: in the object store (the commit graph, a pack's
// index, a loose object) and in the work tree (an untracked .gitignore, a
// .gitattributes). git would wait on each without end; it is not run there,
// the build ends at once, no graph without a tree is written beside the
// checkout's, and the server answers (the currency unknown) instead of
// refusing every call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/mcp_session.h"
#include "support/processes.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

struct FifoPlace {
  const char* name;
  // Makes the FIFO in the committed, built repository.
  std::function<void(const fs::path& repo)> make;
  // Whether git's own files hold it (git is then not run at all, and the
  // project's identity, its root commit, cannot be told either).
  bool in_git_dir;
};

// The path of the loose object of HEAD's commit.
fs::path head_commit_object(const fs::path& repo) {
  std::string id = testing::git(repo, {"rev-parse", "HEAD"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return repo / ".git/objects" / id.substr(0, 2) / id.substr(2);
}

std::vector<FifoPlace> places() {
  return {
      {"commit_graph", [](const fs::path& r) { testing::make_fifo(r / ".git/objects/info/commit-graph"); }, true},
      {"pack_index",
       [](const fs::path& r) {
         fs::create_directories(r / ".git/objects/pack");
         testing::make_fifo(r / ".git/objects/pack/pack-0123456789abcdef0123456789abcdef01234567.idx");
       },
       true},
      {"loose_object",
       [](const fs::path& r) {
         const fs::path object = head_commit_object(r);
         fs::rename(object, r / "kept-object");
         testing::make_fifo(object);
       },
       true},
      {"untracked_gitignore", [](const fs::path& r) { testing::make_fifo(r / ".gitignore"); }, false},
      {"nested_gitattributes",
       [](const fs::path& r) {
         fs::create_directories(r / "sub");
         testing::make_fifo(r / "sub/.gitattributes");
       },
       false},
  };
}

std::vector<fs::path> graph_files(const fs::path& store) {
  std::vector<fs::path> graphs;
  for (const auto& entry : fs::directory_iterator(store)) {
    if (entry.path().extension() == ".db") graphs.push_back(entry.path().filename());
  }
  return graphs;
}

TEST(GitFifos, NeitherABuildNorACallWaitsOnThem) {
  for (const auto& place : places()) {
    SCOPED_TRACE(place.name);
    testing::IsolatedHome home;
    TempDir store, repo;
    testing::init_repo(repo.path());
    testing::write_file(repo / "a.py", "def f():\n    pass\n");
    testing::commit_all(repo.path());
    ProcessOptions options;
    options.env = current_environment();
    options.env->push_back("TARVIK_OSTREL_DIR=" + store.path().string());
    const auto build = [&](const char* mode) {
      return run_process({OSTREL_BUILD_BIN, "--project-path", repo.path().string(), "--mode", mode, "--json"},
                         options);
    };
    ASSERT_EQ(build("build").exit_code, 0);
    const auto first = graph_files(store.path());
    ASSERT_EQ(first.size(), 1u);

    place.make(repo.path());
    for (const char* mode : {"auto", "build"}) {
      const ProcessResult again = build(mode);
      // Built (git's status refused: the currency cannot be told), or
      // refused for want of HEAD's tree; either way at once, and said.
      EXPECT_THAT(again.out + again.err, HasSubstr("is no regular file")) << mode;
      EXPECT_EQ(graph_files(store.path()), first) << mode << ": " << again.out << again.err;
    }

    const auto ask = [&] {
      const auto responses = testing::mcp_session({OSTREL_MCP_BIN, "--project-path", repo.path().string()},
                                                  {{"ostrel_search", {{"query", "f"}}}}, {options.env});
      return responses.at(2);
    };
    const Json during = ask();  // answered at once, whatever it says
    if (!place.in_git_dir) {
      ASSERT_TRUE(during.contains("result")) << during;
      const Json found = Json::parse(during["result"]["content"][0]["text"].get<std::string>());
      EXPECT_EQ(found["graph_currency"]["state"], "unknown") << found;
    }
    // Once the FIFO is gone, nothing of it lasts: the one graph answers.
    for (const char* left : {".git/objects/info/commit-graph", ".gitignore", "sub/.gitattributes"}) {
      fs::remove(repo / left);
    }
    std::vector<fs::path> fifos;
    for (const auto& entry : fs::recursive_directory_iterator(repo / ".git/objects")) {
      if (entry.is_fifo()) fifos.push_back(entry.path());
    }
    for (const auto& fifo : fifos) fs::remove(fifo);
    if (fs::exists(repo / "kept-object")) fs::rename(repo / "kept-object", head_commit_object(repo.path()));
    const Json after = ask();
    ASSERT_TRUE(after.contains("result")) << after;
    const Json found = Json::parse(after["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(found["graph_currency"]["state"], "current") << found;
  }
}

}  // namespace
}  // namespace ostrel
