/*
 * Keeps lists of files left out of a build as keyed records inside the one JSON object in
 * index_state.stats_json. Writing reads the whole object, sets one key and stores the object back,
 * so the two steps must not interleave with another writer. Reading goes through the same object
 * and turns anything unreadable into an empty record, while a failed query comes back as an error.
 */
#include "store/build_record.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "util/json.h"

namespace ostrel::build_record {

namespace {

// stats_json of the index_state row: nothing when there is no row or the
// column is NULL.
sqlite::Result<std::optional<std::string>> stats_text(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT stats_json FROM index_state ORDER BY rowid LIMIT 1");
  if (!stmt) return unexpected(std::move(stmt).error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<std::string>();
  return stmt->get<std::optional<std::string>>(0);
}

// The stats object the row holds; an empty one for NULL or text that is no
// JSON object.
sqlite::Result<Json> stats_object(sqlite::Connection& conn) {
  auto text = stats_text(conn);
  if (!text) return unexpected(std::move(text).error());
  if (!*text) return Json::object();
  Json parsed = json::parse_or_discarded(**text);
  return parsed.is_object() ? parsed : Json::object();
}

// The count is read before the paths and stands without them: {"count": 3} with no files array
// gives count 3 and no names, while a count of -3 gives an empty record even if paths follow.
DroppedFiles dropped_of(const Json& record) {
  DroppedFiles out;
  if (!record.is_object()) return out;
  const auto count = record.find("count");
  if (count == record.end() || !count->is_number_unsigned()) return out;
  out.count = count->get<uint64_t>();
  const auto files = record.find("files");
  if (files == record.end() || !files->is_array()) return out;
  for (const auto& file : *files) {
    if (file.is_string() && out.files.size() < kMaxNamedFiles) out.files.push_back(file.get<std::string>());
  }
  return out;
}

}  // namespace

sqlite::Result<void> write_dropped_files(sqlite::Connection& conn, const DroppedFiles& dropped,
                                         std::string_view key) {
  if (dropped.count == 0) return {};
  auto stats = stats_object(conn);
  if (!stats) return unexpected(std::move(stats).error());
  // With 250 paths and a count of 250, the first 100 paths are stored and the count stays 250.
  const size_t named = std::min(dropped.files.size(), kMaxNamedFiles);
  (*stats)[std::string(key)] = {
      {"count", dropped.count},
      {"files", std::vector<std::string>(dropped.files.begin(), dropped.files.begin() + named)}};
  // Without a row the UPDATE matches nothing and still succeeds, so the row has to exist first.
  auto written = conn.execute("UPDATE index_state SET stats_json = ?1", json::write(*stats));
  if (!written) return unexpected(std::move(written).error());
  return {};
}

sqlite::Result<DroppedFiles> read_dropped_files(sqlite::Connection& conn, std::string_view key) {
  auto stats = stats_object(conn);
  if (!stats) return unexpected(std::move(stats).error());
  const auto record = stats->find(std::string(key));
  if (record == stats->end()) return DroppedFiles{};
  return dropped_of(*record);
}

}  // namespace ostrel::build_record
