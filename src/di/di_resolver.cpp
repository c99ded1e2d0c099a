/*
 * Turns dependency injections found in source text into `uses` edges of the graph. Known
 * substrings in the root manifests name the frameworks, a table leads from a name to its scanner,
 * and the scanners' records are looked up in a NodeIndex and written as edges. scan_sources is the
 * half that reads files and apply_scan the half that needs the graph; resolve_di runs one after
 * the other. Failed graph access becomes a warning line, and edge counts reach the outcome only
 * after the commit. Framework order carries through to the writes, so it decides whose metadata
 * stays on an edge found twice.
 */
#include "di/di_resolver.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "di/node_lookup.h"
#include "di/scanners.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::di {

namespace fs = std::filesystem;

namespace {

// ---- Detection ------------------------------------------------------------

// A manifest's text; none when it is missing, unreadable, outside the root
// or not UTF-8.
std::optional<std::string> manifest(const fs::path& root, std::string_view name) {
  auto text = read_file_in_root(root, root / name);
  // Text that is not UTF-8 gives the same none as a missing file, so callers need no separate case
  // for it.
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

bool exists(const fs::path& root, std::string_view name) {
  // The error_code overload reports a failed check as false instead of throwing, so a path that
  // cannot be inspected counts as absent.
  std::error_code ec;
  return fs::exists(root / name, ec);
}

// The text of the first readable manifest of `names`; empty when none is.
std::string first_readable(const fs::path& root, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    // An empty but readable manifest ends the search too, because the optional holds a value: with
    // an empty requirements.txt, the pyproject.toml beside it is not read.
    if (auto text = manifest(root, name)) return std::move(*text);
  }
  return {};
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

void detect_java(const fs::path& root, std::vector<std::string>& out) {
  if (!exists(root, "pom.xml") && !exists(root, "build.gradle") && !exists(root, "build.gradle.kts")) return;
  const std::string text = first_readable(root, {"pom.xml", "build.gradle", "build.gradle.kts"});
  // At most one of the two names is added. Both lead to the same scanner, so adding both would
  // gather its records twice. The text is that of one build file: a readable pom.xml hides what
  // build.gradle declares.
  if (contains_any(text, {"spring-boot", "org.springframework"})) {
    out.emplace_back("spring");
  } else if (contains_any(text, {"javax.inject", "jakarta.inject", "com.google.inject"})) {
    out.emplace_back("java_inject");
  }
}

void detect_javascript(const fs::path& root, std::vector<std::string>& out) {
  const std::string text = manifest(root, "package.json").value_or("");
  // The two tests are independent, so one package.json can report both names; a missing one reads
  // as empty text and matches neither.
  if (contains_any(text, {"@nestjs/core", "@nestjs/common"})) out.emplace_back("nestjs");
  if (contains_any(text, {"@angular/core"})) out.emplace_back("angular");
}

// Only the first readable Python manifest counts, lower-cased.
void detect_python(const fs::path& root, std::vector<std::string>& out) {
  // Lower-casing lets "Django==4.2" match "django". Several names may match, and they are reported
  // in the order of the list below, not in the manifest's order.
  const std::string text =
      text::to_lower(first_readable(root, {"requirements.txt", "Pipfile", "pyproject.toml", "setup.py"}));
  for (const char* name : {"django", "fastapi", "flask"}) {
    if (text.find(name) != std::string::npos) out.emplace_back(name);
  }
}

// Project and solution files directly in the root, in name order.
void detect_aspnet(const fs::path& root, std::vector<std::string>& out) {
  const auto names = sorted_entry_names(root);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.ends_with(".csproj") && !name.ends_with(".sln")) continue;
    const std::string text = manifest(root, name).value_or("");
    if (contains_any(text, {"Microsoft.AspNetCore", "Microsoft.Extensions.DependencyInjection"})) {
      out.emplace_back("aspnet");
      // One match is enough: a second "aspnet" would make scan_frameworks run the same scanner
      // again.
      return;
    }
  }
}

void detect_go(const fs::path& root, std::vector<std::string>& out) {
  const auto text = manifest(root, "go.mod");
  if (!exists(root, "go.mod")) return;
  const std::string_view t = text ? std::string_view(*text) : std::string_view();
  // A named injection library outranks the plain module line, so go_struct is the fallback for a
  // go.mod that mentions none of the three. An unreadable go.mod is an empty view here and yields
  // neither.
  if (contains_any(t, {"google/wire", "uber-go/fx", "uber-go/dig"})) {
    out.emplace_back("go_di");
  } else if (t.find("module ") != std::string_view::npos) {
    out.emplace_back("go_struct");
  }
}

// ---- Dispatch -------------------------------------------------------------

using Scanner = std::vector<DiInjection> (*)(ScanRun&);

struct Dispatch {
  std::string_view framework;
  Scanner scanner;
};

