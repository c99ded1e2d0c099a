// The search job: words and kinds of the query, name hits listed once per
// node, annotation hits, and the security context of the exact file.
#include "queries/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "queries/capability_queries.h"
#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::StoredGraph;
using Texts = std::vector<std::string>;

TEST(Search, WordsAndKinds) {
  const struct {
    std::string query;
    Texts words;
  } cases[] = {
      {"login AND token|cache,auth", {"login", "token", "cache", "auth"}},
      {"and or OR", {"and", "or"}},
      {"a b", {}},
      {"  x  ,  yy  |", {"yy"}},
      {"foo\u3000bar\u00a0baz", {"foo", "bar", "baz"}},  // ideographic and no-break spaces
      {"parse parse", {"parse", "parse"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_words(c.query), c.words) << c.query;

  EXPECT_EQ(search_kind("fn"), NodeType::Function);
  EXPECT_EQ(search_kind("Function"), NodeType::Function);
  EXPECT_EQ(search_kind("STRUCT"), NodeType::Struct);
  EXPECT_EQ(search_kind("trait"), NodeType::Trait);
  EXPECT_EQ(search_kind("enum"), NodeType::Enum);
  EXPECT_EQ(search_kind("Interface"), NodeType::Interface);
  for (const char* any : {"", "any", "typealias", "functions"}) EXPECT_EQ(search_kind(any), std::nullopt) << any;
}

// The job's rows as JSON, or the error's display.
Json search(const StoredGraph& graph, std::string_view query, std::string_view kind = "", uint64_t max = 20) {
  auto rows = search_symbols_with_security(graph.open(), query, kind, max);
  if (!rows) return display(rows.error());
  Json out = Json::array();
  for (const auto& row : rows->rows) out.push_back(to_json(row));
  return out;
}

Texts addresses(const Json& rows) {
  Texts out;
  for (const auto& row : rows) out.push_back(row["address"]);
  return out;
}

TEST(Search, NameHitsEachNodeOnce) {
  StoredGraph graph("graphs/calls.sql");
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start) VALUES
      ('a.rs::new', 3, 'function', 'new', 'a.rs', 1), ('b.rs::new', 3, 'function', 'new', 'b.rs', 2);
  )sql");
  // Each word's hits in name order: parse_config is found by both words.
  EXPECT_EQ(addresses(search(graph, "parse config")),
            (Texts{"src/parser/json.rs::parse", "src/parser/toml.rs::parse", "src/lib.rs::parse_config",
                   "src/lib.rs::Config"}));
  // Two nodes of one name in two files are two answers.
  EXPECT_EQ(addresses(search(graph, "new")), (Texts{"a.rs::new", "b.rs::new"}));
  EXPECT_EQ(addresses(search(graph, "config", "struct")), (Texts{"src/lib.rs::Config"}));
  EXPECT_EQ(addresses(search(graph, "load", "function")), Texts{});
  EXPECT_EQ(addresses(search(graph, "parse config", "", 2)),
            (Texts{"src/parser/json.rs::parse", "src/parser/toml.rs::parse"}));
  EXPECT_EQ(search(graph, "parse", "", 0), Json::array());
  // No words: the whole query is one fragment; the empty one matches every node.
  EXPECT_EQ(addresses(search(graph, "n m")), Texts{});
  EXPECT_EQ(search(graph, "", "", 5).size(), 5u);

  const Json run = search(graph, "run");
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0], Json::parse(R"j({"address":"src/main.rs::run","column":0,"description":"fn run()",)j"
                                R"j("exact_address":"src/main.rs::run","file":"src/main.rs","kind":"function",)j"
                                R"j("line":10,"name":"run"})j"));
  EXPECT_EQ(search(graph, "main", "fn")[0]["description"], "Entry point.");
  EXPECT_EQ(search(graph, "weak")[0]["description"], nullptr);
  EXPECT_EQ(search(graph, "printf")[0]["file"], "");
}

