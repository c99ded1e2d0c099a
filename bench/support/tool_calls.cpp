/*
 * Prepares a temporary store and git checkout, then turns the servers' callback-style tool calls
 * into blocking ones. Both servers share one runtime and one graph key and differ only in whether
 * they were given the checkout folder. The graph and checkout are complete before the servers are
 * created.
 */
#include "support/tool_calls.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>

#include "util/process.h"

namespace ostrel::bench {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "0123456789abcdef";

}  // namespace

void make_checkout(const fs::path& dir, int files, const CheckoutFile& file) {
  for (int f = 0; f < files; ++f) {
    const auto [path, text] = file(f);
    const fs::path on_disk = dir / path;
    fs::create_directories(on_disk.parent_path());
    std::ofstream(on_disk) << text;
  }
  const auto git = [&](std::vector<std::string> args) {
    // The identity is passed on the command line so that the commit works on a machine without a
    // git user configured.
    args.insert(args.begin(), {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com"});
    if (!run_process(args, {.cwd = dir}).ok()) throw std::runtime_error("git failed in the checkout");
  };
  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "files"});
}

ToolWorld::ToolWorld(std::string_view name, const std::function<void(const fs::path&)>& generate,
                     const std::function<void(const fs::path&)>& checkout) {
  std::string templ = "/tmp/ostrel-" + std::string(name) + "-XXXXXX";
  // mkdtemp replaces the X's inside the string itself, so `templ` holds the real folder name
  // afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  fs::create_directories(root_ / "store");
  fs::create_directories(root_ / "checkout");
  setenv("TARVIK_OSTREL_DIR", (root_ / "store").c_str(), 1);
  const auto started = std::chrono::steady_clock::now();
  generate(root_ / "store" / (std::string(kKey) + ".db"));
  checkout(root_ / "checkout");
  std::fprintf(stderr, "generated the graph and checkout in %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  runtime_ = std::make_unique<mcp::Runtime>();
  bound_ = std::make_unique<mcp::OstrelMcpServer>(queries::GraphAddress{kKey, std::nullopt},
                                                  (root_ / "checkout").string(), *runtime_);
  unbound_ = std::make_unique<mcp::OstrelMcpServer>(queries::GraphAddress{kKey, std::nullopt}, std::nullopt,
                                                    *runtime_);
}

ToolWorld::~ToolWorld() {
  // The runtime is joined while both servers still exist; it is destroyed last, as a member,
  // because the servers were given a reference to it.
  runtime_->join();
  bound_.reset();
  unbound_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void ToolWorld::rebuild_graph() const {
  const fs::path graph = root_ / "store" / (std::string(kKey) + ".db");
  // The copy lies under the same root as the store, so the rename replaces the graph in one step
  // and no half-written file appears under its name.
  const fs::path next = root_ / "rebuilt.tmp";
  fs::copy_file(graph, next, fs::copy_options::overwrite_existing);
  fs::last_write_time(next, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::rename(next, graph);
}

std::string ToolWorld::call(bool with_checkout, std::string_view tool, const Json& args) const {
  // The callback refers to this local promise, so the function must block until the answer
  // arrives. The callback has to run exactly once: a second set_value would throw, and none at all
  // would block forever.
  std::promise<mcp::ToolOutcome> done;
  auto outcome = done.get_future();
  (with_checkout ? bound_ : unbound_)->call_tool(tool, args, [&done](mcp::ToolOutcome o) {
    done.set_value(std::move(o));
  });
  auto result = outcome.get();
  if (!result) throw std::runtime_error(std::string(tool) + ": " + result.error().message);
  return (*result)["content"][0]["text"];
}

}  // namespace ostrel::bench
