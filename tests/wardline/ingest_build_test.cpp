// Real ostrel-build runs over a small Python project with an annotation
// report: the rows, vocabulary nodes, relation and binding edges, rulings and
// the ingestion record it stores, wherever the report stands among the
// candidate paths, and the same rows from two builds.
#include <gtest/gtest.h>

#include "support/graph_fixture.h"
#include "support/project_build.h"
#include "util/sha256.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;
using testing::read_file;
using testing::TempDir;

// Adds only a suite name to ProjectBuildTest. A test gets its database path either from build(),
// which takes a fixture name, or by calling copy_fixture(), changing files under project() and
// then calling build_project(), in that order.
class WardlineBuild : public testing::ProjectBuildTest {};

// Columns come out joined by "|", with SQL NULL as the word NULL and one row per line, so each
// expected string can be read against this list from left to right. annotation_json and the three
// anchoring columns are left to other queries. ORDER BY id makes the text comparable: "#" sorts
// before letters, which puts "wd:entitles:#admin" ahead of "wd:entitles:auditor".
constexpr std::string_view kRowsDump =
    "SELECT id, node_id, file_path, line, end_line, verb, severity, cwe_refs, owasp_refs, data_classification, "
    "tag_id, is_shielded, accepted_by, expires, wardline_version FROM annotations ORDER BY id";
constexpr std::string_view kRulingsDump =
    "SELECT file_path, line, producer_node_id, structural_node_id, anchor_agreement, COUNT(*) FROM annotations "
    "GROUP BY file_path, line, producer_node_id, structural_node_id, anchor_agreement ORDER BY file_path, line";
// Comparing qualified_name with id prints 1 on a match, which spares the expected rows a second
// copy of each id. Level 1 selects the vocabulary nodes and leaves out the symbols of the indexed
// code.
constexpr std::string_view kVocabularyDump =
    "SELECT id, node_type, name, qualified_name = id, file_path, line_start, line_end, visibility, description, "
    "metadata_json FROM graph_nodes WHERE level = 1 ORDER BY id";
// The list of edge types keeps the graph's other edges out of the result, so a relation stored
// under a new type goes unchecked until it is added here.
constexpr std::string_view kRelationsDump =
    "SELECT edge_type, from_id, to_id, confidence, weight, line, column, metadata_json FROM graph_edges "
    "WHERE edge_type IN ('exposes', 'mitigates', 'dataflow', 'trustboundary', 'entitles', 'confirmed', 'accepts', "
    "'wardline_binds') ORDER BY edge_type, from_id, to_id";
// report_path is left out because it changes with the temporary project directory; tests that need
// it query it separately.
constexpr std::string_view kStateDump =
    "SELECT id, report_hash, wardline_version, repo, commit_sha, branch, generated_at, annotation_hash, "
    "annotations_count FROM wardline_state";

