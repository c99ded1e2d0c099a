// The build's own record in index_state's stats_json: written by merging its
// key into what the row holds, read back, and absent on older graphs.
#include "store/build_record.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::build_record {
namespace {

using testing::TestGraph;

TEST(BuildRecord, DroppedFilesMergeIntoTheRowAndReadBack) {
  TestGraph graph;
  graph.exec(
      "INSERT INTO index_state (id, root_path, stats_json) VALUES ('0123456789abcdef', '/r', "
      "'{\"other\":{\"kept\":true}}');");
  auto conn = graph.connect();
  ASSERT_TRUE(write_dropped_files(conn, {}));  // nothing dropped: the row is left as it was
  EXPECT_EQ(testing::query_rows(graph.path(), "SELECT stats_json FROM index_state"), R"({"other":{"kept":true}})");

  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back("f" + std::to_string(i) + ".py");
  ASSERT_TRUE(write_dropped_files(conn, {150, many}));
  auto read = read_dropped_files(conn);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->count, 150u);
  ASSERT_EQ(read->files.size(), kMaxNamedFiles);
  EXPECT_EQ(read->files.front(), "f0.py");
  const std::string stats = testing::query_rows(graph.path(), "SELECT stats_json FROM index_state");
  EXPECT_TRUE(stats.starts_with(R"({"dropped_files":{"count":150,"files":["f0.py",)")) << stats;
  EXPECT_TRUE(stats.ends_with(R"("f99.py"]},"other":{"kept":true}})")) << stats;

  // Written again, the key is replaced, the other one kept.
  ASSERT_TRUE(write_dropped_files(conn, {1, {"a.py"}}));
  EXPECT_EQ(testing::query_rows(graph.path(), "SELECT stats_json FROM index_state"),
            R"({"dropped_files":{"count":1,"files":["a.py"]},"other":{"kept":true}})");
}

TEST(BuildRecord, AGraphWithoutTheRecordReadsAsNoneDroppedAFailedReadIsAnError) {
  TestGraph graph;
  auto conn = graph.connect();
  auto none = read_dropped_files(conn);  // no index_state row
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, DroppedFiles{});
  graph.exec("INSERT INTO index_state (id, root_path) VALUES ('0123456789abcdef', '/r');");
  none = read_dropped_files(conn);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, DroppedFiles{});

  testing::corrupt_table(graph.path(), "index_state");
  auto broken = graph.connect();
  EXPECT_FALSE(read_dropped_files(broken));
}

}  // namespace
}  // namespace ostrel::build_record
