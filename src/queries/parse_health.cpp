/*
 * Counts what the build could not read and words it as a note. `parse_health_census` first reads
 * the totals of `parse_failures`, and goes on to the file count, languages, worst examples and
 * left-out files only if that succeeds. Each later step fills its own fields of one shared census
 * and records a failure there instead of stopping, so a census can be partly filled.
 * `incompleteness_note` then turns the finished census into text, checking for a read error before
 * it trusts any count.
 */
#include "queries/parse_health.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "repo/config.h"
#include "store/build_record.h"
#include "store/read_model.h"

namespace ostrel::queries {

namespace {

constexpr size_t kExamples = 5;

// printf-style number formatting ("%.0f" rounds an exact half to even).
std::string format_fixed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Later failures are dropped, so the note quotes the message of the first one.
void keep_first_error(ParseHealthCensus& census, const sqlite::Error& error) {
  if (!census.read_error) census.read_error = error;
}

// Reads the rows of `sql` with `params` bound, calling on_row for each; a
// failure (a missing table included) is kept in the census and ends the rows.
template <class OnRow, class... Params>
void read_into(sqlite::Connection& conn, ParseHealthCensus& census, std::string_view sql, OnRow on_row,
               const Params&... params) {
  auto read = required(read_rows(conn, sql, {}, on_row, params...), {});
  if (!read) keep_first_error(census, read.error().cause);
}

// "path:line (N% lost) — construct"; nothing for a row that does not read.
std::optional<std::string> example_line(const sqlite::Statement& row) {
  // The column numbers follow the order of the SELECT list in `parse_health_census`; the two must
  // change together.
  auto path = row.get<std::string>(0);
  auto line = row.get<std::optional<int64_t>>(1);
  auto text = row.get<std::optional<std::string>>(2);
  auto unparsed = row.get<int64_t>(3);
  auto total = row.get<int64_t>(4);
  // This rejects columns that failed to read. A NULL line or text reads well as an empty optional,
  // and only its part of the sentence is left out below.
  if (!path || !line || !text || !unparsed || !total) return std::nullopt;
  // 250 unparsed bytes of 1000 give "25% lost", and 1 of 1000 gives "0% lost". A total of zero
  // gives 0 instead of a division by zero.
  const double share = *total > 0 ? static_cast<double>(*unparsed) * 100.0 / static_cast<double>(*total) : 0.0;
  std::string out = *path;
  if (*line) out.append(":").append(std::to_string(**line));
  out.append(" (").append(format_fixed("%.0f", share)).append("% lost)");
  if (*text) out.append(" — ").append(**text);
  return out;
}

// The count and unparsed bytes of the degraded files; false when the graph
// has no readable record, which ends the census.
bool read_totals(sqlite::Connection& conn, ParseHealthCensus& census) {
  // SUM over no rows is NULL in SQL; COALESCE makes it 0, so a graph with an empty table still
  // reads as recorded with nothing degraded.
  auto totals = conn.prepare("SELECT COUNT(*), COALESCE(SUM(bytes_unparsed), 0) FROM parse_failures");
  if (!totals) {
    // A graph older than the table records nothing; any other failure is one.
    if (!sqlite::is_missing_schema(totals.error())) keep_first_error(census, totals.error());
    return false;
  }
  auto row = totals->step();
  if (!row) {
    keep_first_error(census, row.error());
    return false;
  }
  auto count = *row ? totals->get<uint64_t>(0) : sqlite::Result<uint64_t>(0u);
  auto sum = *row ? totals->get<int64_t>(1) : sqlite::Result<int64_t>(0);
  if (!count || !sum) {
    keep_first_error(census, count ? sum.error() : count.error());
    return false;
  }
  // Set only once both values have been read, so a failure above leaves the census unrecorded with
  // its counts at zero.
  census.recorded = true;
  census.files_degraded = *count;
  // A negative sum would become a huge unsigned number, so it counts as 0.
  census.bytes_unparsed = *sum > 0 ? static_cast<uint64_t>(*sum) : 0;
  return true;
}

// The files the build left out whole under the record's `key`, as it names
// them: their count and the first of them.
void read_left_out(sqlite::Connection& conn, ParseHealthCensus& census, std::string_view key, uint64_t& count,
                   std::vector<std::string>& examples) {
  auto left_out = build_record::read_dropped_files(conn, key);
  if (!left_out) {
    keep_first_error(census, left_out.error());
    // The count and the examples keep their defaults, 0 and empty; the kept error is what tells
    // this apart from a build that left nothing out.
    return;
  }
  // The count is taken from the record, not from the length of the list, so it stays the full
  // number when fewer files are named.
  count = left_out->count;
  const size_t shown = std::min(left_out->files.size(), kExamples);
  examples.assign(left_out->files.begin(), left_out->files.begin() + static_cast<ptrdiff_t>(shown));
}

// The examples, with "…" when there are more than they name.
std::string named_files(const std::vector<std::string>& examples, uint64_t count) {
  std::string named;
  for (const auto& file : examples) named += (named.empty() ? "" : ", ") + file;
  // Five names with a count of 7 give "a, b, c, d, e, …"; a count with no names gives "…" alone.
  if (count > examples.size()) named += (named.empty() ? "" : ", ") + std::string("…");
  return named;
}

// "N source files were left out ... for their size" naming the first of them.
std::string oversized_sentence(const ParseHealthCensus& census) {
  const bool one = census.files_oversized == 1;
  return std::to_string(census.files_oversized) + (one ? " source file was" : " source files were") +
         " left out of the graph for " + (one ? "its" : "their") + " size: larger than the limit of " +
         std::to_string(OstrelConfig::defaults().max_file_size) + " bytes on an indexed file (generated code " +
         "often is), so " + (one ? "its" : "their") +
         " symbols, calls and imports are absent from this answer rather than non-existent. Left out — " +
         named_files(census.oversized_examples, census.files_oversized) + ".";
}

// "N source files were left out ..." naming the first of them.
std::string dropped_sentence(const ParseHealthCensus& census) {
  const std::string named = named_files(census.dropped_examples, census.files_dropped);
  const bool one = census.files_dropped == 1;
  return std::to_string(census.files_dropped) + (one ? " source file was" : " source files were") +
         " left out of the graph whole: the build could not read " + (one ? "it" : "them") +
         " as text or parse " + (one ? "it" : "them") + " (a byte that is not valid UTF-8 is enough), so " +
         (one ? "its" : "their") +
         " symbols, calls and imports are absent from this answer rather than non-existent. Left out — " + named +
         ".";
}

}  // namespace

ParseHealthCensus parse_health_census(sqlite::Connection& conn) {
  ParseHealthCensus census;
  // Without the totals no other query runs, so the census returns with the remaining fields at
  // their defaults.
  if (!read_totals(conn, census)) return census;
  read_into(conn, census, "SELECT COUNT(*) FROM graph_nodes WHERE level = 2", [&](const sqlite::Statement& row) {
    const auto files = row.get<int64_t>(0);
    // An unreadable or negative count becomes 0, which the note reports as "coverage unknown".
    census.files_indexed = files && *files > 0 ? static_cast<uint64_t>(*files) : 0;
  });
  // Grouping yields each language once, so the assignment below never overwrites an earlier count.
  // A row that does not read is skipped.
  read_into(conn, census, "SELECT language, COUNT(*) FROM parse_failures GROUP BY language ORDER BY 1",
           [&](const sqlite::Statement& row) {
             auto language = row.get<std::string>(0);
             auto count = row.get<uint64_t>(1);
             if (language && count) census.by_language[*language] = *count;
           });
  // Worst means most bytes lost, not the largest share: a file missing 900 of 90000 bytes comes
  // before one missing 500 of 1000. The path breaks ties, so the same graph gives the same
  // examples in the same order.
  read_into(conn, census,
           "SELECT file_path, first_error_line, first_error_text, bytes_unparsed, bytes_total FROM parse_failures "
           "ORDER BY bytes_unparsed DESC, file_path ASC LIMIT ?1",
           [&](const sqlite::Statement& row) {
             if (auto line = example_line(row)) census.examples.push_back(std::move(*line));
           },
           static_cast<int64_t>(kExamples));
  // Left-out files have no row in `parse_failures`, so their counts come from the build record,
  // under one key per reason.
  read_left_out(conn, census, build_record::kDroppedFilesKey, census.files_dropped, census.dropped_examples);
  read_left_out(conn, census, build_record::kOversizedFilesKey, census.files_oversized, census.oversized_examples);
  return census;
}


std::optional<std::string> ParseHealthCensus::incompleteness_note() const {
  // Must come before the `recorded` test: failed totals also leave `recorded` false, and the note
  // would then wrongly call the graph too old.
  if (read_error) {
    return "The parse-failure record of this graph could not be read (" + read_error->message +
           "), so whether every file was read is unknown.";
  }
  if (!recorded) {
    return "This graph predates parse-failure recording (schema v7), so whether every file was read is unknown. "
           "Rebuild the graph to find out.";
  }
  if (files_degraded == 0 && files_dropped == 0 && files_oversized == 0) return std::nullopt;
  std::string left_out = files_dropped > 0 ? dropped_sentence(*this) : std::string();
  // Both kinds of left-out files can occur together; the space is added only when the dropped
  // sentence comes first.
  if (files_oversized > 0) left_out += (left_out.empty() ? "" : " ") + oversized_sentence(*this);
  if (files_degraded == 0) return "Incomplete: " + left_out;
  std::string coverage = "coverage unknown";
  if (files_indexed > 0) {
    const uint64_t full = files_indexed > files_degraded ? files_indexed - files_degraded : 0;
    // 197 full files of 200 give "98.50% of files read in full". The two decimals are finer than
    // the JSON share: 9999 of 10000 show as 99.99% here.
    coverage = format_fixed("%.2f", static_cast<double>(full) / static_cast<double>(files_indexed) * 100.0) +
               "% of files read in full";
  }
  std::string languages;
  for (const auto& [language, count] : by_language) {
    if (!languages.empty()) languages += ", ";
    languages += language + ": " + std::to_string(count);
  }
  return "Incomplete: " + std::to_string(files_degraded) + " of " + std::to_string(files_indexed) +
         " indexed files were only partly parsed (" + coverage +
         "), so symbols, calls and imports inside those regions are absent from this answer rather than "
         "non-existent. By language — " + languages + "." + (left_out.empty() ? "" : " " + left_out);
}

}  // namespace ostrel::queries
