// What a build records of itself beyond index_state's columns, kept as keys
// of that row's stats_json object: each key is written by merging it into
// the object the row already holds, so records under other keys stay. A
// graph written before a record was kept (stats_json NULL, or without the
// key) reads as holding none of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"

namespace ostrel::build_record {

// The key of the source files the build could not parse at all and left out
// of the graph: {"count": N, "files": [the first kMaxNamedFiles paths]}.
inline constexpr std::string_view kDroppedFilesKey = "dropped_files";
// The key of the source files left out of the graph for being larger than
// the size limit on an indexed file, in the same form.
inline constexpr std::string_view kOversizedFilesKey = "oversized_files";
// The most paths the record names; `count` counts them all.
inline constexpr size_t kMaxNamedFiles = 100;

struct DroppedFiles {
  uint64_t count = 0;
  std::vector<std::string> files;  // root-relative, in walk order, at most kMaxNamedFiles

  bool operator==(const DroppedFiles&) const = default;
};

// Merges the record into the index_state row (written before) under `key`
// (kDroppedFilesKey or kOversizedFilesKey); writes nothing when no file was
// left out, so such a graph keeps stats_json as it was. Run under the write
// lock.
sqlite::Result<void> write_dropped_files(sqlite::Connection& conn, const DroppedFiles& dropped,
                                         std::string_view key = kDroppedFilesKey);

// The record of the graph under `key`: none left out when there is no row,
// the column is NULL, or the object has no readable record under the key
// (a count that is no unsigned integer; paths that are not texts are
// skipped). A failed read is an error.
sqlite::Result<DroppedFiles> read_dropped_files(sqlite::Connection& conn, std::string_view key = kDroppedFilesKey);

}  // namespace ostrel::build_record
