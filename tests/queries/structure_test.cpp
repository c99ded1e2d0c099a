// The structure job: the level of each scope, the path filter at a "/"
// boundary, the two-level outline and the totals.
#include "queries/structure.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::StoredGraph;

// Folds both outcomes into one Json: an object when the query succeeds, a plain JSON string
// holding the error's display text when it fails. The graph is opened afresh on each call, so rows
// added with exec between two calls show up in the second. Leaving out the path means no filter,
// which differs from passing an empty string.
Json structure(const StoredGraph& graph, std::string_view scope, std::optional<std::string> path = std::nullopt) {
  auto info = query_structure(graph.open(), scope, path);
  if (!info) return display(info.error());
  return to_json(*info);
}

// "name" per root, "name(child,...)" when it has children.
std::string outline(const Json& answer) {
  std::string out;
  for (const auto& node : answer["nodes"]) {
    if (!out.empty()) out += " ";
    out += node["name"].get<std::string>();
    // A leaf ends here without parentheses, so the code below can rely on at least one child.
    if (node["children"].empty()) continue;
    out += "(";
    for (const auto& child : node["children"]) out += child["name"].get<std::string>() + ",";
    // The loop left a comma after the last child, and this overwrites it: "Config(load," becomes
    // "Config(load)". Children of children are not printed, so a third level has to be checked on
    // the Json itself.
    out.back() = ')';
  }
  return out;
}

TEST(Structure, ScopesAndPaths) {
  StoredGraph graph("graphs/calls.sql");
  // Symbols come in path order, not by name, and a method is nested under its struct instead of
  // being a root of its own. The two "parse" entries are separate functions in json.rs and
  // toml.rs.
  const std::string src_symbols = "handle helper recurse parse_config Config(load) main run weak parse parse";
  const struct {
    std::string scope;
    std::optional<std::string> path;
    std::string expected;
  } cases[] = {
      {"file", "src/", src_symbols},
      {"file", "src", src_symbols},  // srcgen/ is not under src
      {"file", "src//", src_symbols},
      {"file", "SRC/", ""},
      {"file", "src/lib.rs", "helper recurse parse_config Config(load)"},
      {"file", "src/lib", ""},
      {"file", "src/%", ""},
      {"file", "/", src_symbols + " generated tool"},  // every node with a path
      {"directory", "src/parser", "json.rs toml.rs"},
      {"module", "tools", "handlers.rs"},
      // The top level as the file paths show it; the path is ignored.
      {"project", "nowhere", "src(api,lib.rs,main.rs,parser) srcgen(gen.rs) tools(handlers.rs)"},
      {"File", "src", "app(handlers.rs,lib.rs,main.rs,json.rs,toml.rs) gen.rs handlers.rs"},
      {"", std::nullopt, "app(handlers.rs,lib.rs,main.rs,json.rs,toml.rs) gen.rs handlers.rs"},
  };
  // The "File" row and the empty scope expect the same outline, so scope names are case-sensitive
  // and the path "src" filters nothing there: gen.rs from srcgen/ is still listed.
  for (const auto& c : cases) {
    EXPECT_EQ(outline(structure(graph, c.scope, c.path)), c.expected) << c.scope << " " << c.path.value_or("-");
  }
  // Without a path nothing is filtered: the external symbol has none.
  EXPECT_NE(outline(structure(graph, "file")).find("printf"), std::string::npos);
}