TEST_F(WardlineBuild, RowsAreAnchoredToTheCodeTheyDescribe) {
  // Relation ids end in file and line, so the two exposures of user-db to T1 keep a row each.
  // Assets, threats, controls and actors are keyed by their tag alone.
  const fs::path db = build("wardline/basic");
  // "db/models.py" matches app/db/models.py at a "/" boundary, never
  // mongodb/models.py (which also has a password_hash); "handlers.py" finds
  // app/api/handlers.py. The exposure on the comment line above the method
  // anchors to the method, the one above the decorated function to the
  // function. Absolute and climbing paths anchor to nothing.
  EXPECT_EQ(query_rows(db, kRowsDump),
            "wd:accepts:ghost:T1:app/api/handlers.py:15|app/api/handlers.py::list_users|app/api/handlers.py|15|NULL|"
            "accepts|NULL|NULL|NULL|NULL|NULL|1|sec-team|2030-01-01|2.1.0\n"
            "wd:actor:admin|app/api/handlers.py::get_user|app/api/handlers.py|1|NULL|actor|NULL|NULL|NULL|NULL|"
            "admin|0|NULL|NULL|2.1.0\n"
            "wd:asset:Session.Token|app/api/handlers.py::list_users|app/api/handlers.py|14|NULL|asset|NULL|NULL|"
            "NULL|NULL|Session.Token|1|NULL|NULL|2.1.0\n"
            "wd:asset:user-db|app/db/models.py::__init__|app/db/models.py|4|10|asset|NULL|NULL|NULL|NULL|user-db|0|"
            "NULL|NULL|2.1.0\n"
            "wd:audit:user-db:../basic/app/db/models.py:9|NULL|../basic/app/db/models.py|9|NULL|audit|NULL|NULL|"
            "NULL|NULL|NULL|0|NULL|NULL|2.1.0\n"
            "wd:audit:user-db:/etc/passwd:1|NULL|/etc/passwd|1|NULL|audit|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|"
            "2.1.0\n"
            "wd:boundary:user-db:Session.Token|app/api/handlers.py::get_user|app/api/handlers.py|1|NULL|boundary|"
            "NULL|NULL|NULL|NULL|user-db:Session.Token|0|NULL|NULL|2.1.0\n"
            "wd:confirmed:user-db:T1:app/db/models.py:10|app/db/models.py::password_hash|app/db/models.py|10|NULL|"
            "confirmed|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|2.1.0\n"
            "wd:control:auth|file:app/api/handlers.py|app/api/handlers.py|6|NULL|control|NULL|NULL|NULL|NULL|auth|0|"
            "NULL|NULL|2.1.0\n"
            "wd:entitles:#admin:read-users: user-db :app/api/handlers.py:10|app/api/handlers.py::get_user|"
            "app/api/handlers.py|10|NULL|entitles|NULL|NULL|NULL|NULL|#admin|0|NULL|NULL|2.1.0\n"
            "wd:entitles:auditor:read-logs:   :app/api/handlers.py:11|app/api/handlers.py::get_user|"
            "app/api/handlers.py|11|NULL|entitles|NULL|NULL|NULL|NULL|auditor|0|NULL|NULL|2.1.0\n"
            "wd:exposes:ghost:#T1:app/api/handlers.py:15|app/api/handlers.py::list_users|app/api/handlers.py|15|"
            "NULL|exposes|NULL|NULL|NULL|NULL|NULL|1|NULL|NULL|2.1.0\n"
            "wd:exposes:user-db:T1:app/api/handlers.py:4|app/api/handlers.py::get_user|app/api/handlers.py|4|NULL|"
            "exposes|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|2.1.0\n"
            "wd:exposes:user-db:T1:db/models.py:8|app/db/models.py::password_hash|db/models.py|8|NULL|exposes|high|"
            "328|NULL|NULL|NULL|0|NULL|NULL|2.1.0\n"
            "wd:flows:user-db:Session.Token:app/api/handlers.py:15|app/api/handlers.py::list_users|"
            "app/api/handlers.py|15|NULL|flow|NULL|NULL|NULL|NULL|NULL|1|NULL|NULL|2.1.0\n"
            "wd:handles:PII:user-db:app/db/models.py:14|app/db/models.py::load_user|app/db/models.py|14|NULL|data|"
            "NULL|NULL|NULL|PII|NULL|0|NULL|NULL|2.1.0\n"
            "wd:mitigates:Session.Token:T1:handlers.py:15|app/api/handlers.py::list_users|handlers.py|15|NULL|"
            "mitigates|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|2.1.0\n"
            "wd:mitigates:user-db:T1:app/api/handlers.py:6|app/api/handlers.py::get_user|app/api/handlers.py|6|NULL|"
            "mitigates|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|2.1.0\n"
            "wd:shield:app/api/handlers.py:14|NULL|app/api/handlers.py|14|16|shield|NULL|NULL|NULL|NULL|NULL|1|NULL|"
            "NULL|2.1.0\n"
            "wd:threat:T1|app/db/models.py::password_hash|app/db/models.py|8|NULL|threat|high|328,CWE-916|A02|NULL|"
            "T1|0|NULL|NULL|2.1.0");
  // The stored JSON keeps what the columns drop or resolve: the file as the report spells it, null
  // members as null, and end_line 10 where this row's end_line column is NULL. The reference
  // "cwe:328" is also the source of the bare 328 in cwe_refs.
  EXPECT_EQ(query_rows(db, "SELECT annotation_json FROM annotations WHERE id = 'wd:exposes:user-db:T1:db/models.py:8'"),
            R"({"asset":"user-db","threat":"T1","severity":"high","external_refs":["cwe:328"],"description":null,)"
            R"("location":{"file":"db/models.py","line":8,"end_line":10,"parent_symbol":null}})");
}

