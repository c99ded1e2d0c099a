// One mining pass (git log with name-status and renames, parsing, rename
// following, bot and bulk marking) over a synthetic history of 20,000
// commits made with git fast-import, and the hotspot ranking over it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/hotspots.h"
#include "history/mining.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::history;

constexpr int kCommits = 20'000;
constexpr int kFiles = 2'000;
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
std::string stream() {
  std::vector<std::string> names;
  for (int f = 0; f < kFiles; ++f) names.push_back(file_name(f));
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
      const int f = (i / kRenameEvery) % kFiles;
      const std::string renamed = "moved/" + std::to_string(i) + "/" + fs::path(names[f]).filename().string();
      s += "R " + names[f] + " " + renamed + "\n";
      names[f] = renamed;
      continue;
    }
    for (int k = 0; k < kFilesPerCommit; ++k) {
      const int f = (i * 7 + k * 131) % kFiles;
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
  Repo() {
    char tmpl[] = "/tmp/ostrel_history_bench_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    run_git(root, {"init", "-q", "-b", "main"});
    run_git(root, {"fast-import", "--quiet"}, stream());
    run_git(root, {"checkout", "-q", "main"});
  }
  ~Repo() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

Repo& repo() {
  static Repo r;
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
  const ThreatIndex none;
  for (auto _ : state) {
    auto report = hotspots(*mined, ModelJoin::empty(none), whole_history(), RankBy::Heat, std::nullopt, 500,
                           RootSource::Launcher);
    benchmark::DoNotOptimize(report.files_changed);
  }
}
BENCHMARK(BM_HotspotsOverTheMinedPass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
