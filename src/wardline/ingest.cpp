/*
 * Replaces the annotation facts of a graph with those of one report, inside a single write
 * transaction. The earlier facts are deleted, then vocabulary, annotation rows and asset bindings
 * are written, while a shared anchor resolver gathers a record of the lines it rules on. Those
 * records are written back onto the rows, the report is recorded, and a census of the result feeds
 * the warnings. A summary of counts passes through the steps and is returned after the commit. The
 * outer entry points join this to the search for a report and turn a failure into a warning.
 */
#include "wardline/ingest.h"

#include "store/wardline_anchor.h"
#include "util/sha256.h"
#include "util/text.h"
#include "wardline/steps.h"

namespace ostrel::wardline {

namespace fs = std::filesystem;

namespace {

// What a new ingestion clears. An edge or node type that ingestion writes has to be listed here,
// or its old entries would outlive the report they came from. Edges go before the nodes they may
// join, and types not listed are left alone.
constexpr std::string_view kDeletions[] = {
    "DELETE FROM annotations",
    "DELETE FROM graph_edges WHERE edge_type IN ('exposes', 'mitigates', 'dataflow', 'trustboundary', "
    "'wardline_binds', 'entitles', 'confirmed', 'accepts')",
    "DELETE FROM graph_nodes WHERE node_type IN ('wardline_asset', 'wardline_threat', 'wardline_control', "
    "'wardline_actor')",
};
// Rows are matched by file and line, not by a row id, so several annotations on one line all
// receive the same ruling. The parameters are bound by position in `write_rulings`.
constexpr std::string_view kRulingSql =
    "UPDATE annotations SET producer_node_id = ?1, structural_node_id = ?2, anchor_agreement = ?3 "
    "WHERE file_path = ?4 AND line = ?5";
// The id is the constant 1, so the record of a new ingestion takes the place of the one before it
// instead of adding to a history.
constexpr std::string_view kRecordSql =
    "INSERT OR REPLACE INTO wardline_state (id, report_path, report_hash, wardline_version, repo, commit_sha, "
    "branch, generated_at, annotation_hash, annotations_count) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

using Fatal = Expected<void, OstrelError>;

// The separator goes before each item but the first, so one item stands bare and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// What the report says of its own parse and scope.
void note_report_scope(const WardlineReport& report, const fs::path& path, IngestLog& log) {
  const std::string where = text::repair_utf8(path.native());
  // Points into `report`, and is null when either the metadata or its parse state is absent. The
  // two cases mean the same here: unknown, which is reported as information, while a known state
  // without errors or unparsed lines gives no event.
  const ReportParseState* parse = report.metadata && report.metadata->parse ? &*report.metadata->parse : nullptr;
  if (parse == nullptr) {
    log.info(
        "Wardline parse state unknown: this report does not say which annotations its parse could not read (it "
        "is inline-synthesised, or older than wardline 2.1.0). That is not the same as having read them all.",
        {{"report", where}});
  } else if (parse->errors != 0 || parse->unparsed_annotations != 0) {
    log.warn("Wardline could not read " + std::to_string(parse->unparsed_annotations) +
                 " annotation line(s) in this repository, so the graph does not hold them. Run `wardline "
                 "validate .` to see which.",
             {{"errors", std::to_string(parse->errors)},
              {"warnings", std::to_string(parse->warnings)},
              {"unparsed_annotations", std::to_string(parse->unparsed_annotations)},
              {"report", where}});
  }
  // The presence of the list marks the report as narrowed, whatever its length.
  if (report.filtered_by_features) {
    log.warn("wardline: ingesting a report narrowed to " + std::to_string(report.filtered_by_features->size()) +
                 " feature(s). The graph will describe only those features, not the repository — anything "
                 "reading it as a complete threat model will understate the risk.",
             {{"features", joined(*report.filtered_by_features, ", ")}});
  }
}

// Stops at the first statement that fails. The deletions made before it are undone with the rest,
// because the caller then returns without committing.
Fatal delete_earlier_facts(sqlite::Connection& conn) {
  for (std::string_view sql : kDeletions) {
    if (auto done = conn.execute(sql); !done) return unexpected(OstrelError::database(std::move(done).error()));
  }
  return {};
}

// The anchoring columns of every annotated line, from the resolver's records.
Fatal write_rulings(sqlite::Connection& conn, const AnchorResolver& resolver, IngestLog& log) {
  // A statement that cannot be prepared ends the ingestion, since no ruling could be written at
  // all. A single record that fails later costs only its own ruling and is a warning.
  auto stmt = conn.prepare(kRulingSql);
  if (!stmt) return unexpected(OstrelError::database(std::move(stmt).error()));
  for (const AnchorRecord& r : resolver.records()) {
    auto bound = stmt->bind_all(r.producer, r.structural, to_text(r.agreement), r.file, r.line);
    // A binding error is carried over into `ran`, so the one check below reports both kinds of
    // failure and a statement that was not fully bound is never run.
    auto ran = bound ? stmt->run() : Expected<int64_t, sqlite::Error>(unexpected(bound.error()));
    // Done after failures too, so that the next record starts from a statement ready to be bound
    // again.
    stmt->reset();
    if (!ran) log.warn("wardline: anchor ruling update failed: " + ran.error().message);
  }
  return {};
}

// Takes the field as a member pointer, so that absent metadata and an absent field both come out
// as an empty optional.
std::optional<std::string> meta_field(const WardlineReport& r, std::optional<std::string> ReportMetadata::*field) {
  return r.metadata ? (*r.metadata).*field : std::nullopt;
}

Fatal write_record(sqlite::Connection& conn, const WardlineReport& r, const fs::path& path, const std::string& hash,
                   const IngestSummary& summary) {
  // Events show a repaired path, but the record is data: a path that is not UTF-8 is left out here
  // instead of being stored under a changed name.
  std::optional<std::string> path_text;
  if (text::is_valid_utf8(path.native())) path_text = path.native();
  // The arguments follow ?1 to ?9 of the statement by position, so a column added there needs its
  // argument at the same place here.
  auto done = conn.execute(kRecordSql, path_text, hash, meta_field(r, &ReportMetadata::wardline_version),
                           meta_field(r, &ReportMetadata::repo), meta_field(r, &ReportMetadata::commit_sha),
                           meta_field(r, &ReportMetadata::branch), r.generated_at,
                           meta_field(r, &ReportMetadata::annotation_hash), summary.annotations);
  if (!done) return unexpected(OstrelError::database(std::move(done).error()));
  return {};
}

// Counts how the code annotations were anchored and warns about those that
// no call-graph query will find.
AnchorCensus take_census(sqlite::Connection& conn, IngestSummary& summary, IngestLog& log) {
  // Counted through the writing connection, so the census sees the rows of this transaction before
  // they are committed.
  AnchorCensus census = wardline_anchor::anchoring_census(conn);
  summary.anchored_to_symbol = census.on_symbol;
  summary.anchored_to_file = census.on_file;
  summary.unanchored = census.unanchored;
  // An annotation on a file node counts as missed, because call-graph queries start from symbols.
  // With 7 on symbols, 2 on files and 1 on no node, the message says 3 of 10.
  if (const uint64_t missed = census.on_file + census.unanchored; missed != 0) {
    log.warn("wardline: " + std::to_string(missed) + " of " + std::to_string(missed + census.on_symbol) +
                 " code annotations did not reach a symbol node. They are in the graph and invisible to every "
                 "query that walks the call graph — query_reachable_exposures, impact, test-reach and dead-code "
                 "will all answer as though they were not declared.",
             {{"to_symbol", std::to_string(census.on_symbol)},
              {"to_file", std::to_string(census.on_file)},
              {"unanchored", std::to_string(census.unanchored)},
              {"examples", joined(census.unanchored_examples, ", ")}});
  }
  // Looked up with find because indexing would insert a zero entry for "conflict", which
  // `note_completion` would then print.
  if (auto it = census.agreement.find("conflict"); it != census.agreement.end() && it->second != 0) {
    log.warn("wardline: " + std::to_string(it->second) +
                 " code annotation(s) anchored differently under the producer's tree-sitter rule than under "
                 "line-range resolution. The line-range answer was kept; one of the two names the wrong symbol, "
                 "and every query that walks from it answers about that symbol.",
             {{"conflicts", std::to_string(it->second)}, {"examples", joined(census.conflict_examples, "; ")}});
  }
  // Not fatal: the counts above are kept and may be too low.
  if (census.read_error)
    log.warn("wardline: the anchoring census could not read every row: " + census.read_error->message);
  return census;
}

// Has to run after the last step that uses the resolver, because its refusals and its read error
// build up over all lookups.
void note_resolver_faults(const AnchorResolver& resolver, IngestLog& log) {
  if (resolver.refused_locations() != 0) {
    log.warn("wardline: " + std::to_string(resolver.refused_locations()) +
             " annotation location(s) name a file that is not repository-relative (an absolute path or one "
             "climbing with \"..\"); they are stored without a node");
  }
  if (resolver.read_error()) {
    log.warn("wardline: an anchor lookup failed and counted as no match: " + *resolver.read_error());
  }
}

void note_completion(const IngestSummary& s, const AnchorCensus& census, IngestLog& log) {
  // Gives a text such as "{conflict: 2}", or "{}" without verdicts. A length above 1 means that an
  // entry already follows the brace, so a comma is due.
  std::string agreement = "{";
  for (const auto& [verdict, count] : census.agreement) {
    if (agreement.size() > 1) agreement += ", ";
    agreement += verdict + ": " + std::to_string(count);
  }
  log.info("Wardline ingestion complete", {{"annotations", std::to_string(s.annotations)},
                                           {"edges", std::to_string(s.edges)},
                                           {"shields", std::to_string(s.shields)},
                                           {"data_classifications", std::to_string(s.data_classifications)},
                                           {"anchored_to_symbol", std::to_string(s.anchored_to_symbol)},
                                           {"anchored_to_file", std::to_string(s.anchored_to_file)},
                                           {"unanchored", std::to_string(s.unanchored)},
                                           {"anchor_agreement", agreement + "}"}});
}

}  // namespace

Expected<IngestSummary, OstrelError> ingest_report(const Ostrel& store, const WardlineReport& report,
                                                   const fs::path& report_path, const std::string& report_hash,
                                                   const fs::path& root, IngestLog& log) {
  // Every return before the commit below leaves the transaction uncommitted, which is how a
  // failure takes back the deletions as well.
  auto tx = store.begin_write();
  if (!tx) return unexpected(std::move(tx).error());
  sqlite::Connection& conn = tx->conn();
  // One resolver serves both the annotation rows and the asset bindings, so its records and fault
  // counts cover the two together.
  AnchorResolver resolver(conn, root);

  IngestSummary summary;
  if (report.metadata) {
    summary.wardline_version = report.metadata->wardline_version;
    summary.parse = report.metadata->parse;
  }
  note_report_scope(report, report_path, log);
  // Taken from the report itself and not from rows written.
  summary.shields = report.shields.size();

  // Has to come before any write, as it deletes by table and type and would remove the new facts
  // too.
  if (auto deleted = delete_earlier_facts(conn); !deleted) return unexpected(std::move(deleted).error());
  materialise_vocabulary(conn, report, summary, log);
  if (auto rows = write_annotation_rows(conn, resolver, report, summary, log); !rows) {
    return unexpected(OstrelError::database(std::move(rows).error()));
  }
  materialise_asset_bindings(conn, resolver, report, summary, log);
  // Comes after both steps that resolve anchors, so that all their records exist, and after the
  // rows are inserted, because an UPDATE has no effect on rows that are not there yet.
  if (auto ruled = write_rulings(conn, resolver, log); !ruled) return unexpected(std::move(ruled).error());
  // Written this late because it stores the number of annotations, which is final only once the
  // rows are in.
  if (auto recorded = write_record(conn, report, report_path, report_hash, summary); !recorded) {
    return unexpected(std::move(recorded).error());
  }
  // Follows the rulings so that it counts the anchoring columns as they will stay.
  const AnchorCensus census = take_census(conn, summary, log);
  note_resolver_faults(resolver, log);
  note_completion(summary, census, log);
  // Nothing is kept until this succeeds. A failed commit is returned like any earlier failure,
  // without a summary.
  if (auto committed = tx->commit(); !committed) return unexpected(std::move(committed).error());
  return summary;
}

Discovery discover(const fs::path& root) {
  Discovery discovery;
  discovery.found = find_report(root, discovery.log);
  return discovery;
}

IngestOutcome ingest_discovered(const Ostrel& store, Discovery discovery, const fs::path& root) {
  // Refers to the log inside the by-value parameter, so ingestion events are appended behind those
  // of the search.
  IngestLog& log = discovery.log;
  IngestOutcome outcome;
  if (const auto& found = discovery.found) {
    auto summary = ingest_report(store, found->report, found->path, found->hash, root, log);
    if (summary) {
      outcome.annotations = summary->annotations;
      outcome.edges = summary->edges;
    } else {
      // The message is read before the next line moves the error out. The counts of `outcome` keep
      // their zeros, in line with a transaction that was not committed.
      log.warn("Wardline ingestion failed: " + summary.error().message());
      outcome.failure = std::move(summary).error();
    }
  }
  // Collected at the end, so the failure warning is included and is the last one. Without a report
  // this still hands on what the search had to say.
  outcome.warnings = log.warnings();
  outcome.events = log.events();
  return outcome;
}

IngestOutcome ingest(const Ostrel& store, const fs::path& root) {
  return ingest_discovered(store, discover(root), root);
}

}  // namespace ostrel::wardline