// The agreement value follows from which of the two node columns is filled. With no producer node
// it is "no-producer", whether or not the structure gives one; a producer node alone is
// "narrowed"; two equal nodes are "declared" and two different ones "conflict". The counts in the
// last column add up to the twenty annotations, so no row is left without a ruling.
TEST_F(WardlineBuild, EveryAnnotatedLineCarriesOneRuling) {
  const fs::path db = build("wardline/basic");
  // The control and the mitigation share line 6 of handlers.py: the later
  // resolution (the mitigation's anchor names get_user) rules both. The
  // confirmed exposure's anchor names load_user outside the method around
  // its line: the method is kept. A parent symbol is declared.
  EXPECT_EQ(query_rows(db, kRulingsDump),
            "../basic/app/db/models.py|9|NULL|NULL|no-producer|1\n"
            "/etc/passwd|1|NULL|NULL|no-producer|1\n"
            "app/api/handlers.py|1|NULL|app/api/handlers.py::get_user|no-producer|2\n"
            "app/api/handlers.py|4|NULL|app/api/handlers.py::get_user|no-producer|1\n"
            "app/api/handlers.py|6|app/api/handlers.py::get_user|NULL|narrowed|2\n"
            "app/api/handlers.py|10|NULL|app/api/handlers.py::get_user|no-producer|1\n"
            "app/api/handlers.py|11|NULL|app/api/handlers.py::get_user|no-producer|1\n"
            "app/api/handlers.py|14|NULL|app/api/handlers.py::list_users|no-producer|2\n"
            "app/api/handlers.py|15|NULL|app/api/handlers.py::list_users|no-producer|3\n"
            "app/db/models.py|4|NULL|app/db/models.py::__init__|no-producer|1\n"
            "app/db/models.py|8|NULL|app/db/models.py::password_hash|no-producer|1\n"
            "app/db/models.py|10|app/db/models.py::load_user|app/db/models.py::password_hash|conflict|1\n"
            "app/db/models.py|14|app/db/models.py::load_user|app/db/models.py::load_user|declared|1\n"
            "db/models.py|8|NULL|app/db/models.py::password_hash|no-producer|1\n"
            "handlers.py|15|NULL|app/api/handlers.py::list_users|no-producer|1");
}

