// The node metadata table and the exact read of one key from stored
// metadata text.
#include "store/node_metadata.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "store/graph.h"
#include "support/graph_fixture.h"

namespace ostrel {
namespace {

TEST(NodeMetadataKeys, EachKeyOnceWithItsWriterAndReader) {
  std::set<std::string_view> names;
  for (const NodeMetadataKey& key : node_metadata_keys()) {
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    EXPECT_FALSE(key.written_from.empty()) << key.name;
    EXPECT_FALSE(key.read_for.empty()) << key.name;
    EXPECT_EQ(find_node_metadata_key(key.name), &key);
  }
  EXPECT_EQ(find_node_metadata_key("parameter"), nullptr);
  EXPECT_EQ(find_node_metadata_key(""), nullptr);
}

// The value of each key as the query reads it, against metadata as the
// store writes it, next to keys and values that hold the key's name as a
// piece of their own text.
TEST(MetadataValueSql, ReadsExactlyTheNamedMember) {
  const std::map<std::string, std::string> written = {
      {"parameters", "1-3"},
      {"xparameters", "9"},
      {"marks", R"(@Note("parameters":"7"),override)"},
      {"parameter_types", R"(char,Wrap<"a\b">,Ünï)"},
  };
  auto text = metadata_json(written);
  ASSERT_TRUE(text);
  testing::TestGraph graph;
  sqlite::Connection conn = graph.connect();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE m (k INTEGER, metadata_json TEXT)"));
  auto insert = conn.prepare("INSERT INTO m VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  const std::optional<std::string> rows[] = {*text, "{}", "not json", std::nullopt, R"(["parameters"])"};
  for (size_t k = 0; k < std::size(rows); ++k) {
    ASSERT_TRUE(insert->bind_all(static_cast<int64_t>(k), rows[k]));
    ASSERT_TRUE(insert->run());
    insert->reset();
  }
  const auto read = [&](std::string_view key) {
    return testing::query_rows(conn, "SELECT quote(" + metadata_value_sql("metadata_json", key) +
                                         ") FROM m ORDER BY k");
  };
  EXPECT_EQ(read(node_key::kParameters), "'1-3'\nNULL\nNULL\nNULL\nNULL");
  EXPECT_EQ(read(node_key::kMarks), "'@Note(\"parameters\":\"7\"),override'\nNULL\nNULL\nNULL\nNULL");
  EXPECT_EQ(read(node_key::kParameterTypes), "'char,Wrap<\"a\\b\">,Ünï'\nNULL\nNULL\nNULL\nNULL");
  EXPECT_EQ(read(node_key::kImplTrait), "NULL\nNULL\nNULL\nNULL\nNULL");
}

}  // namespace
}  // namespace ostrel
