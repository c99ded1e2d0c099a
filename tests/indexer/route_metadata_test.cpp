// Route registrations: visited last within their file, and their route keys
// copied onto the resolved calls edges of their handler.
#include "indexer/route_metadata.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/graph_fixture.h"

namespace ostrel::indexer {
namespace {

// The defaults build a plain call, so ref("<module>", "B") stands for a reference that registers
// no route. The field qualified_path is left unset; a test that needs it assigns it afterwards.
ExternalReference ref(std::string caller, std::string target, std::map<std::string, std::string> metadata = {},
                      EdgeType kind = EdgeType::Calls) {
  ExternalReference r;
  r.caller = std::move(caller);
  r.target = std::move(target);
  r.metadata = std::move(metadata);
  r.kind = kind;
  return r;
}

// Returns the metadata of a registration. Its keys come back out of the database in the same
// alphabetical order, because both this map and the expected JSON text are sorted by key.
std::map<std::string, std::string> route(std::string method, std::string path) {
  return {{"http_method", std::move(method)}, {"http_path", std::move(path)}, {"route_registration", "true"}};
}

// Sets the language to JavaScript whatever the path, so the src/views.py test below also runs with
// a JavaScript file. The path must lie under /repo, the root that apply() uses, to yield ids such
// as file:src/app.js.
ParsedFile file_with(std::string path, std::vector<ExternalReference> references) {
  ParsedFile f;
  f.path = std::move(path);
  f.language = Language::JavaScript;
  f.extraction.references = std::move(references);
  return f;
}

// B and D carry no route_registration key and keep their order in front; A and C follow in theirs,
// giving "BDAC". C shows that the key counts even when its value is empty, and D that a reference
// of another kind than calls is kept in the list.
TEST(RouteLastOrder, RegistrationsAfterTheOthersInExtractionOrder) {
  const std::vector<ExternalReference> refs = {
      ref("<module>", "A", route("GET", "/a")), ref("<module>", "B"),
      ref("<module>", "C", {{"route_registration", ""}}), ref("<module>", "D", {}, EdgeType::Uses)};
  std::string order;
  // The list holds pointers, so refs is a named vector that outlives the loop rather than a
  // temporary.
  for (const ExternalReference* r : indexer::route_last_order(refs)) order += r->target;
  EXPECT_EQ(order, "BDAC");
  EXPECT_TRUE(indexer::route_last_order({}).empty());
}

// Each test gets a new fixture and so a new graph. Updates go through a store opened by writer(),
// while changed() reads over a separate connection, so the tests see what has reached the database
// and not the state of the writing store.
class ApplyRouteMetadata : public ::testing::Test {
 protected:
  // Calls edges from the top level of src/app.js and from its function
  // setup; metadata "{}" everywhere.
  ApplyRouteMetadata() {
    // The rows are near misses for one another. Of the four top-level rows ending in healthCheck,
    // the unresolved one and the uses one must stay unchanged. getXuser and GET_USER would both
    // match get_user under SQL LIKE, where an underscore stands for any character and ASCII case
    // is ignored.
    graph_.exec(R"(
      INSERT INTO graph_edges (from_id, to_id, edge_type, metadata_json) VALUES
        ('file:src/app.js', 'src/app.js::healthCheck', 'calls', '{}'),
        ('file:src/app.js', 'lib/h.js::healthCheck', 'calls', '{}'),
        ('file:src/app.js', 'src/app.js::get_user', 'calls', '{}'),
        ('file:src/app.js', 'src/app.js::getXuser', 'calls', '{}'),
        ('file:src/app.js', 'src/app.js::GET_USER', 'calls', '{}'),
        ('file:src/app.js', 'unresolved:healthCheck', 'calls', '{}'),
        ('file:src/app.js', 'src/app.js::healthCheck', 'uses', '{}'),
        ('src/app.js::setup', 'src/app.js::healthCheck', 'calls', '{}');
    )");
  }

  // SQLite keeps the foreign_keys setting per connection, so it is switched off for every store
  // opened here; the constructor inserts edges without nodes for their ends. Failures throw
  // because gtest's ASSERT macros need a function that returns void.
  Ostrel writer() const {
    auto store = Ostrel::open_or_create(graph_.path(), OstrelConfig::oss());
    if (!store) throw std::runtime_error(store.error().message());
    if (!store->write_conn()->conn().execute_batch("PRAGMA foreign_keys = OFF")) throw std::runtime_error("pragma");
    return std::move(*store);
  }

  // Opens a store of its own for each call and closes it on return, before a test goes on to read
  // with changed().
  uint64_t apply(const std::vector<ParsedFile>& files) {
    Ostrel store = writer();
    std::vector<std::string> warnings;
    const uint64_t updated = indexer::apply_route_metadata(store, files, PathScope("/repo"), warnings);
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    return updated;
  }

  // "to_id edge_type metadata" of the changed edges of one scope.
  std::vector<std::string> changed(std::string_view from) {
    // A row counts as changed once its metadata differs from '{}', which holds only while the
    // inserted rows start out with exactly that text. Sorting by id returns them in insertion
    // order, and the expected lists rely on it.
    auto conn = graph_.connect();
    auto stmt = conn.prepare(
        "SELECT to_id || ' ' || edge_type || ' ' || metadata_json FROM graph_edges "
        "WHERE from_id = ?1 AND metadata_json <> '{}' ORDER BY id");
    if (!stmt || !stmt->bind(1, from)) throw std::runtime_error("query");
    std::vector<std::string> rows;
    (void)stmt->each_row([&](const sqlite::Statement& row) { rows.push_back(row.get<std::string>(0).value()); });
    return rows;
  }