// Every row carries an address that names its node alone: the id, or its
// "id:" form where the id as an address names other symbols too (a Go
// function and a method of its file sharing the name Error; Java
// overloads). Each such address resolves to its own row's node.
TEST(Search, EachRowCarriesAnAddressNamingItAlone) {
  StoredGraph graph("graphs/calls.sql");
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start) VALUES
      ('errors.go::Error', 3, 'function', 'Error', 'Error', 'errors.go', 3),
      ('errors.go::HTTPError.Error', 3, 'method', 'Error', 'HTTPError.Error', 'errors.go', 9),
      ('Bar.java::Bar.baz', 3, 'method', 'baz', 'Bar.baz', 'Bar.java', 2),
      ('Bar.java::Bar.baz#2', 3, 'method', 'baz', 'Bar.baz', 'Bar.java', 5),
      ('file:errors.go', 2, 'file', 'errors.go', NULL, 'errors.go', 1);
  )sql");
  const Json rows = search(graph, "Error baz");
  std::map<std::string, std::string> exact;
  for (const auto& row : rows) {
    // A file the fragment finds is listed without an address the symbol
    // tools would refuse.
    if (row["address"] == "file:errors.go") {
      EXPECT_FALSE(row.contains("exact_address")) << row;
      continue;
    }
    exact[row["address"]] = row["exact_address"];
  }
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Json& r) { return r["address"] == "file:errors.go"; }))
      << rows;
  const std::map<std::string, std::string> expected = {{"errors.go::Error", "id:errors.go::Error"},
                                                       {"errors.go::HTTPError.Error", "errors.go::HTTPError.Error"},
                                                       {"Bar.java::Bar.baz", "id:Bar.java::Bar.baz"},
                                                       {"Bar.java::Bar.baz#2", "Bar.java::Bar.baz#2"}};
  for (const auto& [id, address] : expected) EXPECT_EQ(exact[id], address) << rows;
  auto conn = sqlite::Connection::open(graph.path(), sqlite::OpenMode::ReadOnly);
  ASSERT_TRUE(conn);
  for (const auto& [id, address] : exact) {
    auto one = resolve_one(*conn, address);
    ASSERT_TRUE(one) << address << ": " << display(one.error());
    EXPECT_EQ(one->id, id);
  }
}

TEST(Search, AnnotationHitsAndSecurityContexts) {
  StoredGraph graph("graphs/calls.sql");
  // (Without the kind, the two files named handlers.rs would be name hits too.)
  const Json handle = search(graph, "handle", "fn");
  // The name hit, then the node whose annotation's verb mentions the word.
  ASSERT_EQ(addresses(handle), (Texts{"src/api/handlers.rs::handle", "src/lib.rs::Config"}));
  // Annotations on the node; the one near line 5 of tools/handlers.rs is another file.
  EXPECT_EQ(handle[0]["security_context"],
            Json::parse(R"({"annotations":["@exposes #T1","@mitigates"],"cwe_refs":["CWE-79","CWE-89"],)"
                        R"("data_classification":"pii","is_shielded":true})"));
  EXPECT_EQ(handle[1], Json::parse(R"({"address":"src/lib.rs::Config","column":0,)"
                                   R"("description":"Found via Wardline annotation",)"
                                   R"("exact_address":"src/lib.rs::Config","file":"src/lib.rs",)"
                                   R"("kind":"struct","line":30,"name":"Config","security_context":)"
                                   R"({"annotations":["@handles"],"data_classification":"secret",)"
                                   R"("is_shielded":false}})"));
  // An annotation without a node, within five lines in the very same file.
  EXPECT_EQ(search(graph, "tool")[0]["security_context"]["annotations"], Json::parse(R"(["@audit"])"));
  EXPECT_FALSE(search(graph, "generated")[0].contains("security_context"));
  // A name hit is not listed again as an annotation hit; the kind filter
  // does not apply to annotation hits; the limit does.
  EXPECT_EQ(addresses(search(graph, "handles")), (Texts{"src/lib.rs::Config"}));
  EXPECT_EQ(addresses(search(graph, "handle secrets", "method")), (Texts{"src/lib.rs::Config"}));
  EXPECT_EQ(addresses(search(graph, "handle", "fn", 1)), (Texts{"src/api/handlers.rs::handle"}));
  // "%" in a word matches itself, not every annotation.
  EXPECT_EQ(addresses(search(graph, "%%")), Texts{});
  // A NUL would end the name pattern: the query is refused, never cut short.
  for (const std::string_view query : {std::string_view("handle\0zz", 9), std::string_view("\0", 1)}) {
    EXPECT_EQ(search(graph, query), "Invalid parameters: query must not contain a NUL character");
  }
}

