// The graph database's file format, version 10: its tables and indexes, the
// version record, and what becomes of a file written in another version.
#pragma once

#include <cstdint>
#include <optional>

#include "store/sqlite.h"

namespace ostrel::schema {

// The one format this build writes and reads.
inline constexpr uint32_t kCurrentVersion = 10;

// The highest version recorded in the file; nullopt when the file has no
// `schema_version` table or no row in it.
sqlite::Result<std::optional<uint32_t>> check_schema_version(sqlite::Connection& conn);

// Drops every table of the format when the file records a version below 10.
// Newer and unversioned files are left as they are.
sqlite::Result<void> drop_legacy_tables(sqlite::Connection& conn);

// Turns foreign keys on, creates whatever tables and indexes are missing and
// records version 10. Idempotent.
sqlite::Result<void> create_schema(sqlite::Connection& conn);

// Records version 10 (kept with its first time when already there).
sqlite::Result<void> record_version(sqlite::Connection& conn);

// What opening a file for a build does to it: drop an older format, then
// create the version-10 schema.
sqlite::Result<void> prepare_for_build(sqlite::Connection& conn);

// A fresh build fills its tables in bulk: the secondary indexes are dropped
// first and made again, whole and in their order, once the rows are in (the
// finished file has the same schema as one made by `create_schema`).
sqlite::Result<void> drop_bulk_indexes(sqlite::Connection& conn);
sqlite::Result<void> create_indexes(sqlite::Connection& conn);

// Row totals of a graph.
struct TableStats {
  int64_t nodes = 0;
  int64_t edges = 0;
  int64_t refs = 0;
  int64_t low_confidence_refs = 0;  // symbol references below confidence 0.5
};

sqlite::Result<TableStats> get_table_stats(sqlite::Connection& conn);

}  // namespace ostrel::schema
