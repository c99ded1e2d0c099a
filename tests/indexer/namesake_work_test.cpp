// Many classes with a method of one name, each calling the next object's
// (`next.handle()`): a call must weigh only the namesakes its form can
// reach, not all of them, so the work grows with the namesakes, not with
// their square. The work is counted (candidates the rankings weighed),
// never timed.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "indexer/call_ranking.h"
#include "indexer/pipeline.h"
#include "store/loader.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A project: file name -> text.
using Files = std::map<std::string, std::string>;

struct Shape {
  const char* name;
  // The project of `n` classes, each with its method `handle`.
  Files (*files)(int n);
  // The detail of the declines of all calls but the first class's in the
  // namesake project: every namesake scores alike, and the first in
  // reach is named.
  const char* usual_detail;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const Shape kShapes[] = {
    {"JavaThreeFiles",
     [](int n) {
       Files files;
       for (int i = 0; i < n; ++i) {
         const std::string c = "C" + std::to_string(i);
         files["P" + std::to_string(i % 3) + ".java"] +=
             "class " + c + " { " + c + " next; void handle() { next.handle(); } }\n";
       }
       return files;
     },
     "best candidate P0.java::handle at 0.30"},
    {"PythonFilePerClass",
     [](int n) {
       Files files;
       for (int i = 0; i < n; ++i) {
         files["p" + std::to_string(i) + ".py"] =
             "class C" + std::to_string(i) + ":\n    def handle(self, next):\n        next.handle()\n";
       }
       return files;
     },
     "best candidate p0.py::handle at 0.30"},
    {"GoFilePerType",
     [](int n) {
       Files files;
       for (int i = 0; i < n; ++i) {
         const std::string t = "T" + std::to_string(i);
         files["p" + std::to_string(i) + ".go"] = "package p\ntype " + t + " struct{ next *" + t + " }\nfunc (t *" + t +
                                                  ") handle() { t.next.handle() }\n";
       }
       return files;
     },
     "best candidate p0.go::handle at 0.30"},
};

// Builds the project of `files` in a fresh repository; returns the
// candidates the build weighed and its graph.
std::pair<uint64_t, fs::path> build(const Files& files, const fs::path& repo) {
  testing::init_repo(repo);
  for (const auto& [name, text] : files) testing::write_file(repo / name, text);
  testing::commit_all(repo);
  const std::string key = loader::project_id_for_path(repo)->key;
  const uint64_t before = detail::candidates_weighed();
  auto stats = OstrelBuilder(OstrelConfig::defaults(), {}).build(repo, key);
  EXPECT_TRUE(stats) << stats.error().message();
  return {detail::candidates_weighed() - before, stats ? stats->db_path : fs::path()};
}

class Namesakes : public ::testing::TestWithParam<Shape> {
 protected:
  testing::IsolatedHome home_;
  TempDir store_;
  testing::ScopedEnv store_env_{"TARVIK_OSTREL_DIR", store_.path().string()};
};

// Twice the namesakes weigh about twice the candidates (weighing every
// namesake for each call would take four times as many), and their calls
// name the candidate that weighing them all names.
TEST_P(Namesakes, WeighCandidatesInProportionToTheirNumber) {
  constexpr int kClasses = 150;
  const Shape& shape = GetParam();
  const TempDir control_repo;
  const TempDir doubled_repo;
  const auto [control, control_db] = build(shape.files(kClasses), control_repo.path());
  const auto [doubled, db] = build(shape.files(2 * kClasses), doubled_repo.path());
  EXPECT_GE(control, static_cast<uint64_t>(kClasses));
  EXPECT_LE(doubled, control * 5 / 2) << control << " candidates weighed for " << kClasses << " namesakes, " << doubled
                                      << " for " << 2 * kClasses;
  EXPECT_EQ(testing::query_rows(db, "SELECT count(*) FROM declined_call_sites WHERE detail = '" +
                                        std::string(shape.usual_detail) + "'"),
            std::to_string(2 * kClasses - 1));
}

INSTANTIATE_TEST_SUITE_P(OfOneName, Namesakes, ::testing::ValuesIn(kShapes),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel::indexer
