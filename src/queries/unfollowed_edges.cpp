/*
 * Counts the edges a call walk leaves out and renders each count as JSON with a ready follow-up
 * call. calls_below_floor runs one prepared statement once per walked node and gathers the results
 * in a single BelowFloorFacts, which to_json then turns into tiers, a note and a suggested query.
 * It leaves `symbol` empty, so the caller has to set it before to_json puts it into that query.
 * uses_into and the second to_json do the same for `uses` edges, with the node's id as the symbol.
 */
#include "queries/unfollowed_edges.h"

#include <cassert>
#include <charconv>

#include "store/read_model.h"

namespace ostrel::queries {

namespace {

// Only the missing confidences are filtered in SQL; the floor is compared in count_node, at single
// precision.
constexpr std::string_view kIntoSql =
    "SELECT confidence FROM graph_edges WHERE edge_type = 'calls' AND to_id = ?1 AND confidence IS NOT NULL";
constexpr std::string_view kFromSql =
    "SELECT confidence FROM graph_edges WHERE edge_type = 'calls' AND from_id = ?1 AND confidence IS NOT NULL";

// The shortest text that reads back to the same single-precision value ("0.3").
std::string confidence_text(float confidence) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, confidence);
  assert(error == std::errc() && "32 bytes hold any float");
  // to_chars writes no terminating zero, so the string is built from the pointer range.
  return std::string(buffer, end);
}

// The double written as the float's shortest text (0.3, not 0.30000001192092896):
// a value a client passes back as it reads.
double decimal(float confidence) {
  const std::string text = confidence_text(confidence);
  double out = 0;
  // With NDEBUG the assert is gone and both names are unused, hence the attribute.
  [[maybe_unused]] const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  assert(error == std::errc() && end == text.data() + text.size() && "to_chars text reads back");
  return out;
}

// Counts the node's edges below the floor into `facts`.
sqlite::Result<void> count_node(sqlite::Statement& stmt, const std::string& node, BelowFloorFacts& facts) {
  // The statement is shared by all nodes, and SQLite refuses to bind to one that has been stepped
  // but not reset.
  stmt.reset();
  if (auto bound = stmt.bind(1, node); !bound) return unexpected(bound.error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt.each_row([&](const sqlite::Statement& row) {
    double confidence = 0;
    // The callback cannot stop the walk, so after the first unreadable column the remaining rows
    // are passed over and that error is returned below.
    if (bad || !sqlite::read_column(row, 0, confidence, bad)) return;
    const auto single = static_cast<float>(confidence);
    // Narrowing comes first because a stored double 0.3 is less than 0.3f widened to double:
    // compared as doubles, an edge exactly at a floor of 0.3 would count as below it.
    if (single >= facts.floor) return;
    ++facts.total;
    ++facts.by_confidence[single];
  });
  if (!walked) return unexpected(walked.error());
  if (bad) return unexpected(std::move(*bad));
  return {};
}

// The `ostrel_query` arguments that list the asked symbol's neighbours down
// to the lowest confidence counted.
Json see_with(const BelowFloorFacts& facts) {
  // The map is sorted ascending, so its first key is the lowest tier: with tiers 0.3 and 0.5 the
  // query asks for 0.3 and reaches both.
  const float lowest = facts.by_confidence.empty() ? facts.floor : facts.by_confidence.begin()->first;
  const char* direction = facts.walked_end == EdgeEnd::Target ? "in" : "out";
  return Json{{"tool", "ostrel_query"},
              {"arguments",
               {{"query",
                 {{"select", {{"from", "symbol"}, {"symbol", facts.symbol}}},
                  {"traverse", {{"direction", direction}, {"include_seed", false}}},
                  {"min_confidence", decimal(lowest)}}}}}};
}

// Goes from the highest tier down: two edges at 0.3 and one at 0.5 give "1 at 0.5, 2 at 0.3".
std::string tier_list(const BelowFloorFacts& facts) {
  std::string out;
  for (auto tier = facts.by_confidence.rbegin(); tier != facts.by_confidence.rend(); ++tier) {
    if (!out.empty()) out += ", ";
    out += std::to_string(tier->second) + " at " + confidence_text(tier->first);
  }
  return out;
}

}  // namespace

// Counts add up over `nodes`, so a node listed twice has its edges counted twice. The first
// failure discards what was counted so far.
sqlite::Result<BelowFloorFacts> calls_below_floor(sqlite::Connection& conn, const std::vector<std::string>& nodes,
                                                  EdgeEnd walked_end, float floor) {
  BelowFloorFacts facts;
  facts.floor = floor;
  facts.walked_end = walked_end;
  if (nodes.empty()) return facts;
  auto stmt = conn.prepare(walked_end == EdgeEnd::Target ? kIntoSql : kFromSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  for (const auto& node : nodes) {
    if (auto counted = count_node(*stmt, node, facts); !counted) return unexpected(std::move(counted).error());
  }
  return facts;
}

Json to_json(const BelowFloorFacts& facts) {
  Json tiers = Json::object();
  // Different floats have different shortest texts, so no tier overwrites another.
  for (const auto& [confidence, count] : facts.by_confidence) tiers[confidence_text(confidence)] = count;
  const bool into = facts.walked_end == EdgeEnd::Target;
  const std::string listed = into ? "callers" : "callees";
  return Json{{"min_confidence", json::widen(facts.floor)},
              {"total", facts.total},
              {"by_confidence", std::move(tiers)},
              {"see_with", see_with(facts)},
              {"note", std::to_string(facts.total) + " `calls` edge(s) " + (into ? "into" : "out of") +
                           " the walked function(s) were drawn below the confidence floor " +
                           confidence_text(facts.floor) + " (" + tier_list(facts) + "): the " + listed +
                           " listed leave them out, and they are not among the declined call sites. "
                           "List them with ostrel_query and a lower `min_confidence` (see `see_with`)."}};
}

sqlite::Result<InboundUses> uses_into(sqlite::Connection& conn, const std::string& node) {
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so zero edges is a count
  // and not a missing row.
  auto stmt = conn.prepare("SELECT COUNT(*) FROM graph_edges WHERE edge_type = 'uses' AND to_id = ?1");
  if (!stmt) return unexpected(std::move(stmt).error());
  InboundUses uses{node, 0};
  auto read = read_rows(*stmt, [&uses](const sqlite::Statement& row) -> sqlite::Result<void> {
    auto count = row.get<int64_t>(0);
    if (!count) return unexpected(std::move(count).error());
    uses.total = static_cast<uint64_t>(*count);
    return {};
  }, node);
  if (!read) return unexpected(std::move(read).error());
  return uses;
}

Json to_json(const InboundUses& uses) {
  return Json{{"total", uses.total},
              {"see_with", {{"tool", "ostrel_dependencies"},
                            {"arguments", {{"symbol", uses.symbol}, {"direction", "dependents"}}}}},
              {"note", std::to_string(uses.total) +
                           " `uses` edge(s) point at this symbol (for a class its constructions, such as "
                           "`new Foo()`; for a function its uses as a value): they are not `calls` edges, and "
                           "the callers listed leave them out. List them with ostrel_dependencies (see `see_with`)."}};
}

}  // namespace ostrel::queries
