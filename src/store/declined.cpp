/*
 * Reads back the call sites that were recorded without an edge and turns them into counts,
 * examples and a note. DeclinedCalls::of checks for the table, then runs one grouped query for the
 * counts and one for the examples, and builds the note last from what both left behind. It reports
 * trouble inside its result, whereas load_all returns the error to its caller. to_json renders a
 * finished census.
 */
#include "store/declined.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr std::string_view kNoTableNote =
    "This graph predates schema v9 and does not record declined call sites. Its `calls` resolution "
    "rate is not comparable with a v9 graph's: unplaced calls are still in the edge table, pointing "
    "at no node. Rebuild to get a figure.";

// For 12 ambiguous and 3 builtin the note opens with "15 call sites were seen and not drawn (12
// ambiguous, 3 builtin)".
std::string declined_note(uint64_t total, const std::map<std::string, uint64_t>& by_reason) {
  // Sorted as text, so "12 ambiguous" comes before "3 builtin".
  std::vector<std::string> parts;
  for (const auto& [reason, count] : by_reason) parts.push_back(std::to_string(count) + " " + reason);
  std::sort(parts.begin(), parts.end());
  std::string list;
  for (const auto& part : parts) list += (list.empty() ? "" : ", ") + part;
  return std::to_string(total) + " call sites were seen and not drawn (" + list +
         "). They are not edges this graph failed to resolve into the table — they are edges it "
         "declined to invent. Read the `calls` resolution rate against this number, never on its own.";
}

std::string read_failure_note(const sqlite::Error& error) {
  return "Reading the declined call sites failed (" + error.message +
         "), so these figures are incomplete; rebuild the graph if this persists.";
}

}  // namespace

DeclinedCalls DeclinedCalls::of(sqlite::Connection& conn) {
  DeclinedCalls census;
  // table_exists is also false when its own query fails, so that case gets the same note and
  // recorded stays false.
  if (!declined::table_exists(conn)) {
    census.note = std::string(kNoTableNote);
    return census;
  }
  census.recorded = true;

  // A table without the expected columns reads as empty; any other failure
  // is kept for the note.
  std::optional<sqlite::Error> failure;
  auto run = [&](std::string_view sql, auto&& on_row) {
    auto stmt = conn.prepare(sql);
    if (!stmt) {
      if (!sqlite::is_missing_schema(stmt.error()) && !failure) failure = stmt.error();
      return;
    }
    // A walk that breaks off keeps the rows already handled, so the census can hold partial
    // figures beside the failure. Only the first failure is kept for the note.
    if (auto walked = stmt->each_row(on_row); !walked && !failure) failure = walked.error();
  };

  run("SELECT reason, COUNT(*) FROM declined_call_sites GROUP BY reason", [&](const sqlite::Statement& row) {
    auto reason = row.get<std::string>(0);
    auto count = row.get<int64_t>(1);
    if (!reason || !count) return;
    // Clamped before the cast: -1 would otherwise become 18446744073709551615 and swamp the total.
    census.by_reason[*reason] = *count < 0 ? 0 : static_cast<uint64_t>(*count);
  });
  for (const auto& [reason, count] : census.by_reason) census.total += count;

  run("SELECT from_id, target_text, reason FROM declined_call_sites ORDER BY from_id, line, column LIMIT 10",
      [&](const sqlite::Statement& row) {
        auto from = row.get<std::string>(0);
        auto target = row.get<std::string>(1);
        auto reason = row.get<std::string>(2);
        if (!from || !target || !reason) return;
        census.examples.push_back(*from + " -> " + *target + " (" + *reason + ")");
      });

  // A total of 0 without a failure leaves the note unset, which to_json writes as null. After a
  // failure its sentence is appended to the note if there is one, or stands alone.
  if (census.total > 0) census.note = declined_note(census.total, census.by_reason);
  if (failure) {
    census.read_failed = true;
    const std::string sentence = read_failure_note(*failure);
    census.note = census.note ? *census.note + " " + sentence : sentence;
  }
  return census;
}

Json to_json(const DeclinedCalls& census) {
  Json by_reason = Json::object();
  for (const auto& [reason, count] : census.by_reason) by_reason[reason] = count;
  return Json{
      {"by_reason", std::move(by_reason)},
      {"examples", census.examples},
      {"note", census.note ? Json(*census.note) : Json(nullptr)},
      {"recorded", census.recorded},
      {"total", census.total},
  };
}

namespace declined {

bool table_exists(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'declined_call_sites'");
  if (!stmt) return false;
  auto row = stmt->step();
  // Both tests are needed: the first rules out a failed step, the second a step that found no row.
  return row && *row;
}

// Unlike in DeclinedCalls::of, a table lacking these columns is an error here. A row whose caller
// or target cannot be read as text is skipped.
sqlite::Result<std::vector<std::pair<std::string, std::string>>> load_all(sqlite::Connection& conn) {
  std::vector<std::pair<std::string, std::string>> sites;
  if (!table_exists(conn)) return sites;
  auto stmt = conn.prepare("SELECT from_id, target_text FROM declined_call_sites ORDER BY from_id, line, column");
  if (!stmt) return unexpected(std::move(stmt).error());
  // A failed step is an error, never a shorter list taken as the whole.
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto from = row.get<std::string>(0);
    auto target = row.get<std::string>(1);
    if (from && target) sites.emplace_back(std::move(*from), std::move(*target));
  });
  if (!walked) return unexpected(walked.error());
  return sites;
}

}  // namespace declined
}  // namespace ostrel