// Both spellings of a threat are needed because edges use the one in the report: the exposure of
// ghost names "#T1", and its edge ends at wd:threat:#T1, which would be no node if only "T1" were
// stored. The blank asset of the second entitlement gets neither a node nor an edge, while "
// user-db " with its spaces is a node distinct from "user-db".
TEST_F(WardlineBuild, VocabularyRelationsAndBindings) {
  const fs::path db = build("wardline/basic");
  // Declared assets carry their place; referenced ones are "declared": false.
  // Threats, controls and actors come under both spellings; an actor only an
  // entitlement names has no place. An asset keyed by its path never takes
  // a description.
  EXPECT_EQ(query_rows(db, kVocabularyDump),
            "wd:actor:#admin|wardline_actor|Admin|1|app/api/handlers.py|1|NULL|public|NULL|"
            "{\"vocabulary\":true,\"wardline\":true}\n"
            "wd:actor:#auditor|wardline_actor|auditor|1|NULL|NULL|NULL|public|NULL|"
            "{\"vocabulary\":true,\"wardline\":true}\n"
            "wd:actor:admin|wardline_actor|Admin|1|app/api/handlers.py|1|NULL|public|NULL|"
            "{\"vocabulary\":true,\"wardline\":true}\n"
            "wd:actor:auditor|wardline_actor|auditor|1|NULL|NULL|NULL|public|NULL|"
            "{\"vocabulary\":true,\"wardline\":true}\n"
            "wd:asset: user-db |wardline_asset| user-db |1|NULL|NULL|NULL|public|NULL|"
            "{\"asset_tag\":\" user-db \",\"declared\":false,\"wardline\":true}\n"
            "wd:asset:Session.Token|wardline_asset|Session.Token|1|app/api/handlers.py|14|NULL|public|NULL|"
            "{\"asset_tag\":\"Session.Token\",\"declared\":true,\"wardline\":true}\n"
            "wd:asset:ghost|wardline_asset|ghost|1|NULL|NULL|NULL|public|NULL|"
            "{\"asset_tag\":\"ghost\",\"declared\":false,\"wardline\":true}\n"
            "wd:asset:user-db|wardline_asset|user-db|1|app/db/models.py|4|10|public|User records|"
            "{\"asset_tag\":\"user-db\",\"declared\":true,\"wardline\":true}\n"
            "wd:control:#auth|wardline_control|Auth|1|app/api/handlers.py|6|NULL|public|Request authentication|"
            "{\"vocabulary\":true,\"wardline\":true}\n"
            "wd:control:auth|wardline_control|Auth|1|app/api/handlers.py|6|NULL|public|Request authentication|"
            "{\"vocabulary\":true,\"wardline\":true}\n"
            "wd:threat:#T1|wardline_threat|Weak hash|1|app/db/models.py|8|NULL|public|NULL|"
            "{\"vocabulary\":true,\"wardline\":true}\n"
            "wd:threat:T1|wardline_threat|Weak hash|1|app/db/models.py|8|NULL|public|NULL|"
            "{\"vocabulary\":true,\"wardline\":true}");
  // Two exposures of user-db to T1 make one edge at the first one's line; the
  // entitlement with a blank asset has none; the asset's spaces are kept.
  // Bindings: the first source of an (asset, node) pair decides the origin.
  EXPECT_EQ(
      query_rows(db, kRelationsDump),
      "accepts|wd:asset:ghost|wd:threat:T1|1.0|1|15|0|{}\n"
      "confirmed|wd:asset:user-db|wd:threat:T1|1.0|1|10|0|{}\n"
      "dataflow|wd:asset:user-db|wd:asset:Session.Token|1.0|1|15|0|{\"mechanism\":\"tls \\\"1.3\\\"\"}\n"
      "entitles|wd:actor:#admin|wd:asset: user-db |1.0|1|10|0|{\"canonical_capability\":null,"
      "\"capability\":\"read-users\",\"imprecise\":false,\"inert\":false,\"threat\":\"T1\"}\n"
      "exposes|wd:asset:ghost|wd:threat:#T1|1.0|1|15|0|{}\n"
      "exposes|wd:asset:user-db|wd:threat:T1|1.0|1|8|0|{}\n"
      "mitigates|wd:asset:Session.Token|wd:threat:T1|1.0|1|15|0|{}\n"
      "mitigates|wd:control:auth|wd:threat:T1|1.0|1|6|0|{}\n"
      "trustboundary|wd:asset:user-db|wd:asset:Session.Token|1.0|1|1|0|{}\n"
      "wardline_binds|wd:asset:Session.Token|app/api/handlers.py::list_users|1.0|1|14|0|{\"origin\":\"declares\"}\n"
      "wardline_binds|wd:asset:ghost|app/api/handlers.py::list_users|1.0|1|15|0|{\"origin\":\"exposes\"}\n"
      "wardline_binds|wd:asset:user-db|app/api/handlers.py::get_user|1.0|1|4|0|{\"origin\":\"exposes\"}\n"
      "wardline_binds|wd:asset:user-db|app/api/handlers.py::list_users|1.0|1|15|0|{\"origin\":\"flow_source\"}\n"
      "wardline_binds|wd:asset:user-db|app/db/models.py::__init__|1.0|1|4|0|{\"origin\":\"declares\"}\n"
      "wardline_binds|wd:asset:user-db|app/db/models.py::load_user|1.0|1|14|0|{\"origin\":\"handles\"}\n"
      "wardline_binds|wd:asset:user-db|app/db/models.py::password_hash|1.0|1|8|0|{\"origin\":\"exposes\"}");
}