// Two pairs of names share a scanner, which receives the run but not the name it was chosen by.
// The array size must follow the rows: a row too few would leave an entry with an empty name and a
// null scanner.
constexpr std::array<Dispatch, 12> kScanners = {{
    {"spring", scan_spring},   {"java_inject", scan_spring}, {"nestjs", scan_nestjs}, {"angular", scan_angular},
    {"django", scan_django},   {"fastapi", scan_fastapi},    {"flask", scan_flask},   {"aspnet", scan_aspnet},
    {"laravel", scan_laravel}, {"rails", scan_rails},        {"go_di", scan_go},      {"go_struct", scan_go},
}};

// ---- Edge writing ---------------------------------------------------------

// {"di":true,"framework":...,"mechanism":...}: keys in this order, compact.
std::string edge_metadata(const DiInjection& record) {
  std::string out = R"({"di":true,"framework":)";
  json::append_quoted(out, record.framework);
  out += R"(,"mechanism":)";
  json::append_quoted(out, record.mechanism);
  out += '}';
  return out;
}

// The conflict clause needs a unique key over from_id, to_id and edge_type. DO NOTHING leaves an
// existing edge untouched and reports no changed row, which is how write_edge tells the two cases
// apart. Parameter ?4 is the line here but the metadata in kUpdateEdge.
constexpr std::string_view kInsertEdge =
    "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, \"column\", metadata_json) "
    "VALUES (?1, ?2, 'uses', ?3, 1, ?4, 0, ?5) ON CONFLICT(from_id, to_id, edge_type) DO NOTHING";
// A repeated pair keeps its line and weight; its confidence is raised to at
// least the new one and its metadata replaced.
constexpr std::string_view kUpdateEdge =
    "UPDATE graph_edges SET confidence = MAX(COALESCE(confidence, ?3), ?3), metadata_json = ?4 "
    "WHERE from_id = ?1 AND to_id = ?2 AND edge_type = 'uses'";

// Bound by both statements. On an existing edge it acts as a floor: a stored 0.5 or null rises to
// it, while a stored 1.0 stays.
const double kDiConfidence = json::widen(0.9f);

// One edge; true when it was newly inserted.
Expected<bool, sqlite::Error> write_edge(sqlite::Connection& conn, const NodeRow& from, const NodeRow& to,
                                         const DiInjection& record) {
  const std::string metadata = edge_metadata(record);
  auto inserted = conn.execute_cached(kInsertEdge, from.id, to.id, kDiConfidence, record.line, metadata);
  if (!inserted) return unexpected(std::move(inserted).error());
  // A changed row means the pair was new. With none, the edge was already there and the update
  // below has to merge into it.
  if (*inserted > 0) return true;
  auto updated = conn.execute_cached(kUpdateEdge, from.id, to.id, kDiConfidence, metadata);
  if (!updated) return unexpected(std::move(updated).error());
  return false;
}

// "UserRepo (a.ts:3) names b.java::UserRepo, c.php::UserRepo": the end
// that stayed ambiguous, and up to three of the nodes it tied between.
std::string ambiguity(const std::string& name, const DiInjection& record, const Lookup& lookup) {
  std::string out = name + " (" + record.file + ":" + std::to_string(record.line) + ") names ";
  for (size_t i = 0; i < lookup.tied.size() && i < 3; ++i) out += (i == 0 ? "" : ", ") + lookup.tied[i]->id;
  // With five tied nodes the text lists three ids and then ", ..."; with exactly three it ends
  // after the third.
  return lookup.tied.size() > 3 ? out + ", ..." : out;
}

// Whether both ends were found; counts the record as unresolved or
// ambiguous (the consumer judged first) when not.
bool both_ends(const DiInjection& record, const Lookup& from, const Lookup& to, DiOutcome& outcome,
               std::string& last_ambiguity) {
  // The loop returns at the first end without a node, so a record adds to one counter at most. A
  // missing consumer with an ambiguous target counts as unresolved only.
  for (const auto& [name, end] : {std::pair{&record.consumer, &from}, std::pair{&record.injected_type, &to}}) {
    if (end->node != nullptr) continue;
    if (!end->ambiguous()) {
      ++outcome.unresolved;
      return false;
    }
    ++outcome.ambiguous;
    // Each ambiguous record overwrites the text, leaving the last one as the sample that
    // write_edges quotes.
    last_ambiguity = ambiguity(*name, record, *end);
    return false;
  }
  return true;
}