// How many nodes a search matched, beside the rows it lists: name hits and
// annotation hits each counted once, within the lookups' own bounds.
TEST(Search, MatchedCountsWhatTheRowsLeaveOut) {
  StoredGraph graph("graphs/calls.sql");
  std::string many = "INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start) VALUES ";
  for (int i = 0; i < 120; ++i) {
    many += std::string(i == 0 ? "" : ", ") + "('m.rs::many" + std::to_string(i) + "', 3, 'function', 'many" +
            std::to_string(i) + "', 'm.rs', " + std::to_string(i + 1) + ")";
  }
  graph.exec(many + ";");
  struct Case {
    std::string query;
    std::string kind;
    uint64_t max;
    size_t rows;
    uint64_t matched;
    bool truncated;
    bool lower_bound;
  };
  const std::vector<Case> cases = {
      {"handle", "fn", 20, 2, 2, false, false},   // a name hit and an annotation hit
      {"handle", "fn", 1, 1, 2, true, false},     // the annotation hit is cut, and counted
      {"handles", "", 0, 0, 1, true, false},      // an annotation hit alone
      {"config handles", "", 0, 0, 2, true, false},  // Config is a name hit and an annotation hit: once
      {"parse config", "", 2, 2, 4, true, false},
      {"many", "", 5, 5, 100, true, true},        // the name lookup stopped at its bound
      {"n m", "", 20, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    auto found = search_symbols_with_security(graph.open(), c.query, c.kind, c.max);
    ASSERT_TRUE(found) << c.query;
    EXPECT_EQ(found->rows.size(), c.rows) << c.query;
    EXPECT_EQ(found->matched, c.matched) << c.query;
    EXPECT_EQ(found->truncated(), c.truncated) << c.query;
    const Json json = to_json(*found);
    EXPECT_EQ(json["count"], c.rows) << c.query;
    EXPECT_EQ(json.contains("limit"), c.truncated) << json;
    EXPECT_EQ(json.contains("matched_is_lower_bound"), c.lower_bound) << json;
  }
}

TEST(Search, GraphsWithoutAnnotationsAndUnreadableOnes) {
  StoredGraph bare("graphs/calls.sql");
  bare.exec("DROP TABLE annotations;");
  const Json handle = search(bare, "handle", "fn");
  ASSERT_EQ(addresses(handle), (Texts{"src/api/handlers.rs::handle"}));
  EXPECT_FALSE(handle[0].contains("security_context"));

  StoredGraph broken("graphs/calls.sql");
  testing::corrupt_table(broken.path(), "annotations");
  const Json failed = search(broken, "handle", "fn");
  ASSERT_TRUE(failed.is_string());
  EXPECT_TRUE(failed.get<std::string>().starts_with("Query failed: ")) << failed;

  StoredGraph no_nodes("graphs/calls.sql");
  testing::corrupt_table(no_nodes.path(), "graph_nodes");
  EXPECT_TRUE(search(no_nodes, "handle").get<std::string>().starts_with("Query failed: Database error: "));
}

}  // namespace
}  // namespace ostrel::queries
