// One mining pass (git log with name-status and renames, parsing, rename
// following, bot and bulk marking) over a synthetic history of 20,000
// commits made with git fast-import, the hotspot ranking and the commit mix
// over it, and the whole ownership answer of one file (its history through
// a rename, the activity pass, the report) on a 1,500-file repository with
// 20,000 commits.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/commit_mix.h"
#include "history/hotspots.h"
#include "history/jobs.h"
#include "history/mining.h"
#include "repo/project_id.h"
#include "store/graph_catalog.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::history;

constexpr int kCommits = 20'000;
constexpr int kFiles = 2'000;
constexpr int kOwnershipFiles = 1'500;
constexpr int kFilesPerCommit = 3;
constexpr int kRenameEvery = 250;
constexpr int64_t kStart = 1'600'000'000;
constexpr int64_t kStep = 3'600;  // one commit an hour

std::string file_name(int n) { return "dir" + std::to_string(n % 40) + "/file" + std::to_string(n) + ".txt"; }

std::string author(int i) {
  if (i % 97 == 0) return "dependabot[bot] <49699333+dependabot[bot]@users.noreply.github.com>";
  const std::string n = std::to_string(i % 50);
  return "Dev " + n + " <dev" + n + "@example.com>";
}

void data(std::string& out, const std::string& content) {
  out += "data " + std::to_string(content.size()) + "\n" + content + "\n";
}

// The fast-import stream: the first commit adds the pool of files, one of
// them is renamed every so often, so the pass follows renames; every other
// commit edits three files.
std::string stream(int files) {
  std::vector<std::string> names;
  for (int f = 0; f < files; ++f) names.push_back(file_name(f));
  std::string s;
  for (int i = 0; i < kCommits; ++i) {
    const int64_t t = kStart + i * kStep;
    s += "commit refs/heads/main\n";
    s += "author " + author(i) + " " + std::to_string(t) + " +0000\n";
    s += "committer " + author(i) + " " + std::to_string(t) + " +0000\n";
    data(s, "change " + std::to_string(i));
    if (i == 0) {  // the first commit adds the whole pool (a bulk commit)
      for (const auto& name : names) {
        s += "M 100644 inline " + name + "\n";
        data(s, name + "\n");
      }
      continue;
    }
    if (i % kRenameEvery == 0) {
      const int f = (i / kRenameEvery) % files;
      const std::string renamed = "moved/" + std::to_string(i) + "/" + fs::path(names[f]).filename().string();
      s += "R " + names[f] + " " + renamed + "\n";
      names[f] = renamed;
      continue;
    }
    for (int k = 0; k < kFilesPerCommit; ++k) {
      const int f = (i * 7 + k * 131) % files;
      s += "M 100644 inline " + names[f] + "\n";
      data(s, names[f] + " rev " + std::to_string(i) + "\n");
    }
  }
  return s;
}

void run_git(const fs::path& dir, const std::vector<std::string>& args, const std::optional<std::string>& input = {}) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  ostrel::ProcessOptions options;
  options.cwd = dir;
  options.input = input;
  const auto r = ostrel::run_process(argv, options);
  if (!r.ok()) throw std::runtime_error("git " + args.front() + " failed: " + r.err);
}

struct Repo {
  explicit Repo(int files) {
    char tmpl[] = "/tmp/ostrel_history_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    run_git(root, {"init", "-q", "-b", "main"});
    run_git(root, {"fast-import", "--quiet"}, stream(files));
    run_git(root, {"checkout", "-q", "main"});
  }
  ~Repo() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

Repo& repo() {
  static Repo r(kFiles);
  return r;
}

// The 1,500-file repository and an empty graph of its project in a store of
// its own, which the ownership job opens by address.
struct OwnedRepo {
  OwnedRepo() : repo(kOwnershipFiles) {
    const auto id = ostrel::ProjectId::derive(repo.root);
    if (!id) throw std::runtime_error("no project identity: " + id.error().message());
    key = id->key;
    const fs::path store = repo.root.string() + "-store";
    fs::create_directories(store);
    setenv("TARVIK_OSTREL_DIR", store.c_str(), 1);
    auto conn = ostrel::sqlite::Connection::open(store / ostrel::graph_catalog::file_name(key, std::nullopt),
                                                 ostrel::sqlite::OpenMode::ReadWriteCreate);
    if (!conn || !ostrel::schema::prepare_for_build(*conn)) throw std::runtime_error("cannot make the graph");
  }
  ~OwnedRepo() {
    std::error_code ec;
    fs::remove_all(repo.root.string() + "-store", ec);
  }
  Repo repo;
  std::string key;
};

OwnedRepo& owned_repo() {
  static OwnedRepo r;
  return r;
}

HistoryOptions whole_history() { return HistoryOptions{.window_days = 0}; }

void BM_MineTwentyThousandCommits(benchmark::State& state) {
  const auto& root = repo().root;
  size_t commits = 0;
  for (auto _ : state) {
    auto mined = mine(root, std::nullopt, whole_history());
    if (!mined) {
      state.SkipWithError(mined.error().message.c_str());
      return;
    }
    commits = mined->commits.size();
    benchmark::DoNotOptimize(mined->renames.size());
  }
  state.counters["commits"] = static_cast<double>(commits);
}
BENCHMARK(BM_MineTwentyThousandCommits)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HotspotsOverTheMinedPass(benchmark::State& state) {
  auto mined = mine(repo().root, std::nullopt, whole_history());
  if (!mined) {
    state.SkipWithError(mined.error().message.c_str());
    return;
  }
  const ostrel::security::SecurityIndex none;
  for (auto _ : state) {
    auto report = hotspots(*mined, ModelJoin::empty(none), whole_history(), RankBy::Heat, std::nullopt, 500,
                           RootSource::Launcher);
    benchmark::DoNotOptimize(report.files_changed);
  }
}
BENCHMARK(BM_HotspotsOverTheMinedPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CommitMixOverTheMinedPass(benchmark::State& state) {
  auto mined = mine(repo().root, std::nullopt, whole_history());
  if (!mined) {
    state.SkipWithError(mined.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto mix = commit_mix(*mined, whole_history());
    benchmark::DoNotOptimize(mix.commits_counted);
  }
}
BENCHMARK(BM_CommitMixOverTheMinedPass)->Unit(benchmark::kMillisecond)->Iterations(3);

// The tool's whole job: the graph opened and read, the file's history mined
// through its rename, the activity pass over the last 365 days of the
// repository, the report built and written as JSON.
void BM_OwnershipOfOneFile(benchmark::State& state) {
  auto& owned = owned_repo();
  // Renamed once, at the 250th commit; edited about 40 times.
  const std::string file = "moved/250/" + fs::path(file_name(1)).filename().string();
  const ostrel::queries::GraphAddress address{owned.key, std::nullopt};
  // The history's dates are years old: the activity window reaches them.
  const HistoryOptions options{.active_within_days = 3650};
  uint64_t commits = 0;
  for (auto _ : state) {
    auto graph = ostrel::queries::open_ostrel(address);
    if (!graph) {
      state.SkipWithError("cannot open the graph");
      return;
    }
    auto answer = query_ownership(*graph, address, owned.repo.root.string(), options, file);
    if (!answer) {
      state.SkipWithError("the ownership job failed");
      return;
    }
    commits = (*answer)["commits"].get<uint64_t>();
  }
  state.counters["file_commits"] = static_cast<double>(commits);
}
BENCHMARK(BM_OwnershipOfOneFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
