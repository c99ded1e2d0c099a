// The C/C++ resolver over whole repositories: files walked and extracted as
// a build does, the resolver indexed with them, every include resolved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <set>

#include "extract/walk.h"
#include "resolve/c_cpp.h"
#include "indexer/import_pass.h"
#include "resolve/paths.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;

struct IndexedRepository {
  ExtractionRun run;
  IndexedFiles indexed;
  std::set<std::string> files;
};

std::string relative_text(const fs::path& path, const fs::path& root) {
  return path.lexically_relative(root).generic_string();
}

IndexedRepository index_repository(const fs::path& root) {
  IndexedRepository out;
  out.run = walk_and_parse(ExtractOptions{}, root);
  for (const auto& file : out.run.parsed_files) {
    const std::string rel = relative_text(file.path, root);
    out.indexed.files.push_back(rel);
    out.files.insert(rel);
    if (!file.extraction.c_interface.empty())
      out.indexed.c_interfaces[rel] = file.extraction.c_interface;
  }
  std::sort(out.indexed.files.begin(), out.indexed.files.end(),
            [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
  return out;
}

// The first answer that names an indexed file, as the import pass keeps it.
std::optional<std::string> first_indexed(const std::vector<fs::path>& answer,
                                         const std::set<std::string>& files) {
  for (const auto& candidate : answer) {
    std::string key = slash_key(normalize_lexically(candidate));
    if (files.count(key) != 0) return key;
  }
  return std::nullopt;
}

// The files and includes of a repository stored as a build stores them:
// file nodes (C/C++ interfaces in their metadata) and "module:" import edges.
void store_extraction(const testing::TestGraph& graph, const IndexedRepository& repo,
                      const fs::path& root) {
  auto conn = graph.connect();
  ASSERT_TRUE(
      conn.execute_batch("PRAGMA foreign_keys = OFF"));  // edges to placeholders, as in a build
  auto node = conn.prepare(
      "INSERT INTO graph_nodes (id, level, node_type, name, file_path, metadata_json) "
      "VALUES (?, 2, 'file', ?, ?, ?)");
  auto edge = conn.prepare(
      "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column) "
      "VALUES (?, ?, 'imports', 0.5, 1, ?, ?)");
  ASSERT_TRUE(node && edge);
  for (const auto& file : repo.run.parsed_files) {
    const std::string rel = relative_text(file.path, root);
    std::optional<std::string> metadata;
    if (const auto& iface = file.extraction.c_interface; !iface.empty()) {
      const Json text = {{"declares", iface.declares}, {"defines", iface.defines}};
      metadata = Json{{"c_interface", text.dump()}}.dump();
    }
    ASSERT_TRUE(node->bind_all("file:" + rel, file.path.filename().native(), rel, metadata));
    ASSERT_TRUE(node->run());
    for (const auto& import : file.extraction.imports) {
      ASSERT_TRUE(edge->bind_all("file:" + rel, "module:" + import.specifier, import.position.line,
                                 import.position.column));
      const auto stored = edge->run();
      ASSERT_TRUE(stored) << stored.error().message;
    }
  }
}

std::set<std::string> stored_imports(const testing::TestGraph& graph) {
  auto conn = graph.connect();
  auto stmt = conn.prepare("SELECT from_id, to_id FROM graph_edges WHERE edge_type = 'imports'");
  std::set<std::string> out;
  EXPECT_TRUE(stmt->each_row([&](const sqlite::Statement& row) {
    out.insert(*row.get<std::string>(0) + " -> " + *row.get<std::string>(1));
  }));
  return out;
}

TEST(CCppRepository, IncludesBecomeEdgesToHeadersAndTheSourcesPairedWithThem) {
  TempDir root;
  fs::copy(fs::path(OSTREL_FIXTURES) / "c_include", root.path(), fs::copy_options::recursive);
  Json entries = Json::array();
  for (const char* source : {"a.c", "io.c", "main.c", "parser.c"}) {
    entries.push_back({{"directory", (root / "build").native()},
                       {"file", std::string("../src/") + source},
                       {"command", std::string("cc -I../include -c ../src/") + source}});
  }
  write_file(root / "build/compile_commands.json", entries.dump(2));

  const testing::TestGraph graph;
  store_extraction(graph, index_repository(root.path()), root.path());
  auto conn = graph.connect();
  const auto stats =
      indexer::resolve_module_imports(conn, {}, build_resolvers(root.path()));
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_THAT(
      stored_imports(graph),
      ::testing::IsSupersetOf(
          {"file:src/a.c -> file:include/net/io.h", "file:src/a.c -> file:src/io.c",
           "file:src/main.c -> file:include/parser.h", "file:src/main.c -> file:src/parser.c"}));
  EXPECT_EQ(
      stats->provenance,
      std::vector<std::string>{
          "c_cpp: compile_commands build/compile_commands.json: describes 4 of 4 C/C++ "
          "sources | answered declared=4 inherited=0 source-only=0 angled=1 (refused although "
          "the source-only tiers would answer: 0) | headers 2 paired of 2 declaring (2 "
          "pairs, 0 multiply implemented, 0 aggregate)"});
}

// A generated C project shaped like real ones: modules under src/ with
// private headers of the same names (internal.h, types.h), public headers
// under include/acme/, vendored libraries with their own include
// directories, platform code of which only one side is compiled, and tests
// and tools that the compile commands do not describe. Every quoted include
// is recorded with the file its author meant.
class ProjectGenerator {
 public:
  explicit ProjectGenerator(fs::path root) : root_(std::move(root)) {}

  void generate() {
    public_headers();
    modules();
    platform();
    vendored();
    examples();
    tests();
    tools();
    for (const auto& [path, text] : files_) write_file(root_ / path, text);
    write_file(root_ / "build/compile_commands.json", commands_.dump(1));
  }

  // (file, quoted specifier) -> the repository file meant.
  const std::map<std::pair<std::string, std::string>, std::string>& meant() const { return meant_; }
  size_t file_count() const { return files_.size(); }

 private:
  static constexpr const char* kModules[] = {"core", "net",  "db",    "util",
                                             "io",   "auth", "cache", "cli"};
  static constexpr const char* kHeaderParts[] = {"alloc", "parse", "state", "queue", "stats"};
  static constexpr const char* kSourceParts[] = {"alloc",  "parse", "state",  "queue", "stats",
                                                 "init",   "free",  "config", "error", "format",
                                                 "lookup", "merge", "sort",   "walk"};
  static constexpr const char* kPublic[] = {"acme", "buffer", "list",  "hash",    "net",  "db",
                                            "log",  "error",  "alloc", "version", "types"};

  size_t pick(size_t n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) % n;
  }

  void quoted(const std::string& file, const std::string& spec, const std::string& target) {
    files_[file] += "#include \"" + spec + "\"\n";
    if (!target.empty()) meant_[{file, spec}] = target;
  }
  void angled(const std::string& file, const std::string& spec) {
    files_[file] += "#include <" + spec + ">\n";
  }
  // A function definition (sources) or prototype (headers) named after the
  // file without its extension, so x.h declares what x.c defines.
  void body(const std::string& file, bool header) {
    std::string name = "fn_";
    for (char c : file.substr(0, file.rfind('.'))) {
      name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    }
    files_[file] +=
        header ? "\nint " + name + "(int x);\n" : "\nint " + name + "(int x) { return x + 1; }\n";
  }
  void compiled(const std::string& file, const std::string& flags) {
    const std::string top = root_.native();
    commands_.push_back({{"directory", top + "/build"},
                         {"file", top + "/" + file},
                         {"command", "/usr/bin/cc -DHAVE_CONFIG_H " + flags + " -O2 -o " + file +
                                         ".o -c " + top + "/" + file}});
  }
  std::string flags_for_src() const {
    const std::string top = root_.native();
    return "-I" + top + "/include -I" + top + "/src -I" + top + "/deps/lz -I" + top +
           "/deps/jsonp/include -I" + top + "/build/generated -isystem /usr/local/include";
  }
  std::string public_header() { return std::string(kPublic[pick(std::size(kPublic))]); }

  void public_headers() {
    for (const char* p : kPublic) {
      const std::string file = std::string("include/acme/") + p + ".h";
      if (std::string(p) == "acme") {
        for (const char* q : kPublic) {
          if (std::string(q) != "acme")
            quoted(file, std::string("acme/") + q + ".h", std::string("include/acme/") + q + ".h");
        }
      } else if (std::string(p) != "types") {
        // Both spellings occur: through the include directory and beside the file.
        if (pick(2) == 0) {
          quoted(file, "acme/types.h", "include/acme/types.h");
        } else {
          quoted(file, "types.h", "include/acme/types.h");
        }
      }
      angled(file, "stddef.h");
      body(file, true);
    }
  }

  void modules() {
    for (const char* m : kModules) {
      const std::string dir = std::string("src/") + m + "/";
      std::vector<std::string> headers = {std::string(m) + ".h", "internal.h", "types.h"};
      for (const char* part : kHeaderParts) headers.push_back(std::string(m) + "_" + part + ".h");
      for (const auto& h : headers) {
        if (h != "types.h") quoted(dir + h, "types.h", dir + "types.h");
        if (pick(3) == 0) {
          const std::string p = public_header();
          quoted(dir + h, "acme/" + p + ".h", "include/acme/" + p + ".h");
        }
        if (pick(4) == 0 && std::string(m) != "util") {
          quoted(dir + h, "../util/util_queue.h", "src/util/util_queue.h");
        }
        body(dir + h, true);
      }
      for (const char* part : kSourceParts) {
        const std::string file = dir + m + "_" + part + ".c";
        angled(file, "stdio.h");
        angled(file, "stdlib.h");
        quoted(file, "acme_config.h", "");  // generated into the build tree
        quoted(file, "internal.h", dir + "internal.h");
        quoted(file, std::string(m) + ".h", dir + m + ".h");
        const std::string own = headers[3 + pick(std::size(kHeaderParts))];
        quoted(file, own, dir + own);
        const std::string p = public_header();
        if (pick(2) == 0) {
          quoted(file, "acme/" + p + ".h", "include/acme/" + p + ".h");
        } else {
          angled(file, "acme/" + p + ".h");
        }
        const std::string other = kModules[pick(std::size(kModules))];
        const std::string other_header =
            other + "_" + kHeaderParts[pick(std::size(kHeaderParts))] + ".h";
        if (other != m) {
          const std::string spec =
              pick(2) == 0 ? other + "/" + other_header : "../" + other + "/" + other_header;
          quoted(file, spec, "src/" + other + "/" + other_header);
        }
        if (pick(5) == 0) quoted(file, "lz.h", "deps/lz/lz.h");
        if (pick(6) == 0) quoted(file, "jsonp.h", "deps/jsonp/include/jsonp.h");
        body(file, false);
        compiled(file, flags_for_src());
      }
    }
  }

  void platform() {
    quoted("src/platform/platform.h", "acme/types.h", "include/acme/types.h");
    body("src/platform/platform.h", true);
    quoted("src/platform/platform.c", "platform.h", "src/platform/platform.h");
    body("src/platform/platform.c", false);
    compiled("src/platform/platform.c", flags_for_src());
    for (const char* part : {"fs", "thread", "time", "socket", "dl"}) {
      const std::string posix = std::string("src/platform/posix/") + part + ".c";
      quoted(posix, "../platform.h", "src/platform/platform.h");
      angled(posix, "unistd.h");
      body(posix, false);
      compiled(posix, flags_for_src());
      // Compiled only on Windows, with the platform directory on the include path.
      const std::string win = std::string("src/platform/win32/") + part + ".c";
      quoted(win, "platform.h", "src/platform/platform.h");
      quoted(win, "win32_internal.h", "src/platform/win32/win32_internal.h");
      angled(win, "windows.h");
      body(win, false);
    }
    body("src/platform/win32/win32_internal.h", true);
  }

  void vendored() {
    const std::string top = root_.native();
    for (const char* h : {"lz.h", "lz_internal.h", "lz_huff.h", "lz_match.h"}) {
      const std::string file = std::string("deps/lz/") + h;
      if (std::string(h) != "lz.h") quoted(file, "lz.h", "deps/lz/lz.h");
      body(file, true);
    }
    for (const char* c : {"lz.c", "lz_huff.c", "lz_match.c", "lz_window.c"}) {
      const std::string file = std::string("deps/lz/") + c;
      quoted(file, "lz_internal.h", "deps/lz/lz_internal.h");
      if (std::string(c) != "lz_window.c") {
        const std::string own = std::string(c).substr(0, std::string(c).size() - 2) + ".h";
        quoted(file, own, "deps/lz/" + own);
      }
      body(file, false);
      compiled(file, "-I" + top + "/deps/lz");
    }
    // jsonp: a library with its own include/ and src/, built from its own
    // build directory with relative flags, and a private util.h.
    body("deps/jsonp/include/jsonp.h", true);
    for (const char* h : {"jsonp_lex.h", "jsonp_tree.h", "util.h"}) {
      const std::string file = std::string("deps/jsonp/src/") + h;
      quoted(file, "jsonp.h", "deps/jsonp/include/jsonp.h");
      body(file, true);
    }
    for (const char* c : {"jsonp.c", "jsonp_lex.c", "jsonp_tree.c", "util.c"}) {
      const std::string file = std::string("deps/jsonp/src/") + c;
      quoted(file, "jsonp.h", "deps/jsonp/include/jsonp.h");
      quoted(file, "util.h", "deps/jsonp/src/util.h");
      if (std::string(c) == "jsonp.c") {
        quoted(file, "jsonp_lex.h", "deps/jsonp/src/jsonp_lex.h");
        quoted(file, "jsonp_tree.h", "deps/jsonp/src/jsonp_tree.h");
      }
      body(file, false);
      commands_.push_back({{"directory", top + "/build/deps/jsonp"},
                           {"file", std::string("../../../deps/jsonp/src/") + c},
                           {"arguments",
                            {"cc", "-I", "../../../deps/jsonp/include", "-c",
                             std::string("../../../deps/jsonp/src/") + c}}});
    }
  }

  void examples() {
    body("examples/example_common.h", true);
    for (int i = 0; i < 8; ++i) {
      const std::string file = "examples/example_" + std::to_string(i) + ".c";
      angled(file, "acme/acme.h");
      quoted(file, "example_common.h", "examples/example_common.h");
      if (i % 2 == 0) quoted(file, "acme/log.h", "include/acme/log.h");
      body(file, false);
      compiled(file, "-I" + root_.native() + "/include");
    }
  }

  // Built by a separate makefile with -I../../include -I../../src and, for
  // some, the module's own directory: none of them has a compile entry.
  void tests() {
    body("tests/unit/test_helpers.h", true);
    for (const char* m : kModules) {
      const std::string mod = m;
      for (const char* part : {"", "_alloc", "_parse"}) {
        const std::string file = "tests/unit/test_" + mod + part + ".c";
        quoted(file, "test_helpers.h", "tests/unit/test_helpers.h");
        const std::string p = public_header();
        quoted(file, "acme/" + p + ".h", "include/acme/" + p + ".h");
        quoted(file, mod + "/" + mod + ".h", "src/" + mod + "/" + mod + ".h");
        switch (pick(4)) {
          case 0: quoted(file, "../../src/" + mod + "/types.h", "src/" + mod + "/types.h"); break;
          case 1: quoted(file, mod + "/internal.h", "src/" + mod + "/internal.h"); break;
          case 2: quoted(file, mod + "_stats.h", "src/" + mod + "/" + mod + "_stats.h"); break;
          default: quoted(file, "internal.h", "src/" + mod + "/internal.h"); break;
        }
        body(file, false);
      }
    }
  }

  void tools() {
    for (const char* t : {"gen_tables", "bench_hash", "dump_db", "lint_config", "fuzz_parse"}) {
      const std::string file = std::string("tools/") + t + ".c";
      quoted(file, "../src/util/util.h", "src/util/util.h");
      quoted(file, "util/util_parse.h", "src/util/util_parse.h");
      if (std::string(t) == "dump_db") quoted(file, "types.h", "src/db/types.h");
      body(file, false);
    }
  }

  fs::path root_;
  uint32_t state_ = 20240611u;
  std::map<std::string, std::string> files_;
  std::map<std::pair<std::string, std::string>, std::string> meant_;
  Json commands_ = Json::array();
};

TEST(CCppRepository, QuotedIncludesOfAGeneratedProjectResolveToTheFilesMeant) {
  TempDir root;
  ProjectGenerator project(root.path());
  project.generate();
  const auto repo = index_repository(root.path());
  ASSERT_GE(repo.indexed.files.size(), 250u);
  const CCppResolver resolver(root.path());
  resolver.index_files(repo.indexed);

  size_t naming_a_file = 0, resolved = 0;
  std::vector<std::string> missed;
  for (const auto& file : repo.run.parsed_files) {
    const std::string from = relative_text(file.path, root.path());
    for (const auto& import : file.extraction.imports) {
      const auto meant = project.meant().find({from, import.specifier});
      if (meant == project.meant().end()) continue;  // angled, or not a repository file
      ++naming_a_file;
      const auto target = first_indexed(resolver.resolve(import.specifier, from, {}), repo.files);
      if (target == meant->second) {
        ++resolved;
      } else {
        missed.push_back(from + ": \"" + import.specifier + "\" -> " + target.value_or("nothing"));
      }
    }
  }
  ASSERT_EQ(naming_a_file, project.meant().size());
  const double share = static_cast<double>(resolved) / static_cast<double>(naming_a_file);
  std::cout << "generated project: " << repo.indexed.files.size() << " files; " << resolved
            << " of " << naming_a_file
            << " quoted includes naming a repository file resolve to it (" << share * 100 << "%)\n"
            << *resolver.provenance() << "\n";
  for (const auto& m : missed) std::cout << "  missed " << m << "\n";
  RecordProperty("quoted_include_share", std::to_string(share));
  EXPECT_GE(share, 0.9);
}

}  // namespace
}  // namespace ostrel
