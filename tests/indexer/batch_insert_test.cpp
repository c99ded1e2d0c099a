// Multi-row inserts write a batch through statements of power-of-two rows
// (a statement is compiled once per such size, not once per batch size);
// the batch still lands in order, all of it or none.
#include "indexer/batch_insert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/temp_dir.h"

namespace ostrel::indexer {
namespace {

using ostrel::testing::TempDir;

TEST(BatchInsert, PiecesArePowersOfTwoLargestFirst) {
  struct Case {
    size_t rows;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {{1, {1}}, {2, {2}}, {13, {8, 4, 1}}, {63, {32, 16, 8, 4, 2, 1}}, {64, {64}}};
  for (const auto& c : cases) EXPECT_EQ(sqlite::power_of_two_pieces(c.rows), c.pieces) << c.rows;
}

class BatchInsertTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(dir_ / "batch.db", sqlite::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(opened) << opened.error().message;
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(conn_->execute_batch("CREATE TABLE t (n INTEGER NOT NULL CHECK (n >= 0))"));
  }

  // Writes `values` as one batch.
  sqlite::Result<int64_t> write(const std::vector<int64_t>& values) {
    MultiRowInsert insert(*conn_, "INSERT INTO t (n)", 1, "");
    auto bind = [](sqlite::Statement& stmt, int at, int64_t n) { return stmt.bind(at, n); };
    return insert.write(std::span<const int64_t>(values), bind);
  }

  std::vector<int64_t> stored() {
    std::vector<int64_t> out;
    auto stmt = conn_->prepare("SELECT n FROM t ORDER BY rowid");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->each_row([&](const sqlite::Statement& row) { out.push_back(*row.get<int64_t>(0)); }));
    return out;
  }

  TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

// Thirteen rows (8 + 4 + 1) land in order; a batch whose last piece fails
// leaves none of its rows, alone or inside an open transaction, whose
// earlier writes stay.
TEST_F(BatchInsertTable, BatchLandsInOrderOrNotAtAll) {
  std::vector<int64_t> values;
  for (int64_t n = 0; n < 13; ++n) values.push_back(n);
  auto written = write(values);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 13);
  EXPECT_EQ(stored(), values);

  std::vector<int64_t> failing = values;
  failing.back() = -1;
  EXPECT_FALSE(write(failing));
  EXPECT_EQ(stored(), values);

  auto tx = sqlite::Transaction::begin(*conn_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(write({100}));
  EXPECT_FALSE(write(failing));
  ASSERT_TRUE(tx->commit());
  std::vector<int64_t> expected = values;
  expected.push_back(100);
  EXPECT_EQ(stored(), expected);
}

}  // namespace
}  // namespace ostrel::indexer