TEST_F(WardlineBuild, TheReportIsFoundAtEveryCandidatePath) {
  // Each pass has a report at just one of these paths, so this test shows that every path is
  // searched but not which one wins. Precedence is covered by the FindReport tests.
  const char* candidates[] = {"wardline-report.json", "threat-model.json", ".wardline/report.json",
                              ".wardline/wardline-report.json", ".wardline/threat-model.json"};
  for (const char* candidate : candidates) {
    SCOPED_TRACE(candidate);
    // Fresh directories in each pass keep an earlier report or database from satisfying the checks
    // of a later one.
    TempDir project;
    TempDir store;
    fs::copy(fs::path(OSTREL_FIXTURES) / "wardline/basic", project.path(), fs::copy_options::recursive);
    // fs::rename does not create missing parent directories, so .wardline has to exist before the
    // report is moved into it.
    fs::create_directories(project.path() / ".wardline");
    // The fixture already holds its report under the first name. For the other names it is moved,
    // not copied: a copy left at the root would be taken first and the candidate never reached.
    // The string_view makes this a comparison of text and not of pointers.
    if (std::string_view(candidate) != "wardline-report.json") {
      fs::rename(project.path() / "wardline-report.json", project.path() / candidate);
    }
    const fs::path db = testing::run_ostrel_build(project.path(), store.path());
    // The expected hash is taken from the report's raw bytes after the build, so it also relies on
    // the build leaving the report unchanged.
    const std::string hash = sha256_hex(read_file(project.path() / candidate));
    // The hash computed here is report_hash; "h1" is the separate annotation_hash. The final 20
    // must equal the number of stored rows, which is queried below.
    EXPECT_EQ(query_rows(db, kStateDump), "1|" + hash + "|2.1.0|example/basic|abc123|main|2024-05-01T10:00:00Z|h1|20");
    EXPECT_EQ(query_rows(db, "SELECT report_path FROM wardline_state"), (project.path() / candidate).string());
    EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM annotations"), "20");
  }
}

// Without a report all three places stay empty: no state row, no annotations and no vocabulary
// nodes. A state row here would make the repository look as if a report had been ingested.
TEST_F(WardlineBuild, ARepositoryWithoutAnnotationsHasNoIngestionRecord) {
  const fs::path db = build("resolve/go_calls");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM wardline_state"), "0");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM annotations"), "0");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM graph_nodes WHERE level = 1"), "0");
}

TEST_F(WardlineBuild, ARefusedReportLeavesTheRestOfTheGraph) {
  copy_fixture("wardline/basic");
  // This has to follow copy_fixture(), because it overwrites the fixture's valid report. The array
  // is closed by a brace, so parsing fails before any entry can be used.
  testing::write_file(project() / "wardline-report.json", "{\"assets\": [}");
  const fs::path db = build_project();
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM annotations"), "0");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM wardline_state"), "0");
  // The eight level 3 nodes come from the Python code, so this count shows that indexing went on
  // without the report.
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM graph_nodes WHERE level = 3"), "8");
}

// Both builds read the same project directory but write to separate stores, so each starts from
// nothing and even the absolute report_path has to agree.
TEST_F(WardlineBuild, TwoBuildsStoreTheSameRows) {
  TempDir first_store;
  TempDir second_store;
  copy_fixture("wardline/basic");
  const fs::path first = testing::run_ostrel_build(project(), first_store.path());
  const fs::path second = testing::run_ostrel_build(project(), second_store.path());
  // If both runs returned the same database, every comparison below would hold trivially.
  ASSERT_NE(first, second);
  // The first query adds annotation_json and the anchoring columns to what kRowsDump selects, so
  // differences in serialization or in rulings show up as well.
  const std::string_view dumps[] = {
      "SELECT id, node_id, file_path, line, end_line, verb, annotation_json, severity, cwe_refs, owasp_refs, "
      "data_classification, tag_id, is_shielded, accepted_by, expires, producer_node_id, structural_node_id, "
      "anchor_agreement, wardline_version FROM annotations ORDER BY id",
      kVocabularyDump, kRelationsDump, kStateDump, "SELECT report_path FROM wardline_state"};
  for (std::string_view dump : dumps) {
    const std::string rows = query_rows(first, dump);
    // Two empty results would compare equal, so each dump must first prove that it selects
    // something.
    EXPECT_FALSE(rows.empty()) << dump;
    EXPECT_EQ(rows, query_rows(second, dump)) << dump;
  }
}

}  // namespace
}  // namespace ostrel
