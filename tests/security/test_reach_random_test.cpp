// The whole test reach report of seeded random graphs, compared with a
// golden dump (tests/fixtures/security/golden/test_reach_random.jsonl;
// OSTREL_UPDATE_GOLDEN=1 rewrites it). The graphs mix what the walk must
// keep apart: repeated names, callers outside the node table, "file:"
// callers, unresolved targets, cycles, tests at every depth, several
// exposures on one symbol, declined sites naming walked symbols, and a tree
// large enough to reach the node cap.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "security/test_reach.h"
#include "support/graph_fixture.h"
#include "util/json.h"

namespace ostrel::security {
namespace {

namespace fs = std::filesystem;

// Raw engine output only: the standard distributions differ between
// library implementations, the engine does not.
class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
  bool one_in(uint32_t n) { return below(n) == 0; }

 private:
  std::mt19937 engine_;
};

constexpr uint32_t kFiles = 40;
constexpr uint32_t kSymbols = 700;
constexpr uint32_t kTreeNodes = 4'600;

std::string file_path(uint32_t f) {
  if (f % 9 == 0) return "tests/test_mod" + std::to_string(f) + ".py";
  if (f % 13 == 0) return "src/pkg/Mod" + std::to_string(f) + "Test.java";
  return "src/mod_" + std::to_string(f) + ".py";
}
std::string symbol_id(uint32_t s) { return "py:sym" + std::to_string(s); }
std::string name_of(uint32_t s) { return "fn_" + std::to_string(s * 7 % 400); }

std::string node_row(const std::string& id, int level, const std::string& name, const std::string& file,
                     int64_t line) {
  return "INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start) VALUES (" + testing::sql_text(id) +
         ", " + std::to_string(level) + ", 'function', " + testing::sql_text(name) + ", " + testing::sql_text(file) +
         ", " + std::to_string(line) + ");\n";
}
std::string call_row(const std::string& from, const std::string& to) {
  return "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type) VALUES (" + testing::sql_text(from) + ", " +
         testing::sql_text(to) + ", 'calls');\n";
}

// A caller: mostly a symbol, sometimes a file, an unknown id or a test.
std::string some_caller(Dice& dice) {
  const uint32_t kind = dice.below(20);
  if (kind == 0) return "file:" + file_path(dice.below(kFiles));
  if (kind == 1) return "ghost:" + std::to_string(dice.below(30));
  return symbol_id(dice.below(kSymbols));
}

std::string random_graph(uint32_t seed) {
  Dice dice(seed);
  std::string sql;
  for (uint32_t f = 0; f < kFiles; f += 2) sql += node_row("file:" + file_path(f), 2, file_path(f), file_path(f), 0);
  for (uint32_t s = 0; s < kSymbols; ++s) {
    const int64_t line = dice.one_in(10) ? 0 : static_cast<int64_t>(dice.below(300)) + 1;
    sql += node_row(symbol_id(s), 3, name_of(s), file_path(dice.below(kFiles)), line);
  }
  for (uint32_t e = 0; e < kSymbols * 3 / 2; ++e) {
    const std::string to = dice.one_in(15) ? "unresolved:" + name_of(dice.below(kSymbols)) : symbol_id(dice.below(kSymbols));
    sql += call_row(some_caller(dice), to);
  }
  // A binary tree of callers towards tree0, deeper than the node cap, with
  // one test eleven levels up.
  for (uint32_t t = 0; t < kTreeNodes; ++t) {
    const std::string file = t == 3000 ? file_path(0) : "src/tree_" + std::to_string(t % 50) + ".py";
    sql += node_row("tree" + std::to_string(t), 3, "tree_" + std::to_string(t % 900), file, t + 1);
    if (t > 0) sql += call_row("tree" + std::to_string(t), "tree" + std::to_string((t - 1) / 2));
  }
  for (uint32_t d = 0; d < 150; ++d) {
    const std::string text = dice.one_in(3) ? "  obj.\n" + name_of(dice.below(kSymbols)) + "( x,  2fa )"
                                            : "helper(" + name_of(dice.below(kSymbols)) + ")";
    sql += "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES (" +
           testing::sql_text(some_caller(dice)) + ", " + testing::sql_text(text) + ", " + std::to_string(d) +
           ", 1, 'ambiguous');\n";
  }
  const char* severities[] = {"critical", "high", "P2", "low", "odd"};
  for (uint32_t a = 0; a < 90; ++a) {
    const uint32_t pick = dice.below(40);
    const std::string node = pick == 0   ? "tree0"
                             : pick == 1 ? "tree" + std::to_string(dice.below(kTreeNodes))
                             : pick == 2 ? "file:" + file_path(dice.below(kFiles))
                             : pick == 3 ? "missing" + std::to_string(a)
                                         : symbol_id(dice.below(kSymbols / 4) * 4);
    const std::string threat = "t" + std::to_string(dice.below(4));
    const std::string verb = dice.one_in(8) ? "mitigates" : "exposes";
    sql += "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, severity, is_shielded) "
           "VALUES ('a" + std::to_string(a) + "', " + testing::sql_text(node) + ", " +
           testing::sql_text(file_path(dice.below(kFiles))) + ", " + std::to_string(dice.below(50)) + ", '" + verb +
           "', '{\"threat\":\"" + threat + "\"}', " +
           (dice.one_in(6) ? std::string("NULL") : "'" + std::string(severities[dice.below(5)]) + "'") + ", " +
           std::to_string(dice.one_in(9) ? 1 : 0) + ");\n";
  }
  return sql;
}

// The report as one line of totals, then one line per exposure.
std::string dump(const TestReachReport& report) {
  Json whole = to_json(report);
  Json exposures = std::move(whole["exposures"]);
  whole.erase("exposures");
  std::string out = json::write(whole) + "\n";
  for (const auto& e : exposures) out += json::write(e) + "\n";
  return out;
}

fs::path golden_path() { return fs::path(OSTREL_FIXTURES) / "security" / "golden" / "test_reach_random.jsonl"; }

TEST(TestReachRandomTest, ReportsOfSeededGraphsMatchTheGoldenDump) {
  std::string dumps;
  for (const uint32_t seed : {7u, 1234u}) {
    testing::TestGraph graph;
    graph.exec(random_graph(seed));
    auto conn = graph.connect();
    ReachOptions deep;
    deep.max_depth = 20;
    deep.include_test_files = true;
    ReachOptions shallow;
    shallow.max_depth = 2;
    for (const ReachOptions& options : {ReachOptions{}, deep, shallow}) {
      auto report = TestReachReport::load(conn, options);
      ASSERT_TRUE(report) << display(report.error());
      dumps += "# seed " + std::to_string(seed) + " depth " + std::to_string(options.max_depth) + "\n" + dump(*report);
    }
  }
  if (std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr) testing::write_file(golden_path(), dumps);
  EXPECT_EQ(dumps, testing::read_file(golden_path()));
}

}  // namespace
}  // namespace ostrel::security