  testing::TestGraph graph_;
};

TEST_F(ApplyRouteMetadata, TopLevelHandlerGetsTheRouteKeys) {
  ExternalReference handler = ref("<module>", "healthCheck", route("GET", "/health"));
  handler.qualified_path = "checks.healthCheck";
  // Two edges are hit, one to a handler in src/app.js and one to a handler of the same name in
  // lib/h.js. The second reference has neither route keys nor an edge and adds nothing to the
  // count.
  EXPECT_EQ(apply({file_with("/repo/src/app.js", {handler, ref("<module>", "other")})}), 2u);
  // The reference's qualified_path field is stored as one more key beside those from its metadata.
  const std::string keys =
      R"({"http_method":"GET","http_path":"/health","qualified_path":"checks.healthCheck","route_registration":"true"})";
  EXPECT_EQ(changed("file:src/app.js"), (std::vector<std::string>{"src/app.js::healthCheck calls " + keys,
                                                                  "lib/h.js::healthCheck calls " + keys}));
  // The setup edge has the same target, but the registration was made at the top level, so the
  // caller must match too.
  EXPECT_TRUE(changed("src/app.js::setup").empty());
}

TEST_F(ApplyRouteMetadata, HandlerNameMatchesExactlyAndCaseSensitively) {
  // A LIKE comparison would give 3 here, as getXuser and GET_USER would be hit as well.
  EXPECT_EQ(apply({file_with("/repo/src/app.js", {ref("<module>", "get_user", route("GET", "/u"))})}), 1u);
  const auto rows = changed("file:src/app.js");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("src/app.js::get_user calls ")) << rows[0];
}

// A handler whose id carries its qualified name (another symbol of its
// file has the plain one) is found by its node's name, and only by it.
TEST_F(ApplyRouteMetadata, AHandlerWithAQualifiedIdIsMatchedByName) {
  // The ids end in ".index" and ".indexer", not "::index", so only the name column can lead to the
  // handler. As indexer begins with index, a prefix match would raise the count to 2.
  graph_.exec(R"(
    INSERT INTO graph_nodes (id, level, node_type, name) VALUES
      ('src/views.py::Admin.index', 3, 'method', 'index'),
      ('src/views.py::Admin.indexer', 3, 'method', 'indexer');
    INSERT INTO graph_edges (from_id, to_id, edge_type, metadata_json) VALUES
      ('file:src/views.py', 'src/views.py::Admin.index', 'calls', '{}'),
      ('file:src/views.py', 'src/views.py::Admin.indexer', 'calls', '{}');
  )");
  EXPECT_EQ(apply({file_with("/repo/src/views.py", {ref("<module>", "index", route("GET", "/"))})}), 1u);
  EXPECT_EQ(changed("file:src/views.py"),
            (std::vector<std::string>{
                R"(src/views.py::Admin.index calls {"http_method":"GET","http_path":"/","route_registration":"true"})"}));
}

// Both registrations hit the same single edge: GET is written first, then POST replaces it. The
// result is 2 because hits are counted, not distinct rows.
TEST_F(ApplyRouteMetadata, LaterRegistrationWinsAndEveryHitCounts) {
  EXPECT_EQ(apply({file_with("/repo/src/app.js", {ref("setup", "healthCheck", route("GET", "/h")),
                                                  ref("setup", "healthCheck", route("POST", "/h"))})}),
            2u);
  EXPECT_EQ(changed("src/app.js::setup"),
            (std::vector<std::string>{
                R"(src/app.js::healthCheck calls {"http_method":"POST","http_path":"/h","route_registration":"true"})"}));
}

TEST_F(ApplyRouteMetadata, NothingToUpdate) {
  EXPECT_EQ(apply({}), 0u);
  // The first reference has route keys but no edge to its handler; the second has matching edges
  // but no route keys. Neither alone causes an update.
  EXPECT_EQ(apply({file_with("/repo/src/app.js", {ref("<module>", "unknownHandler", route("GET", "/x")),
                                                  ref("<module>", "healthCheck")})}),
            0u);
  EXPECT_TRUE(changed("file:src/app.js").empty());
}

TEST_F(ApplyRouteMetadata, PoisonedLockChangesNothing) {
  // The test keeps its own store because apply() would open another one, with a lock of its own,
  // and would also expect no warnings.
  Ostrel store = writer();
  try {
    // The guard must still be held when the exception is thrown: its release during unwinding is
    // what leaves the lock poisoned.
    auto guard = store.write_conn();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  std::vector<std::string> warnings;
  EXPECT_EQ(indexer::apply_route_metadata(
                store, {file_with("/repo/src/app.js", {ref("<module>", "healthCheck", route("GET", "/"))})},
                PathScope("/repo"), warnings),
            0u);
  // The failure comes back as a warning and a count of 0, not as an exception, so a caller has to
  // look at the warnings to tell it from having nothing to update.
  EXPECT_EQ(warnings, std::vector<std::string>{"Route metadata not applied: Lock poisoned"});
  EXPECT_TRUE(changed("file:src/app.js").empty());
}

}  // namespace
}  // namespace ostrel::indexer