// Works record by record, so a failed write costs that record its edge and the loop goes on. Two
// records for the same new pair give upserts 2 and edges 1, and the edge ends up with the second
// record's metadata.
void write_edges(sqlite::Connection& conn, const NodeIndex& index, const std::vector<DiInjection>& records,
                 DiOutcome& outcome) {
  std::string last_ambiguity;
  for (const auto& record : records) {
    const Lookup from = index.consumer(record);
    const Lookup to = index.target(record);
    if (!both_ends(record, from, to, outcome, last_ambiguity)) continue;
    auto written = write_edge(conn, *from.node, *to.node, record);
    if (!written) {
      outcome.warnings.push_back("Dependency-injection edge not written: " + written.error().message);
      continue;
    }
    ++outcome.upserts;
    if (*written) ++outcome.edges;
  }
  if (outcome.ambiguous > 0) {
    outcome.warnings.push_back(std::to_string(outcome.ambiguous) +
                               " dependency injections were left without an edge: a name matched several nodes "
                               "equally near the injection's file (last: " + last_ambiguity + ")");
  }
}

}  // namespace

// The order of the calls is the order of the result, and scan_frameworks follows it when it
// gathers records.
std::vector<std::string> detect_frameworks(const fs::path& root) {
  std::vector<std::string> found;
  detect_java(root, found);
  detect_javascript(root, found);
  detect_python(root, found);
  detect_aspnet(root, found);
  if (exists(root, "composer.json") &&
      contains_any(manifest(root, "composer.json").value_or(""), {"laravel/framework", "illuminate/"})) {
    found.emplace_back("laravel");
  }
  if (exists(root, "Gemfile") && contains_any(manifest(root, "Gemfile").value_or(""), {"rails", "activerecord"})) {
    found.emplace_back("rails");
  }
  detect_go(root, found);
  return found;
}

std::vector<DiInjection> scan_frameworks(const fs::path& root, const std::vector<std::string>& frameworks,
                                         uint64_t max_file_bytes, std::vector<std::string>& warnings) {
  // One run serves all the scanners and collects their warnings, which is why these are copied out
  // after the loop rather than per framework.
  ScanRun run(root, max_file_bytes);
  std::vector<DiInjection> records;
  for (const auto& name : frameworks) {
    const auto hit = std::find_if(kScanners.begin(), kScanners.end(),
                                  [&](const Dispatch& d) { return d.framework == name; });
    // A name without a table row is passed over without a warning.
    if (hit == kScanners.end()) continue;
    for (auto& record : hit->scanner(run)) records.push_back(std::move(record));
  }
  warnings.insert(warnings.end(), run.warnings().begin(), run.warnings().end());
  return records;
}

void insert_di_edges(const Ostrel& graph, const std::vector<DiInjection>& records, DiOutcome& outcome) {
  if (records.empty()) return;  // nothing to place: the nodes need not be read
  // The transaction opens before the nodes are read, and the index loads through its connection,
  // so the ids looked up and the edges written belong to the same transaction.
  auto tx = graph.begin_write();
  if (!tx) {
    outcome.warnings.push_back("DI resolution: failed to get write connection: " + tx.error().message());
    return;
  }
  auto index = NodeIndex::load(tx->conn(), records);
  if (!index) {
    outcome.warnings.push_back("DI resolution: could not read the graph's nodes: " + index.error().message());
    return;
  }
  // Counts go to a local outcome first. Unresolved, ambiguous and warning lines describe the
  // records and are handed over whatever the commit does; edges and upserts describe stored rows
  // and must wait for it.
  DiOutcome written;
  write_edges(tx->conn(), *index, records, written);
  outcome.unresolved += written.unresolved;
  outcome.ambiguous += written.ambiguous;
  outcome.warnings.insert(outcome.warnings.end(), written.warnings.begin(), written.warnings.end());
  if (auto committed = tx->commit(); !committed) {
    outcome.warnings.push_back("DI resolution: edges not written: " + committed.error().message());
    // Returning here leaves edges and upserts as they were, so the build's edge total does not
    // gain rows that were not committed.
    return;
  }
  outcome.edges += written.edges;
  outcome.upserts += written.upserts;
}

DiScan scan_sources(const fs::path& root, uint64_t max_file_bytes) {
  DiScan scan;
  scan.frameworks = detect_frameworks(root);
  if (scan.frameworks.empty()) return scan;
  scan.records = scan_frameworks(root, scan.frameworks, max_file_bytes, scan.warnings);
  return scan;
}

DiOutcome apply_scan(const Ostrel& graph, DiScan scan) {
  DiOutcome outcome;
  outcome.frameworks = std::move(scan.frameworks);
  outcome.warnings = std::move(scan.warnings);
  // Taken before any lookup, so it also counts records that end up without an edge. The scan's
  // warnings are already in place, and insert_di_edges appends behind them.
  outcome.injections = scan.records.size();
  insert_di_edges(graph, scan.records, outcome);
  return outcome;
}

DiOutcome resolve_di(const Ostrel& graph, const fs::path& root) {
  return apply_scan(graph, scan_sources(root, graph.config().max_file_size));
}

}  // namespace ostrel::di