// Paths that only begin with the asked one ("src.orig/", "src-old.rs")
// are not under it; rows come by path, then stored line (none first), then
// row order.
TEST(Structure, PathNeighboursAndRowOrder) {
  StoredGraph graph("graphs/calls.sql");
  // In byte order "-" and "." come just before "/", so src-old.rs and src.orig/ sort right beside
  // the paths under src/.
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start) VALUES
      ('n:1', 3, 'function', 'orig', 'src.orig/lib.rs', 1), ('n:2', 3, 'function', 'old', 'src-old.rs', 1),
      ('n:3', 3, 'function', 'bak', 'src/lib.rs.bak', 1), ('n:4', 3, 'function', 'late', 'src/z.rs', 9),
      ('n:5', 3, 'function', 'lineless', 'src/z.rs', NULL), ('n:6', 3, 'function', 'tie_b', 'src/z.rs', 5),
      ('n:7', 3, 'function', 'tie_a', 'src/z.rs', 5);
  )sql");
  EXPECT_EQ(outline(structure(graph, "file", "src")),
            "handle helper recurse parse_config Config(load) bak main run weak parse parse lineless tie_b tie_a late");
  // A file path matches that file alone, so src/lib.rs.bak stays out.
  EXPECT_EQ(outline(structure(graph, "file", "src/lib.rs")), "helper recurse parse_config Config(load)");
  EXPECT_EQ(outline(structure(graph, "file", "src-old.rs")), "old");
  EXPECT_EQ(outline(structure(graph, "file", "src.orig")), "orig");
}

TEST(Structure, AnswerFormAndTotals) {
  StoredGraph graph("graphs/calls.sql");
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start, parent_id) VALUES
      ('src/lib.rs::inner', 3, 'function', 'inner', 'src/lib.rs', 33, 'src/lib.rs::Config::load');
  )sql");
  const Json answer = structure(graph, "file", "src/lib.rs");
  // The totals cover the whole graph even though the path names a single file.
  EXPECT_EQ(answer["stats"], Json::parse(R"({"total_files":7,"total_lines":0,"total_symbols":16})"));
  // Three levels among the rows: the innermost is left out.
  EXPECT_EQ(outline(answer), "helper recurse parse_config Config(load)");
  // "load" has an empty children array although "inner" is its child in the graph.
  EXPECT_EQ(answer["nodes"][3],
            Json::parse(R"({"children":[{"children":[],"kind":"method","name":"load","path":"src/lib.rs"}],)"
                        R"("kind":"struct","name":"Config","path":"src/lib.rs"})"));
  // Directories and files are mixed in name order, and "parser" shows no children because the
  // outline stops at two levels.
  EXPECT_EQ(structure(graph, "project")["nodes"][0],
            Json::parse(R"({"children":[)"
                        R"({"children":[],"kind":"module","name":"api","path":"src/api"},)"
                        R"({"children":[],"kind":"file","name":"lib.rs","path":"src/lib.rs"},)"
                        R"({"children":[],"kind":"file","name":"main.rs","path":"src/main.rs"},)"
                        R"({"children":[],"kind":"module","name":"parser","path":"src/parser"}],)"
                        R"("kind":"module","name":"src","path":"src"})"));
  // A file outside any directory becomes a root itself, and its capital letter sorts it before
  // "src".
  graph.exec("INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES "
             "('file:README.md', 2, 'file', 'README.md', 'README.md');");
  EXPECT_EQ(outline(structure(graph, "project")),
            "README.md src(api,lib.rs,main.rs,parser) srcgen(gen.rs) tools(handlers.rs)");

  StoredGraph empty;
  // Comparing the written text also pins the key order and an empty array for "nodes".
  EXPECT_EQ(json::write(structure(empty, "file", "src")),
            R"({"nodes":[],"stats":{"total_files":0,"total_lines":0,"total_symbols":0}})");
}

TEST(Structure, UnreadableGraphFailsTheAnswer) {
  StoredGraph graph("graphs/calls.sql");
  testing::corrupt_table(graph.path(), "graph_nodes");
  const Json failed = structure(graph, "file", "src");
  // A string here means the error branch of structure() was taken; an empty outline would be an
  // object.
  ASSERT_TRUE(failed.is_string());
  EXPECT_TRUE(failed.get<std::string>().starts_with("Query failed: ")) << failed;
}

}  // namespace
}  // namespace ostrel::queries
