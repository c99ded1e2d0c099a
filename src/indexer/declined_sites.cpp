/*
 * Stores call sites that were declined, each with its reason, in the declined_call_sites table,
 * and reads back those worth another try. Both save functions go through one template, which
 * writes a reason as text. Loading turns that text back into a reason and keeps the row only if
 * the reason is retryable, so a save followed by a load can return fewer sites than were written.
 */
#include "indexer/declined_sites.h"

#include <array>

#include "indexer/batch_insert.h"
#include "store/declined.h"

namespace ostrel::indexer {

namespace {

// A text's position is the numeric value of its DeclineReason, so this order must follow the
// enum's. These strings are also what the database holds: after a rewording, rows with the old
// text no longer decode and are left out on load.
constexpr std::array<std::string_view, 11> kReasonTexts = {
    "no_candidate",     "below_threshold",   "method_blocklist", "language_builtin",
    "builtin_shadow",   "language_mismatch", "ruby_ambiguous",   "ruby_defined_without_node",
    "ruby_shadowed",    "ruby_opaque_receiver", "base_not_found",
};

}  // namespace

// The index is not checked, so the reason's value must lie between 0 and 10.
std::string_view as_str(DeclineReason reason) { return kReasonTexts[static_cast<size_t>(reason)]; }

// The inverse of as_str by linear search: "language_mismatch" is found at index 5 and becomes the
// reason of value 5. Matching is exact, and an unknown text gives nullopt.
std::optional<DeclineReason> decline_reason_from_text(std::string_view text) {
  for (size_t i = 0; i < kReasonTexts.size(); ++i) {
    if (kReasonTexts[i] == text) return static_cast<DeclineReason>(i);
  }
  return std::nullopt;
}

bool is_retryable(DeclineReason reason) {
  return reason == DeclineReason::NoCandidate || reason == DeclineReason::BelowThreshold ||
         reason == DeclineReason::LanguageMismatch;
}

namespace {

template <class Site>
Expected<uint64_t, sqlite::Error> save_sites(sqlite::Connection& conn, std::span<const Site> sites) {
  if (sites.empty()) return uint64_t{0};
  constexpr std::string_view kHead =
      "INSERT OR REPLACE INTO declined_call_sites (from_id, target_text, line, column, reason, detail, "
      "caller_language, metadata_json)";
  // The texts of a site outlive its save: they are bound without copies.
  auto bind_site = [](sqlite::Statement& stmt, int at, const Site& site) {
    using sqlite::borrowed;
    return stmt.bind_from(at, borrowed(site.from_id), borrowed(site.target_text), site.line, site.column,
                          borrowed(as_str(site.reason)), borrowed(site.detail), borrowed(site.caller_language),
                          borrowed(site.metadata_json));
  };
  // The 8 is the number of columns in kHead, and bind_site binds in that column order; the three
  // change together.
  auto written = insert_rows(conn, kHead, 8, {}, sites, bind_site);
  if (!written) return unexpected(std::move(written).error());
  return static_cast<uint64_t>(*written);
}

}  // namespace

Expected<uint64_t, sqlite::Error> save_declined_sites(sqlite::Connection& conn,
                                                      const std::vector<DeclinedSite>& sites) {
  return save_sites(conn, std::span<const DeclinedSite>(sites));
}

Expected<uint64_t, sqlite::Error> save_declined_site_views(sqlite::Connection& conn,
                                                           std::span<const DeclinedSiteView> sites) {
  return save_sites(conn, sites);
}

Expected<std::vector<DeclinedSite>, sqlite::Error> load_declined_sites(sqlite::Connection& conn) {
  std::vector<DeclinedSite> sites;
  // Without the table the result is an empty list, where preparing the SELECT would fail.
  if (!declined::table_exists(conn)) return sites;
  auto stmt = conn.prepare(
      "SELECT from_id, target_text, line, column, reason, detail, caller_language, metadata_json "
      "FROM declined_call_sites ORDER BY from_id, line, column");
  if (!stmt) return unexpected(std::move(stmt).error());
  // Rows that cannot be read, and rows of a reason that is not retried, are
  // passed over; a failed step is an error, never a shorter list.
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto reason_text = row.get<std::string>(4);
    if (!reason_text) return;
    auto reason = decline_reason_from_text(*reason_text);
    if (!reason || !is_retryable(*reason)) return;
    auto from = row.get<std::string>(0);
    auto target = row.get<std::string>(1);
    auto line = row.get<int64_t>(2);
    auto column = row.get<int64_t>(3);
    // The outer result tells whether the read worked, the inner optional whether a value is there,
    // so a NULL in these three columns does not drop the row.
    auto detail = row.get<std::optional<std::string>>(5);
    auto language = row.get<std::optional<std::string>>(6);
    auto metadata = row.get<std::optional<std::string>>(7);
    if (!from || !target || !line || !column || !detail || !language || !metadata) return;
    sites.push_back(DeclinedSite{std::move(*from), std::move(*target), *line, *column, *reason,
                                 std::move(*detail), std::move(*language), std::move(*metadata)});
  });
  if (!walked) return unexpected(walked.error());
  return sites;
}

}  // namespace ostrel::indexer
