// Real ostrel-build runs over a repository whose threat model is written only
// in source comments (Python, TypeScript, Go, Rust and Kotlin block
// comments): the synthesized report's ingestion record, the rows anchored to
// the annotated functions, and a report hash that is the same for two builds
// and for two checkouts at different paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/graph_fixture.h"
#include "support/project_build.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;
using testing::TempDir;

class InlineBuild : public testing::ProjectBuildTest {};

constexpr std::string_view kRows =
    "SELECT id, node_id, line, verb, severity, producer_node_id, anchor_agreement FROM annotations ORDER BY id";
constexpr std::string_view kState =
    "SELECT report_hash, wardline_version, annotations_count FROM wardline_state";

TEST_F(InlineBuild, TheSynthesizedReportIsIngested) {
  const fs::path db = build("wardline-inline");
  EXPECT_EQ(query_rows(db, "SELECT report_path FROM wardline_state"),
            (project() / ".wardline/inline-synthesized.virtual").string());
  EXPECT_EQ(query_rows(db, "SELECT wardline_version, repo, annotations_count FROM wardline_state"),
            "inline-fallback|NULL|11");
  // Every row carries the node of the function its comment stands above (the
  // decorated one included) or, for the comment inside Query, around. The
  // producer's anchor agrees but where it names a statement inside Query.
  // The TypeScript string that looks like an annotation gives nothing; the
  // exposure inherits nothing (its own [P1] says high).
  EXPECT_EQ(query_rows(db, kRows),
            "wd:actor:billing_admin|billing/Billing.kt::refund|4|actor|NULL|billing/Billing.kt::refund|agree\n"
            "wd:asset:users|app/handlers.py::list_users|11|asset|NULL|app/handlers.py::list_users|agree\n"
            "wd:boundary:api:users|core/lib.rs::connect|3|boundary|NULL|core/lib.rs::connect|agree\n"
            "wd:control:params|svc/store.go::Query|3|control|NULL|svc/store.go::Query|agree\n"
            "wd:entitles:billing_admin:refund:users:billing/Billing.kt:5|billing/Billing.kt::refund|5|entitles|NULL|"
            "billing/Billing.kt::refund|agree\n"
            "wd:exposes:users:sqli:app/handlers.py:12|app/handlers.py::list_users|12|exposes|high|"
            "app/handlers.py::list_users|agree\n"
            "wd:flows:api:users:web/api.ts:4|web/api.ts::loadUsers|4|flow|NULL|web/api.ts::loadUsers|agree\n"
            "wd:flows:browser:api:web/api.ts:4|web/api.ts::loadUsers|4|flow|NULL|web/api.ts::loadUsers|agree\n"
            "wd:handles:PII:users:svc/store.go:5|svc/store.go::Query|5|data|NULL|NULL|no-producer\n"
            "wd:mitigates:users:sqli:app/handlers.py:18|app/handlers.py::get_user|18|mitigates|NULL|"
            "app/handlers.py::get_user|agree\n"
            "wd:threat:sqli|web/api.ts::loadUsers|3|threat|high|web/api.ts::loadUsers|agree");
  // The vocabulary and relations come from the comments as from a report file.
  EXPECT_EQ(query_rows(db, "SELECT edge_type, from_id, to_id FROM graph_edges WHERE edge_type IN ('exposes', "
                           "'mitigates', 'dataflow', 'trustboundary', 'entitles') ORDER BY edge_type, from_id, to_id"),
            "dataflow|wd:asset:api|wd:asset:users\n"
            "dataflow|wd:asset:browser|wd:asset:api\n"
            "entitles|wd:actor:billing_admin|wd:asset:users\n"
            "exposes|wd:asset:users|wd:threat:sqli\n"
            "mitigates|wd:control:params|wd:threat:sqli\n"
            "trustboundary|wd:asset:api|wd:asset:users");
}

TEST_F(InlineBuild, TheReportHashIsTheSameForEveryBuildAndCheckout) {
  TempDir second_store;
  TempDir elsewhere;
  copy_fixture("wardline-inline");
  const fs::path first = build_project();
  const fs::path again = testing::run_ostrel_build(project(), second_store.path());
  // The other checkout lies below a directory named like a skipped one.
  const fs::path other_checkout = elsewhere / "build/checkout";
  fs::create_directories(other_checkout);
  fs::copy(project(), other_checkout, fs::copy_options::recursive);
  TempDir third_store;
  const fs::path moved = testing::run_ostrel_build(other_checkout, third_store.path());
  const std::string state = query_rows(first, kState);
  EXPECT_THAT(state, ::testing::MatchesRegex("[0-9a-f]{64}\\|inline-fallback\\|11"));
  EXPECT_EQ(query_rows(again, kState), state);
  EXPECT_EQ(query_rows(moved, kState), state);
  EXPECT_EQ(query_rows(moved, kRows), query_rows(first, kRows));
}

}  // namespace
}  // namespace ostrel
