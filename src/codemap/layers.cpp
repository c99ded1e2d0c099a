/*
 * Places a path by trying rules in turn and stopping at the first that answers. classify drives
 * the order, and by_directory and by_extension each return an optional whose empty value means
 * "try the next rule". The name tables are function-local statics, built on first use and not
 * changed afterwards, so the result depends on nothing but the arguments and the test-file rule.
 */
#include "codemap/layers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "security/test_files.h"
#include "util/text.h"

namespace ostrel::codemap {

namespace {

using Names = std::vector<std::string_view>;

// The directory-name groups, tried in this order.
const std::vector<std::pair<Layer, Names>>& directory_rules() {
  // Entries must be lower-case, because by_directory lowers the segment before comparing. No name
  // stands in two groups, so the group order decides nothing until a name is listed twice; then
  // the earlier group wins.
  static const std::vector<std::pair<Layer, Names>> rules = {
      {Layer::Test,
       {"test", "tests", "spec", "specs", "__tests__", "testdata", "test_data", "fixtures", "fixture", "e2e",
        "integration_tests", "unittest", "unittests", "conformance", "regression", "golden", "snapshots",
        "__snapshots__", "mocks", "__mocks__", "benchmark_tests"}},
      {Layer::Data,
       {"model", "models", "schema", "schemas", "entity", "entities", "db", "database", "migration", "migrations",
        "repository", "repositories", "dao", "store", "stores", "persistence", "orm", "dto", "dtos", "record",
        "records", "query", "queries", "seeders", "seeds"}},
      {Layer::Cli, {"cli", "cmd", "cmds", "command", "commands", "bin", "console", "shell", "subcommands", "clis"}},
      {Layer::Ui,
       {"ui", "component", "components", "view", "views", "page", "pages", "widget", "widgets", "frontend", "client",
        "clients", "template", "templates", "layout", "layouts", "screen", "screens", "theme", "themes", "styles",
        "css", "assets", "public", "static", "hooks", "canvas"}},
      {Layer::Config,
       {"config", "configs", "configuration", "conf", "settings", "etc", "deploy", "deployment", "k8s", "kubernetes",
        "helm", "terraform", "ansible", "env", "environments", "manifests", "chart", "charts"}},
      {Layer::Utility,
       {"util", "utils", "utility", "utilities", "helper", "helpers", "common", "shared", "lib", "libs", "internal",
        "core_utils", "misc", "support", "vendor", "third_party", "extern"}},
      {Layer::DocsAndTooling,
       {"doc", "docs", "documentation", "tool", "tools", "tooling", "script", "scripts", "example", "examples",
        "sample", "samples", "benchmark", "benchmarks", "bench", "packaging", "package", "ci", ".github", ".gitlab",
        "build", "dist", "infra", "devtools", "demo", "demos", "website", "site", "man", "changelog"}},
  };
  return rules;
}

bool listed(const Names& names, std::string_view word) { return std::find(names.begin(), names.end(), word) != names.end(); }

// Compares a whole segment, not a part of it: `Tests` is lowered and found under Test, while
// `mytests` matches nothing. A leading or doubled slash leaves an empty segment, which has no
// layer.
std::optional<Layer> by_directory(std::string_view dir) {
  if (dir.empty()) return std::nullopt;
  const std::string lower = text::ascii_lower(dir);
  for (const auto& [layer, names] : directory_rules()) {
    if (listed(names, lower)) return layer;
  }
  return std::nullopt;
}

// Only the text after the last dot counts, so `.env` yields `env` and lands in Config. A name with
// no dot, or with nothing after its last dot, gets no layer here.
std::optional<Layer> by_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = text::ascii_lower(file_name.substr(dot + 1));
  static const Names kDocs = {"md", "rst", "txt", "mdx", "org", "adoc"};
  static const Names kConfig = {"yml",  "yaml",  "json",       "toml",      "ini",       "cfg",
                                "conf", "env",   "lock",       "plist",     "properties", "editorconfig"};
  if (listed(kDocs, ext)) return Layer::DocsAndTooling;
  if (listed(kConfig, ext)) return Layer::Config;
  return std::nullopt;
}

}  // namespace

std::optional<Layer> classify(std::string_view path, bool has_symbols) {
  // A test file is a test wherever it lives (Go keeps its tests beside the
  // code): the one test-file rule the security views use decides first.
  if (security::classify_test_file(path)) return Layer::Test;
  const size_t last = path.rfind('/');
  const std::string_view file_name = last == std::string_view::npos ? path : path.substr(last + 1);
  if (last != std::string_view::npos) {
    std::string_view dirs = path.substr(0, last);
    // In `src/db/core/x.py`, `core` is in no group and `db` then answers Data, so `src` is not
    // looked at.
    while (true) {  // innermost directory first
      const size_t cut = dirs.rfind('/');
      const std::string_view dir = cut == std::string_view::npos ? dirs : dirs.substr(cut + 1);
      if (auto layer = by_directory(dir)) return layer;
      // The outermost segment has just been tried. Cutting at npos would leave `dirs` unchanged
      // and the loop would not end.
      if (cut == std::string_view::npos) break;
      dirs = dirs.substr(0, cut);
    }
  }
  if (auto layer = by_extension(file_name)) return layer;
  // Symbols count only after names and extensions, so a `.json` file with symbols is still Config.
  if (has_symbols) return Layer::Application;
  return std::nullopt;
}

}  // namespace ostrel::codemap
