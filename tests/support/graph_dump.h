// Whole built graphs as text, for comparing what two builds stored.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel::testing {

namespace fs = std::filesystem;

// Every node, edge, stored reference, declined call site, parse failure and
// annotation of the graph at `db`, each table under a "## <table>" line with
// its rows in key order and creation times left out; confidences carry every
// digit, so a change in the last bit shows.
std::string dump_graph(const fs::path& db);

// Every table of the graph at `db`, row by row in stored order (rowid), every
// column but the times ("..._at", which are the clock's): equal only when the
// rows were also written in the same order.
std::string every_table(const fs::path& db);

}  // namespace ostrel::testing
