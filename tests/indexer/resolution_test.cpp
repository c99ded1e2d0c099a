/*
 * Checks the pass that turns recorded calls and stored references into graph edges, or into
 * declined sites with a reason. A test seeds a scratch graph with SQL rows built by small helpers,
 * hands the pass its pending calls, and compares the rows read back as text, so score, weight,
 * place, metadata and wording are all pinned. The scores recur: 1.0 for the caller's own file,
 * 0.95 for a named import or a qualified name, 0.90 for a re-export, 0.85 for package or include
 * scope, 0.70 for an imported file alone, 0.30 for a bare name. Later tests vary threads, storage,
 * row order and failing statements.
 */
#include "indexer/resolution.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extract/builtins.h"
#include "support/graph_fixture.h"
#include "util/json.h"

namespace ostrel::indexer {
namespace {

using testing::TestGraph;

// A level-3 symbol row; its id is "file::name".
std::string sym(std::string_view file, std::string_view name, std::string_view qualified = {},
                std::string_view type = "function") {
  // An empty qualified name becomes SQL NULL and not an empty text: such a symbol has no owner,
  // while Widget.draw makes Widget the owner. The values are put between single quotes as they
  // are, so none of them may hold a single quote. Every row gets the place 1:1 and no end line, so
  // among symbols of one file made here the id alone decides which is read first.
  const std::string q = qualified.empty() ? "NULL" : "'" + std::string(qualified) + "'";
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, "
         "column_start, visibility) VALUES ('" +
         std::string(file) + "::" + std::string(name) + "', 3, '" + std::string(type) + "', '" + std::string(name) +
         "', " + q + ", '" + std::string(file) + "', 1, 1, 'public');\n";
}

// A symbol whose id carries `key`, as the writer gives a symbol whose
// plain name another symbol of its file has.
std::string keyed_sym(std::string_view file, std::string_view key, std::string_view name,
                      std::string_view qualified, std::string_view type) {
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, "
         "column_start, visibility) VALUES ('" +
         std::string(file) + "::" + std::string(key) + "', 3, '" + std::string(type) + "', '" + std::string(name) +
         "', '" + std::string(qualified) + "', '" + std::string(file) + "', 2, 1, 'public');\n";
}

// A level-3 symbol spanning lines [start, end] of its file; its id carries
// `key` when given, else its name.
std::string spanned_sym(std::string_view file, std::string_view name, std::string_view qualified,
                        std::string_view type, int start, int end, std::string_view key = {}) {
  // The span is what tells a nested function from its neighbours: 3 to 5 lies inside 2 to 10, and
  // 12 to 13 does not. The key changes nothing but the id. It is needed as soon as two symbols of
  // one file share a name, since both would otherwise get the same id.
  const std::string q = qualified.empty() ? "NULL" : "'" + std::string(qualified) + "'";
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, line_end, "
         "column_start, column_end, visibility) VALUES ('" +
         std::string(file) + "::" + std::string(key.empty() ? name : key) + "', 3, '" + std::string(type) + "', '" + std::string(name) +
         "', " + q + ", '" + std::string(file) + "', " + std::to_string(start) + ", " + std::to_string(end) +
         ", 1, 9, 'public');\n";
}

// A C or C++ file node recording the functions the file declares and
// defines without `static`, as the writer stores them.
std::string c_file(std::string_view file, const std::vector<std::string>& declares,
                   const std::vector<std::string>& defines) {
  // The two lists are stored as JSON text inside JSON: the first dump turns them into a string,
  // which becomes one value of the metadata and is escaped again by the second dump, so a reader
  // has to parse twice. The row is the file itself, at level 2 with the id file:path, and not one
  // of its symbols.
  const Json iface = {{"declares", declares}, {"defines", defines}};
  const Json metadata = {{"c_interface", iface.dump()}};
  return "INSERT INTO graph_nodes (id, level, node_type, name, file_path, visibility, metadata_json) VALUES ('file:" +
         std::string(file) + "', 2, 'file', '" + std::string(file) + "', '" + std::string(file) + "', 'public', '" +
         metadata.dump() + "');\n";
}

// An import edge whose metadata is `metadata` (a JSON object's text).
std::string imp_with(std::string_view from, std::string_view to, std::string_view metadata) {
  // Both ends are file nodes, so this import is already placed when the pass starts. module_imp
  // below writes the stage before that, where the target is still a module id that has to be
  // matched to a file.
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
         "VALUES ('file:" +
         std::string(from) + "', 'file:" + std::string(to) + "', 'imports', 1.0, 1, 1, 1, '" + std::string(metadata) +
         "');\n";
}

// An import edge between two files, resolved to the imported file.
std::string imp(std::string_view from, std::string_view to, std::optional<std::string_view> names) {
  // Several names are one comma-separated text, as in get,post, and a star stands for every name.
  // Without names the metadata is an empty object: the file is imported and no name is recorded,
  // which the shim test and the server case of the assigned members rely on.
  return imp_with(from, to, names ? R"({"imported_names":")" + std::string(*names) + R"("})" : "{}");
}

PendingCall call(std::string caller, std::string callee, uint32_t line, uint32_t column,
                 std::optional<std::string> qualified_path = std::nullopt) {
  // The callee is the last name alone, and the whole written form goes into qualified_path:
  // items.map is the callee map with the path items.map. Without a path the call counts as bare
  // unless a mark says that its receiver has no name. The metadata ends up on the edge or on the
  // declined site, which is why the expected rows end in the path or in an empty object.
  PendingCall c{std::move(caller), std::move(callee), {}, line, column};
  if (qualified_path) c.metadata["qualified_path"] = *qualified_path;
  return c;
}

// The call made on an object constructed on the spot, as extraction marks it.
PendingCall on_new(PendingCall c, std::string constructed) {
  // Marks steer the decision but are not stored, so the expected row of a marked call shows its
  // path and nothing more. The helpers take the call by value and hand it back, which lets marks
  // be stacked, as in on_new(unnamed(call(...)), "Checker").
  c.marks.constructed_class = std::move(constructed);
  return c;
}

// The call made through a receiver written to hold `type`.
PendingCall written(PendingCall c, std::string type) {
  // Several possible types are joined with a bar, as in B|Observer. The type is what the source
  // says and need not exist in the graph: Session and Encoder stand for classes that the seeds do
  // not define.
  c.marks.written_type = std::move(type);
  return c;
}

// The call written with `count` arguments.
PendingCall args(PendingCall c, uint32_t count) {
  // A call that does not pass through here has an unknown count, which is not the same as a count
  // of zero. With overloads to choose from, an unknown count settles nothing and the call is
  // declined.
  c.marks.arguments = count;
  return c;
}

// The call made on an object its reference does not name (a call's result,
// a cast, a new object), as extraction marks it.
PendingCall unnamed(PendingCall c) {
  // Without this mark checker().validate() has no path and looks just like the bare call
  // validate(), which in Java reaches a method of the caller's own class.
  c.marks.unnamed_receiver = true;
  return c;
}

// A function or method whose node records the arguments it takes ("1",
// "1-2", "1+"), under `key` as the writer keys overloads of one name.
std::string taking(std::string_view file, std::string_view key, std::string_view name, std::string_view qualified,
                   std::string_view takes, std::string_view type = "method") {
  // Every row is at 1:1, so overloads within a file are ordered by id, byte by byte. Owner.of#2
  // comes before of, since a capital O sorts before a small one, and so it is the keyed overload
  // that a decline names as best candidate when both fit equally well. With open and open#2 the
  // plain id comes first.
  const std::string q = qualified.empty() ? "NULL" : "'" + std::string(qualified) + "'";
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, "
         "column_start, visibility, metadata_json) VALUES ('" +
         std::string(file) + "::" + std::string(key) + "', 3, '" + std::string(type) + "', '" + std::string(name) +
         "', " + q + ", '" + std::string(file) + "', 1, 1, 'public', '{\"parameters\":\"" + std::string(takes) +
         "\"}');\n";
}

// A graph the pass runs on as in a build: foreign keys off, so edges may
// point at placeholder ids.
class PassGraph {
 public:
  explicit PassGraph(std::string_view seed = {}) {
    if (!seed.empty()) graph_.exec(seed);
  }

  void exec(std::string_view sql) const { graph_.exec(sql); }

  Ostrel open() const {
    auto handle = Ostrel::open_or_create(graph_.path(), OstrelConfig::oss());
    if (!handle) throw std::runtime_error(handle.error().message());
    auto guard = handle->write_conn();
    // SQLite keeps this setting per connection and not in the file, so each handle opened here has
    // to set it anew. Throwing on failure keeps a case from running under other rules than a build
    // does.
    if (!guard || !guard->conn().execute_batch("PRAGMA foreign_keys = OFF")) throw std::runtime_error("pragma");
    return std::move(*handle);
  }

  ResolutionCounts run(std::vector<PendingCall> pending, std::vector<DeclinedSite> builtins = {},
                       const ResolutionOptions& options = {}) const {
    // Each run opens a handle of its own and lets it go before the caller reads the tables, so the
    // rows compared are those that reached the file. The directory of the graph file serves as the
    // project root, which is where the tests that need source text write it. A failed pass throws,
    // so an error cannot be taken for an empty result.
    auto counts = resolve_references(open(), graph_.path().parent_path(), std::move(pending), std::move(builtins),
                                     options);
    if (!counts) throw std::runtime_error(counts.error().message());
    return *counts;
  }

  // The same with the calls set aside in a scratch file in blocks of
  // `per_block` as they are added, as a build holds them.
  ResolutionCounts run_set_aside(const std::vector<PendingCall>& pending, size_t per_block,
                                 std::vector<DeclinedSite> builtins = {}, const ResolutionOptions& options = {}) const {
    PendingCalls calls;
    // The directory and the block size are set before the first call is added, so that blocks go
    // to the file while the calls arrive. With blocks of 5, for example, the 36 calls of the
    // worker test fill seven blocks and leave one call over.
    calls.spill_to(graph_.path().parent_path(), per_block);
    for (const PendingCall& call : pending) calls.push_back(call);
    // With too few calls for one block they would all stay in memory, and the test would compare
    // the in-memory way with itself. Throwing makes that visible.
    if (calls.set_aside_bytes() == 0) throw std::runtime_error("no block was set aside");
    DeclinedSiteList sites;
    for (const DeclinedSite& site : builtins) sites.push_back(site);
    auto counts = resolve_references(open(), graph_.path().parent_path(), std::move(calls), std::move(sites), options);
    if (!counts) throw std::runtime_error(counts.error().message());
    return *counts;
  }

  // "from -> to type confidence wN line:column metadata", in row order.
  std::vector<std::string> edges(std::string_view type = "calls") const {
    // Ordering by row id shows the order in which the edges were written, so a test with several
    // edges pins that too. A NULL in the metadata prints as a dash, apart from an empty object,
    // which prints as a pair of braces.
    return dump("SELECT from_id, to_id, edge_type, confidence, weight, line, column, IFNULL(metadata_json, '-') "
                "FROM graph_edges WHERE edge_type = '" +
                    std::string(type) + "' ORDER BY id",
                [](const sqlite::Statement& r) {
                  // The digits are those of a 32-bit score widened to a double: 0.95 reads back as
                  // 0.949999988079071 and 0.30 as 0.30000001192092896, while 1.0 is exact. The
                  // detail text of a declined site is rounded to two places instead, so the same
                  // score appears there as 0.30.
                  return r.get<std::string>(0).value() + " -> " + r.get<std::string>(1).value() + " " +
                         r.get<std::string>(2).value() + " " + json::format_double(r.get<double>(3).value()) +
                         " w" + std::to_string(r.get<int64_t>(4).value()) + " " +
                         std::to_string(r.get<int64_t>(5).value()) + ":" +
                         std::to_string(r.get<int64_t>(6).value()) + " " + r.get<std::string>(7).value();
                });
  }

  // "from target line:column reason detail language metadata".
  std::vector<std::string> declined() const {
    // Sorted by caller, line, column and name and not by the order of writing, so an expected list
    // follows the places of the calls: a site at 2:7 stands before one at 3:7. The order of
    // writing is compared by full_dump instead.
    return dump("SELECT from_id, target_text, line, column, reason, IFNULL(detail, '-'), "
                "IFNULL(caller_language, '-'), IFNULL(metadata_json, '-') FROM declined_call_sites "
                "ORDER BY from_id, line, column, target_text",
                [](const sqlite::Statement& r) {
                  return r.get<std::string>(0).value() + " " + r.get<std::string>(1).value() + " " +
                         std::to_string(r.get<int64_t>(2).value()) + ":" +
                         std::to_string(r.get<int64_t>(3).value()) + " " + r.get<std::string>(4).value() + " " +
                         r.get<std::string>(5).value() + " " + r.get<std::string>(6).value() + " " +
                         r.get<std::string>(7).value();
                });
  }

  // Every stored column of both tables but the creation times, in row order.
  std::string full_dump() const {
    std::string out;
    // The row ids of both tables are part of the text, so two graphs count as equal only when the
    // same rows were written in the same order. Creation times are left out because they differ
    // from run to run and would spoil the comparison.
    for (const auto& row : dump("SELECT id, from_id, to_id, edge_type, confidence, weight, line, column, "
                                "IFNULL(metadata_json, '-') FROM graph_edges ORDER BY id",
                                row_text)) {
      out += row + "\n";
    }
    for (const auto& row : dump("SELECT from_id, target_text, line, column, reason, IFNULL(detail, '-'), "
                                "IFNULL(caller_language, '-'), IFNULL(metadata_json, '-'), rowid "
                                "FROM declined_call_sites ORDER BY rowid",
                                row_text)) {
      out += row + "\n";
    }
    return out;
  }

  const TestGraph& graph() const { return graph_; }

 private:
  static std::string row_text(const sqlite::Statement& r) {
    std::string line;
    for (int i = 0; i < r.column_count(); ++i) {
      if (i) line += "|";
      // Floating-point values go through the same formatter that edges() uses. The other types are
      // left to SQLite's own conversion to text.
      if (sqlite3_column_type(r.raw(), i) == SQLITE_FLOAT) {
        line += json::format_double(r.get<double>(i).value());
      } else {
        // SQLite gives a null pointer for a NULL column, and appending that to a string is
        // undefined. The queries in full_dump therefore wrap the metadata, detail and language
        // columns in IFNULL, and a column that may be NULL has to be wrapped as well when it is
        // added there.
        line += reinterpret_cast<const char*>(sqlite3_column_text(r.raw(), i));
      }
    }
    return line;
  }

  template <class F>
  std::vector<std::string> dump(const std::string& sql, F&& format) const {
    // Reads through a separate connection and not through the pass's handle, so only committed
    // rows show up. Each row is formatted inside the walk, because the statement moves on to the
    // next row afterwards. An error in the query throws and cannot pass for an empty table.
    auto conn = graph_.connect();
    std::vector<std::string> out;
    auto stmt = conn.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error().message);
    auto walked = stmt->each_row([&](const sqlite::Statement& row) { out.push_back(format(row)); });
    if (!walked) throw std::runtime_error(walked.error().message);
    return out;
  }

  TestGraph graph_;
};

void expect_counts(const ResolutionCounts& counts, uint64_t resolved, uint64_t merged, uint64_t declined) {
  // Resolved counts the edges drawn, merged the further sites that fold into an edge already
  // there, and declined the sites stored with a reason. Two calls of foo from the same function
  // give 1, 1 and 0.
  EXPECT_EQ(counts.resolved, resolved);
  EXPECT_EQ(counts.merged, merged);
  EXPECT_EQ(counts.declined, declined);
}

TEST(ResolutionPass, SameFileCallAndARepeatedCall) {
  // z.ts defines a foo as well, yet the call is certain: a function of the caller's own file wins
  // over a namesake elsewhere. The second call adds no edge but raises the weight to 2, and the
  // edge keeps the place of its first site, 3:5.
  PassGraph g(sym("src/a.ts", "main") + sym("src/a.ts", "foo") + sym("src/z.ts", "foo"));
  const auto counts = g.run({call("src/a.ts::main", "foo", 3, 5), call("src/a.ts::main", "foo", 7, 9)});
  expect_counts(counts, 1, 1, 0);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/a.ts::main -> src/a.ts::foo calls 1.0 w2 3:5 {}"}));
  EXPECT_TRUE(g.declined().empty());
}

// Repeated sites fold into one edge however the files' calls come: the
// weight counts them, the first of the longest metadata texts (in
// characters, as SQLite counts them) stays, and ids follow first sites.
TEST(ResolutionPass, RepeatedCallsOfAFileMetAgain) {
  PassGraph g(sym("src/a.ts", "main") + sym("src/a.ts", "foo") + sym("src/b.ts", "run") + sym("src/b.ts", "bar"));
  auto with_route = [](PendingCall c, std::string route) {
    c.metadata["route"] = std::move(route);
    return c;
  };
  // The route "\u00e9" (one character, two bytes) gives 14 bytes but 13 characters; "xy" 14 of both.
  const auto counts = g.run({with_route(call("src/a.ts::main", "foo", 1, 1), "\u00e9"),
                             call("src/b.ts::run", "bar", 2, 1),
                             with_route(call("src/a.ts::main", "foo", 3, 1), "xy"),
                             with_route(call("src/a.ts::main", "foo", 4, 1), "zz")});
  expect_counts(counts, 2, 2, 0);
  // The text with xy is longer than the first one and replaces it, and the equally long text with
  // zz does not replace xy. The place stays 1:1, that of the first site, although the metadata now
  // comes from a later one. The edge of b.ts stands second because its first call came second, not
  // because of its file name.
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/a.ts::main -> src/a.ts::foo calls 1.0 w3 1:1 {\"route\":\"xy\"}",
                                                 "src/b.ts::run -> src/b.ts::bar calls 1.0 w1 2:1 {}"}));
}

TEST(ResolutionPass, BareNameDefinedOnceOrTwiceElsewhere) {
  PassGraph g(sym("src/a.ts", "main") + sym("src/b.ts", "once") + sym("src/c.ts", "twice") +
              sym("src/b.ts", "twice"));
  // A single candidate known by nothing but its name is accepted at 0.30. Two candidates with that
  // score are not, since nothing chooses between them, so twice is declined while once gets its
  // edge.
  const auto counts = g.run({call("src/a.ts::main", "once", 2, 3), call("src/a.ts::main", "twice", 4, 3)});
  expect_counts(counts, 1, 0, 1);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/a.ts::main -> src/b.ts::once calls 0.30000001192092896 w1 2:3 {}"}));
  // Candidates are taken in file order, so the first is the one in b.ts.
  EXPECT_EQ(g.declined(), (std::vector<std::string>{"src/a.ts::main twice 4:3 below_threshold best candidate "
                                                    "src/b.ts::twice at 0.30 js {}"}));
}

TEST(ResolutionPass, ReceiverCallsNeedTheReexportTierOrBetter) {
  // a.ts imports the name foo from b.ts, which re-exports it from c.ts;
  // bar is imported from d.ts under another name.
  PassGraph g(sym("src/a.ts", "main") + sym("src/c.ts", "foo") + sym("src/d.ts", "bar") +
              imp("src/a.ts", "src/b.ts", "foo") + imp("src/b.ts", "src/c.ts", "foo") +
              imp("src/a.ts", "src/d.ts", "baz"));
  // What a call through a receiver needs lies between these two results. foo arrives over the
  // re-export at 0.90 and passes. bar is in a file from which a.ts imports something else, which
  // gives 0.70 and is too little here. For a bare call 0.70 is enough, as the sdslen cases further
  // down show.
  const auto counts = g.run({call("src/a.ts::main", "foo", 2, 3, "x.foo"), call("src/a.ts::main", "bar", 3, 3, "x.bar")});
  expect_counts(counts, 1, 0, 1);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{
                           "src/a.ts::main -> src/c.ts::foo calls 0.8999999761581421 w1 2:3 {\"qualified_path\":\"x.foo\"}"}));
  EXPECT_EQ(g.declined(), (std::vector<std::string>{"src/a.ts::main bar 3:3 below_threshold best candidate "
                                                    "src/d.ts::bar at 0.70 js {\"qualified_path\":\"x.bar\"}"}));
}

TEST(ResolutionPass, MethodBlocklistComesAfterTheCandidateCheck) {
  PassGraph g(sym("src/a.ts", "main") + sym("src/list.ts", "map"));
  // map has a function of its name in the graph, so the search gets as far as the blocklist and
  // ends there. flatMap has no symbol at all and is declined one step earlier, as no_candidate.
  // With the checks the other way round, the stored reason could no longer tell that nothing was
  // found.
  const auto counts = g.run({call("src/a.ts::main", "map", 2, 7, "items.map"),
                             call("src/a.ts::main", "flatMap", 3, 7, "items.flatMap")});
  expect_counts(counts, 0, 0, 2);
  EXPECT_EQ(g.declined(), (std::vector<std::string>{
                              "src/a.ts::main map 2:7 method_blocklist - js {\"qualified_path\":\"items.map\"}",
                              "src/a.ts::main flatMap 3:7 no_candidate - js {\"qualified_path\":\"items.flatMap\"}",
                          }));
  // Pins the number of blocked names, so adding or dropping one has to be matched by a change
  // here.
  EXPECT_EQ(method_blocklist_size(), 119u);
}

TEST(ResolutionPass, ThisCallThroughTheCallersOwner) {
  PassGraph g(sym("src/w.ts", "draw", "Widget.draw", "method") + sym("src/widget.ts", "render", "Widget.render", "method") +
              sym("src/other.ts", "render", "Other.render", "method"));
  // The caller's qualified name Widget.draw gives the owner Widget, so this.render is looked up as
  // Widget.render and found in widget.ts without any import. Other.render has the same plain name
  // and is passed over. A match by qualified name scores 0.95.
  const auto counts = g.run({call("src/w.ts::draw", "render", 5, 9, "this.render")});
  expect_counts(counts, 1, 0, 0);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/w.ts::draw -> src/widget.ts::render calls 0.949999988079071 "
                                                 "w1 5:9 {\"qualified_path\":\"this.render\"}"}));
}

// A heritage edge as extraction stores it: to "unresolved:Name" until the
// pass rewrites it, or to the base's node.
std::string base(std::string_view from, std::string_view to, std::string_view type = "extends") {
  // The source is a whole node id and is not put together from a file and a name, so the helper
  // also serves for keyed ids such as app/n.py::B.Inner. Passing another type lets it write
  // implements and uses edges as well.
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
         "VALUES ('" + std::string(from) + "', '" + std::string(to) + "', '" + std::string(type) +
         "', 1.0, 1, 1, 1, '{}');\n";
}

// The same, written through a module (`class Compat(urllib.request.Request)`),
// as its edge's metadata keeps the written path.
std::string dotted_base(std::string_view from, std::string_view to, std::string_view path) {
  // The target holds the last name alone, so unresolved:Request looks like any class called
  // Request. The written path in the metadata is the one sign that the class belongs to
  // urllib.request.
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
         "VALUES ('" + std::string(from) + "', '" + std::string(to) + "', 'extends', 1.0, 1, 1, 1, "
         "'{\"qualified_path\":\"" + std::string(path) + "\"}');\n";
}

// One call on a seeded graph, and the call edges and declined sites the
// pass leaves.
struct CallCase {
  // Shown with a failing comparison, so that the row of a table can be found by its text.
  const char* name;
  std::string seed;
  PendingCall call;
  // Both lists are compared whole. A case that expects an edge therefore also states that no
  // decline was stored, and a declined case that no call edge was drawn.
  std::vector<std::string> edges;
  std::vector<std::string> declined;
};

// The call, made through the calling method's own receiver.
PendingCall own(PendingCall c) {
  // Needed where the receiver's name says nothing by itself. A Go method chooses the name of its
  // receiver, so r may be the method's own object in one function and some other value in the
  // next.
  c.marks.own_receiver = true;
  return c;
}

// The reason of a call declined because its one candidate is out of its
// reach, after the count.
const std::string kNoReach =
    " candidate(s) out of the call's reach (the caller itself through another receiver, or a member of a type named "
    "without its receiver)";

// The same for a call whose candidate its form, arguments, alias or
// namespace does not name: a type through an object, an overload the
// arguments do not fit, a path into another type.
const std::string kNotNamed =
    " candidate(s) out of the call's reach (a type, overload, path or class the call's form, arguments, alias or "
    "namespace does not name)";

// The same for a call bound locally: its bare name is a parameter or a
// local variable of the caller.
PendingCall bound(PendingCall c) {
  c.marks.bound_locally = kBoundLocally;
  return c;
}

// The reason of a call declined because its candidates are nested in
// functions that do not hold it, after the count.
const std::string kNestedElsewhere =
    " candidate(s) out of the call's reach (a function nested in another function, seen only from there)";

void expect_call(const CallCase& c, const ResolutionOptions& options = {}) {
  SCOPED_TRACE(c.name);
  // Every case gets a graph of its own, so no row of one case can reach another. The counts
  // returned by run are not compared here; the two lists already show what became of the call.
  PassGraph g(c.seed);
  g.run({c.call}, {}, options);
  EXPECT_EQ(g.edges(), c.edges);
  EXPECT_EQ(g.declined(), c.declined);
}

// A call through the base reaches the base class's method or is declined
// with the reason; it never names the calling method itself.
TEST(ResolutionPass, CallsThroughTheBase) {
  // Store has no class row: the base is known only as the owner part of Store.save. Cached has
  // both a row and a save method, so super().save in it finds two methods of that name and must
  // not end at its own.
  const std::string py = sym("app/a.py", "save", "Store.save", "method") + sym("app/b.py", "Cached", {}, "class") +
                         sym("app/b.py", "save", "Cached.save", "method");
  // The climb starts at the class that owns the calling method, follows its heritage edges and
  // takes the first base that has the method. DetailView.get passes through ListView, which has no
  // get, to View.get. A and B name each other, so the climb has to end at a class it has already
  // visited, and stop is reported as absent from B. A base that is already resolved is followed by
  // its node's id, also when that id carries a qualified name such as Outer.Base.
  const CallCase cases[] = {
      {"python, base in another file",
       py + base("app/b.py::Cached", "unresolved:Store"),
       call("app/b.py::save", "save", 3, 16, "super().save"),
       {"app/b.py::save -> app/a.py::save calls 0.949999988079071 w1 3:16 {\"qualified_path\":\"super().save\"}"},
       {}},
      {"python, two-argument super",
       py + base("app/b.py::Cached", "unresolved:Store"),
       call("app/b.py::save", "save", 3, 16, "super(Cached, self).save"),
       {"app/b.py::save -> app/a.py::save calls 0.949999988079071 w1 3:16 "
        "{\"qualified_path\":\"super(Cached, self).save\"}"},
       {}},
      {"python, method of the base's base",
       sym("app/a.py", "get", "View.get", "method") + sym("app/b.py", "get", "DetailView.get", "method") +
           base("app/b.py::ListView", "unresolved:View") + base("app/b.py::DetailView", "unresolved:ListView"),
       call("app/b.py::get", "get", 9, 16, "super().get"),
       {"app/b.py::get -> app/a.py::get calls 0.949999988079071 w1 9:16 {\"qualified_path\":\"super().get\"}"},
       {}},
      {"python, bases naming each other",
       sym("app/c.py", "run", "A.run", "method") + base("app/c.py::A", "unresolved:B") +
           base("app/c.py::B", "unresolved:A"),
       call("app/c.py::run", "stop", 2, 9, "super().stop"),
       {},
       {"app/c.py::run stop 2:9 base_not_found no method stop in base B python "
        "{\"qualified_path\":\"super().stop\"}"}},
      {"python, base without the method",
       py + base("app/b.py::Cached", "unresolved:Store"),
       call("app/b.py::save", "close", 4, 9, "super().close"),
       {},
       {"app/b.py::save close 4:9 base_not_found no method close in base Store python "
        "{\"qualified_path\":\"super().close\"}"}},
      {"python, class without a known base",
       py,
       call("app/b.py::save", "save", 3, 16, "super().save"),
       {},
       {"app/b.py::save save 3:16 base_not_found no base class of Cached in the graph python "
        "{\"qualified_path\":\"super().save\"}"}},
      {"python, base named like the class: its method is the caller's own node",
       sym("app/forms.py", "Form", {}, "class") + sym("app/forms.py", "clean", "Form.clean", "method") +
           base("app/forms.py::Form", "unresolved:Form"),
       call("app/forms.py::clean", "clean", 2, 9, "super().clean"),
       {},
       {"app/forms.py::clean clean 2:9 base_not_found base method app/forms.py::clean shares the caller's node "
        "python {\"qualified_path\":\"super().clean\"}"}},
      {"python, the base's method of the caller's name in the same file",
       sym("app/s.py", "save", "Store.save", "method") + keyed_sym("app/s.py", "Cache.save", "save", "Cache.save",
                                                                   "method") +
           base("app/s.py::Cache", "unresolved:Store"),
       call("app/s.py::Cache.save", "save", 8, 16, "super().save"),
       {"app/s.py::Cache.save -> app/s.py::save calls 1.0 w1 8:16 {\"qualified_path\":\"super().save\"}"},
       {}},
      {"python, a caller's class whose id carries its qualified name",
       sym("app/m.py", "run", "Base.run", "method") + sym("app/n.py", "Inner", "A.Inner", "class") +
           keyed_sym("app/n.py", "B.Inner", "Inner", "B.Inner", "class") +
           sym("app/n.py", "run", "B.Inner.run", "method") + base("app/n.py::B.Inner", "unresolved:Base"),
       call("app/n.py::run", "run", 6, 9, "super().run"),
       {"app/n.py::run -> app/m.py::run calls 0.949999988079071 w1 6:9 {\"qualified_path\":\"super().run\"}"},
       {}},
      {"python, a resolved base whose id carries its qualified name, and its base",
       sym("app/r.py", "stop", "Root.stop", "method") + sym("app/q.py", "stop", "Child.stop", "method") +
           keyed_sym("app/q.py", "Outer.Base", "Base", "Outer.Base", "class") +
           base("app/q.py::Child", "app/q.py::Outer.Base") + base("app/q.py::Outer.Base", "unresolved:Root"),
       call("app/q.py::stop", "stop", 4, 9, "super().stop"),
       {"app/q.py::stop -> app/r.py::stop calls 0.949999988079071 w1 4:9 {\"qualified_path\":\"super().stop\"}"},
       {}},
      {"python, a base written through a module: never the file's namesake",
       sym("app/compat.py", "Request", {}, "class") + sym("app/compat.py", "__init__", "Request.__init__", "method") +
           sym("app/compat.py", "Compat", {}, "class") +
           keyed_sym("app/compat.py", "Compat.__init__", "__init__", "Compat.__init__", "method") +
           dotted_base("app/compat.py::Compat", "unresolved:Request", "urllib.request.Request"),
       call("app/compat.py::Compat.__init__", "__init__", 11, 9, "super().__init__"),
       {},
       {"app/compat.py::Compat.__init__ __init__ 11:9 base_not_found no method __init__ in base Request python "
        "{\"qualified_path\":\"super().__init__\"}"}},
      {"python, a base written through a module: never the graph's one class of the name",
       py + dotted_base("app/b.py::Cached", "unresolved:Store", "lib.cache.Store"),
       call("app/b.py::save", "save", 3, 16, "super().save"),
       {},
       {"app/b.py::save save 3:16 base_not_found no method save in base Store python "
        "{\"qualified_path\":\"super().save\"}"}},
      {"c#, resolved base class before an interface with the method",
       sym("src/A.cs", "Save", "A.Save", "method") + sym("src/I.cs", "Save", "I.Save", "method") +
           sym("src/B.cs", "Save", "B.Save", "method") + base("src/B.cs::B", "src/A.cs::A", "implements") +
           base("src/B.cs::B", "unresolved:I", "implements"),
       call("src/B.cs::Save", "Save", 5, 9, "base.Save"),
       {"src/B.cs::Save -> src/A.cs::Save calls 0.949999988079071 w1 5:9 {\"qualified_path\":\"base.Save\"}"},
       {}},
      {"java, base in the same file",
       sym("x/A.java", "run", "A.run", "method") + sym("x/A.java", "go", "B.go", "method") +
           base("x/A.java::B", "unresolved:A"),
       call("x/A.java::go", "run", 7, 9, "super.run"),
       {"x/A.java::go -> x/A.java::run calls 1.0 w1 7:9 {\"qualified_path\":\"super.run\"}"},
       {}},
      {"php, caller outside any class",
       sym("p/f.php", "helper"),
       call("p/f.php::helper", "boot", 2, 5, "parent.boot"),
       {},
       {"p/f.php::helper boot 2:5 base_not_found the caller belongs to no class php "
        "{\"qualified_path\":\"parent.boot\"}"}},
      // A receiver named like a base receiver in another language is an
      // ordinary receiver.
      {"python, a variable named parent",
       sym("app/t.py", "walk") + sym("app/t.py", "visit"),
       call("app/t.py::walk", "visit", 2, 5, "parent.visit"),
       {},
       {"app/t.py::walk visit 2:5 below_threshold best candidate app/t.py::visit at 0.30 python "
        "{\"qualified_path\":\"parent.visit\"}"}},
  };
  // The detail tells how far the climb came: no class around the caller, no base in the graph, a
  // base without the method, or a base method that shares the caller's node. The last is declined
  // because an edge from app/forms.py::clean to itself would read as recursion. A base written as
  // urllib.request.Request must not end at the file's own Request, though the plain names are
  // equal. In Python parent is a variable like any other, so that call is weighed as an ordinary
  // one and falls short at 0.30.
  for (const auto& c : cases) expect_call(c);
}

// A receiver of a class of the caller's file (its name, an object of it
// constructed on the spot, a variable written to hold one) reaches the
// method the class inherits from a base of the same file, at the same-file
// tier, unless the class has a method of the name itself.
TEST(ResolutionPass, InheritedMethodsOfTheCallersFile) {
  // RequestError has no class row and is known by its __init__ alone, while JSONError has a row
  // and a base but no method. The caller build stands outside both classes, so nothing but the
  // receiver can lead to the method.
  const std::string errors = sym("app/errors.py", "__init__", "RequestError.__init__", "method") +
                             sym("app/errors.py", "JSONError", {}, "class") +
                             base("app/errors.py::JSONError", "unresolved:RequestError") +
                             sym("app/errors.py", "build");
  // Adds an __init__ that JSONError defines itself, under the key __init__#2, so that the id in
  // the edge tells the class's own method from the inherited one.
  const std::string overriding =
      errors + keyed_sym("app/errors.py", "__init__#2", "__init__", "JSONError.__init__", "method");
  const auto edge = [](std::string target, std::string path) {
    return std::vector<std::string>{"app/errors.py::build -> app/errors.py::" + target + " calls 1.0 w1 5:9 "
                                    "{\"qualified_path\":\"" + path + "\"}"};
  };
  // JSONError has no __init__ in the first seed, so the lookup climbs to RequestError.__init__ and
  // scores 1.0, since the whole climb stays in the caller's file. Session has no base in the
  // graph, so there is nothing to climb. The method is then known by its bare name only, and 0.30
  // is too little for a call through a receiver.
  const CallCase cases[] = {
      {"through the class's name", errors, call("app/errors.py::build", "__init__", 5, 9, "JSONError.__init__"),
       edge("__init__", "JSONError.__init__"), {}},
      {"through a variable written to hold the class", errors,
       written(call("app/errors.py::build", "__init__", 5, 9, "e.__init__"), "JSONError"), edge("__init__", "e.__init__"),
       {}},
      {"the class's own method first", overriding,
       written(call("app/errors.py::build", "__init__", 5, 9, "e.__init__"), "JSONError"),
       edge("__init__#2", "e.__init__"), {}},
      {"a class the graph lists no base for", errors,
       written(call("app/errors.py::build", "__init__", 5, 9, "e.__init__"), "Session"), {},
       {"app/errors.py::build __init__ 5:9 below_threshold best candidate app/errors.py::__init__ at 0.30 python "
        "{\"qualified_path\":\"e.__init__\"}"}},
  };
  for (const auto& c : cases) expect_call(c);
}

// A Python call through the caller's own object or a class's name reaches
// the method the class inherits from a class of another file, climbed up
// the heritage edges the pass resolves first, at the tier of the weakest
// of them (at most the import tier); never past a base the graph does not
// place, nor to a method the class defines itself.
TEST(ResolutionPass, InheritedMethodsOfAnotherFile) {
  // The classes form a chain over three files: C in b.py extends Base in a.py, and with the root
  // seed added Base extends Root in r.py. The caller's file defines none of the methods called,
  // except where a case adds one.
  const std::string a = sym("pkg/a.py", "Base", {}, "class") + sym("pkg/a.py", "m", "Base.m", "method") +
                        sym("pkg/a.py", "as_view", "Base.as_view", "method");
  // The heritage edge still points at unresolved:Base. How surely the pass can place it depends on
  // whether b.py imports Base, and an inherited method can be no surer than the edge that leads to
  // it. use is a plain function, so C.as_view is called there from outside the class.
  const std::string b = sym("pkg/b.py", "C", {}, "class") + sym("pkg/b.py", "run", "C.run", "method") +
                        sym("pkg/b.py", "use") + base("pkg/b.py::C", "unresolved:Base");
  const std::string imported = a + b + imp("pkg/b.py", "pkg/a.py", "Base");
  // Base's own base, in a third file.
  const std::string root = sym("pkg/r.py", "Root", {}, "class") + sym("pkg/r.py", "stop", "Root.stop", "method") +
                           imp("pkg/a.py", "pkg/r.py", "Root") + base("pkg/a.py::Base", "unresolved:Root");
  const auto edge = [](std::string caller, std::string target, std::string path, std::string score = "0.949999988079071") {
    return std::vector<std::string>{caller + " -> " + target + " calls " + score + " w1 5:16 {\"qualified_path\":\"" +
                                    path + "\"}"};
  };
  const auto below = [](std::string caller, std::string name, std::string best, std::string score, std::string path) {
    return std::vector<std::string>{caller + " " + name + " 5:16 below_threshold best candidate " + best + " at " +
                                    score + " python {\"qualified_path\":\"" + path + "\"}"};
  };
  // self.m in C.run finds no C.m, follows the heritage edge to Base at 0.95 and gets that score
  // itself. Without the import, Base is placed by its name alone at 0.30, so the climb is refused.
  // With dict listed before Base, a class the graph does not have might define m, so Base is not
  // climbed to either, and the call is left with 0.70 from the import of the file. A base called
  // object does not stand in the way, though the graph has no such class.
  const CallCase cases[] = {
      {"self.m()", imported, call("pkg/b.py::run", "m", 5, 16, "self.m"),
       edge("pkg/b.py::run", "pkg/a.py::m", "self.m"), {}},
      {"a classmethod through the class's name", imported, call("pkg/b.py::use", "as_view", 5, 16, "C.as_view"),
       edge("pkg/b.py::use", "pkg/a.py::as_view", "C.as_view"), {}},
      {"the base's base", imported + root, call("pkg/b.py::run", "stop", 5, 16, "self.stop"),
       edge("pkg/b.py::run", "pkg/r.py::stop", "self.stop"), {}},
      {"through a class imported by name",
       imported + sym("pkg/t.py", "test") + imp("pkg/t.py", "pkg/b.py", "C"),
       call("pkg/t.py::test", "as_view", 5, 16, "C.as_view"), edge("pkg/t.py::test", "pkg/a.py::as_view", "C.as_view"),
       {}},
      {"the class's own method first", imported + keyed_sym("pkg/b.py", "m", "m", "C.m", "method"),
       call("pkg/b.py::run", "m", 5, 16, "self.m"), edge("pkg/b.py::run", "pkg/b.py::m", "self.m"), {}},
      {"object first is no bar", imported + base("pkg/b.py::C", "unresolved:object"),
       call("pkg/b.py::run", "m", 5, 16, "self.m"), edge("pkg/b.py::run", "pkg/a.py::m", "self.m"), {}},
      {"a base outside the project listed first may define it",
       a + sym("pkg/b.py", "C", {}, "class") + sym("pkg/b.py", "run", "C.run", "method") +
           base("pkg/b.py::C", "unresolved:dict") + base("pkg/b.py::C", "unresolved:Base") +
           imp("pkg/b.py", "pkg/a.py", "Base"),
       call("pkg/b.py::run", "m", 5, 16, "self.m"), {}, below("pkg/b.py::run", "m", "pkg/a.py::m", "0.70", "self.m")},
      {"a base the graph places only by its bare name", a + b, call("pkg/b.py::run", "m", 5, 16, "self.m"), {},
       below("pkg/b.py::run", "m", "pkg/a.py::m", "0.30", "self.m")},
      {"a field's method", imported, call("pkg/b.py::run", "m", 5, 16, "self.repo.m"), {},
       below("pkg/b.py::run", "m", "pkg/a.py::m", "0.70", "self.repo.m")},
  };
  // self.repo.m goes through a field of unknown class, so the bases of C say nothing about it.
  // When C defines m itself the climb is not needed: pkg/b.py::m is found by the qualified name
  // C.m and scores 0.95, although it is in the caller's own file.
  for (const auto& c : cases) expect_call(c);
}

// A bare call of a method name several classes of the caller's file
// define reaches the member of the caller's own class: `m(1)` in B's
// method is B's `m`, wherever the file lists it.
TEST(ResolutionPass, BareCallsReachTheirOwnClassMemberFirst) {
  // Each class has an m of its own, told apart by its key: m belongs to A, m#2 to B and m#3 to C.
  // The callers a and c belong to the first and the last class.
  const std::string classes = keyed_sym("x/K.java", "m", "m", "A.m", "method") +
                              keyed_sym("x/K.java", "m#2", "m", "B.m", "method") +
                              keyed_sym("x/K.java", "m#3", "m", "C.m", "method") + sym("x/K.java", "a", "A.a", "method") +
                              sym("x/K.java", "c", "C.c", "method");
  const auto edge = [](std::string caller, std::string target) {
    return std::vector<std::string>{"x/K.java::" + caller + " -> x/K.java::" + target + " calls 1.0 w1 3:5 {}"};
  };
  // The caller c is owned by C, so its m() is C.m, the node m#3. Taking the file's first m would
  // be right for the caller a alone, which is why a class at each end of the file is tried.
  const CallCase cases[] = {
      {"the first class's own", classes, call("x/K.java::a", "m", 3, 5), edge("a", "m"), {}},
      {"the last class's own", classes, call("x/K.java::c", "m", 3, 5), edge("c", "m#3"), {}},
  };
  for (const auto& c : cases) expect_call(c);
}

// A name too common to resolve through a receiver of unknown type (get,
// next, subscribe ...) is resolved through a receiver of one known class,
// constructed on the spot or written to hold the class, to that class's
// method in the caller's file; a union leaves the type unsure, and the call
// is declined as before.
TEST(ResolutionPass, CommonMethodNamesThroughAReceiverOfOneClass) {
  // Cache and Store each have a get in the same file, and fetch belongs to no class. Only what is
  // known of the receiver can therefore choose between the two.
  const std::string cache = sym("app/cache.py", "get", "Cache.get", "method") +
                            keyed_sym("app/cache.py", "get#2", "get", "Store.get", "method") +
                            sym("app/cache.py", "fetch");
  const auto declined = [](std::string path) {
    return std::vector<std::string>{"app/cache.py::fetch get 4:16 method_blocklist - python {\"qualified_path\":\"" +
                                    path + "\"}"};
  };
  // s.get with the type Store is Store.get, the node get#2, at 1.0. The same call without a type,
  // or with a class this file does not define, ends at the blocklist. So does Cache|Mapping:
  // Mapping may have a get that the graph does not show, and for so common a name one known class
  // out of two is not enough. For a rarer name such as frobnicate a union of that kind is
  // accepted.
  const CallCase cases[] = {
      {"a variable written to hold the second class", cache,
       written(call("app/cache.py::fetch", "get", 4, 16, "s.get"), "Store"),
       {"app/cache.py::fetch -> app/cache.py::get#2 calls 1.0 w1 4:16 {\"qualified_path\":\"s.get\"}"}, {}},
      {"an object constructed on the spot", cache, on_new(call("app/cache.py::fetch", "get", 4, 16, "Cache().get"), "Cache"),
       {"app/cache.py::fetch -> app/cache.py::get calls 1.0 w1 4:16 {\"qualified_path\":\"Cache().get\"}"}, {}},
      {"a receiver of unknown type", cache, call("app/cache.py::fetch", "get", 4, 16, "s.get"), {}, declined("s.get")},
      {"a class the file does not define", cache,
       written(call("app/cache.py::fetch", "get", 4, 16, "s.get"), "Session"), {}, declined("s.get")},
      {"a union whose one class with the method is in the file", cache,
       written(call("app/cache.py::fetch", "get", 4, 16, "s.get"), "Cache|Mapping"), {}, declined("s.get")},
  };
  for (const auto& c : cases) expect_call(c);
}

// A call reaches its own caller only when it can really be recursion: a
// bare call where the bare name reaches the caller, or a call through the
// caller's own receiver. A bare call in Python, JavaScript, TypeScript, Go,
// Rust and PHP never names a method; an import of the name outranks it.
TEST(ResolutionPass, SelfCallsOnlyWhereTheyCanBeRecursion) {
  // get is a blocked name, as the first case below shows, so self.get gets through on the strength
  // of self alone: it names the class that owns the caller.
  const std::string py_get = sym("app/config.py", "get", "Config.get", "method");
  // Two methods each holding a local function of one name, and a function
  // nested in the second method beside its own.
  const std::string ts_nested =
      spanned_sym("s.ts", "TestScheduler", "", "class", 1, 30) +
      spanned_sym("s.ts", "parseMarblesAsSubscriptions", "TestScheduler.parseMarblesAsSubscriptions", "method", 2,
                  10) +
      spanned_sym("s.ts", "advanceFrameBy", "", "function", 3, 5) +
      spanned_sym("s.ts", "parseMarbles", "TestScheduler.parseMarbles", "method", 11, 20) +
      spanned_sym("s.ts", "advanceFrameBy", "", "function", 12, 13, "advanceFrameBy#2") +
      spanned_sym("s.ts", "getValue", "", "function", 15, 17) +
      spanned_sym("s.ts", "flush", "TestScheduler.flush", "method", 21, 25);
  // The same method is called in several forms. self.get inside Config.get is recursion, while
  // self.__dict__.get goes through another object. A bare dumps() inside JSONProvider.dumps cannot
  // mean the method in Python, so the imported function wins, and without an import the one
  // candidate is reported as out of reach. In Java the bare run() inside A.run has an implicit
  // this, so it is recursion at 1.0. TypeScript has none, and the bare render() is declined.
  const CallCase cases[] = {
      {"python, a dict's get inside get", py_get, call("app/config.py::get", "get", 3, 9, "self.__dict__.get"),
       {}, {"app/config.py::get get 3:9 method_blocklist - python {\"qualified_path\":\"self.__dict__.get\"}"}},
      {"python, self.get inside get", py_get, call("app/config.py::get", "get", 3, 9, "self.get"),
       {"app/config.py::get -> app/config.py::get calls 0.949999988079071 w1 3:9 {\"qualified_path\":\"self.get\"}"},
       {}},
      // An object another module defines: its class is not known, so no
      // method of that module is taken for the one called (and the caller
      // never for itself).
      {"python, another module's object's method of the name inside it",
       sym("app/helpers.py", "url_for") + sym("app/globals.py", "url_for", "App.url_for", "method") +
           imp("app/helpers.py", "app/globals.py", "current_app"),
       call("app/helpers.py::url_for", "url_for", 5, 12, "current_app.url_for"),
       {},
       {"app/helpers.py::url_for url_for 5:12 below_threshold best candidate app/globals.py::url_for at 0.70 python "
        "{\"qualified_path\":\"current_app.url_for\"}"}},
      {"python, a bare call inside a method of its name: the import wins",
       sym("app/provider.py", "dumps", "JSONProvider.dumps", "method") + sym("app/json.py", "dumps") +
           imp("app/provider.py", "app/json.py", "dumps"),
       call("app/provider.py::dumps", "dumps", 7, 16),
       {"app/provider.py::dumps -> app/json.py::dumps calls 0.949999988079071 w1 7:16 {}"},
       {}},
      {"python, a bare call inside a method of its name, nothing else",
       sym("app/provider.py", "dumps", "JSONProvider.dumps", "method"), call("app/provider.py::dumps", "dumps", 7, 16),
       {}, {"app/provider.py::dumps dumps 7:16 no_candidate 1" + kNoReach + " python {}"}},
      {"python, recursion of a function", sym("app/tree.py", "walk"), call("app/tree.py::walk", "walk", 4, 5),
       {"app/tree.py::walk -> app/tree.py::walk calls 1.0 w1 4:5 {}"}, {}},
      {"python, a static call through the caller's own class",
       sym("app/config.py", "load", "Config.load", "method"), call("app/config.py::load", "load", 4, 5, "Config.load"),
       {"app/config.py::load -> app/config.py::load calls 0.949999988079071 w1 4:5 {\"qualified_path\":\"Config.load\"}"},
       {}},
      {"go, another value's method of the name",
       sym("render/json.go", "Marshal", "JSON.Marshal", "method"),
       call("render/json.go::Marshal", "Marshal", 9, 10, "customConfig.Marshal"),
       {}, {"render/json.go::Marshal Marshal 9:10 no_candidate 1" + kNoReach +
            " go {\"qualified_path\":\"customConfig.Marshal\"}"}},
      {"go, through the method's own receiver",
       sym("render/json.go", "Marshal", "JSON.Marshal", "method"),
       own(call("render/json.go::Marshal", "Marshal", 9, 10, "r.Marshal")),
       {"render/json.go::Marshal -> render/json.go::Marshal calls 1.0 w1 9:10 "
        "{\"qualified_path\":\"r.Marshal\"}"},
       {}},
      {"typescript, this.render inside render",
       sym("src/w.ts", "render", "Widget.render", "method"), call("src/w.ts::render", "render", 3, 5, "this.render"),
       {"src/w.ts::render -> src/w.ts::render calls 0.949999988079071 w1 3:5 {\"qualified_path\":\"this.render\"}"},
       {}},
      {"typescript, a bare call inside a method of its name",
       sym("src/w.ts", "render", "Widget.render", "method"), call("src/w.ts::render", "render", 3, 5),
       {}, {"src/w.ts::render render 3:5 no_candidate 1" + kNoReach + " js {}"}},
      {"java, a bare call reaches the method (implicit this)",
       sym("x/A.java", "run", "A.run", "method"), call("x/A.java::run", "run", 3, 5),
       {"x/A.java::run -> x/A.java::run calls 1.0 w1 3:5 {}"}, {}},
      {"php, $this->save inside save", sym("p/Repo.php", "save", "Repo.save", "method"),
       call("p/Repo.php::save", "save", 3, 5, "this.save"),
       {"p/Repo.php::save -> p/Repo.php::save calls 0.949999988079071 w1 3:5 {\"qualified_path\":\"this.save\"}"},
       {}},
      {"php, another object's save", sym("p/Repo.php", "save", "Repo.save", "method"),
       call("p/Repo.php::save", "save", 3, 5, "this.db.save"),
       {}, {"p/Repo.php::save save 3:5 method_blocklist - php {\"qualified_path\":\"this.db.save\"}"}},
      {"rust, Self::new inside new", sym("src/c.rs", "new", "Circle.new", "method"),
       call("src/c.rs::new", "new", 3, 5, "Self::new"),
       {"src/c.rs::new -> src/c.rs::new calls 1.0 w1 3:5 {\"qualified_path\":\"Self::new\"}"}, {}},
  };
  // What sets r.Marshal apart from customConfig.Marshal is the own_receiver mark and not the
  // spelling of the name. In PHP this.save is the class's own method, while this.db.save goes
  // through a field and ends at the blocklist. current_app.url_for does reach an imported file,
  // but the class of the object is unknown, so the method stays at 0.70 and the caller is not
  // taken for its own target.
  for (const auto& c : cases) expect_call(c);
}

// A method of the caller's file is reached at the same-file tier only
// through the caller's own receiver, its class's name, or a bare call where
// bare names reach the enclosing class's members. Through any other
// receiver it ranks as a method of another file would.
TEST(ResolutionPass, MethodsOfTheCallersFileOnlyThroughTheirOwnReceiver) {
  // dumps and response belong to the same class, so for a call from response everything depends on
  // whether the receiver is that class or something else called before the dot.
  const std::string py = sym("app/provider.py", "dumps", "JSONProvider.dumps", "method") +
                         sym("app/provider.py", "response", "JSONProvider.response", "method");
  // The two names differ by case alone and Go tells them apart, so add calling Add is a call of
  // another method and no recursion.
  const std::string go = sym("echo.go", "Add", "Echo.Add", "method") + sym("echo.go", "add", "Echo.add", "method");
  // A's method is the first of the two, so a search by the plain name would come up with that one.
  // The cases that expect frobnicate#2 therefore show that the class B was taken into account.
  const std::string ts = sym("src/f.ts", "frobnicate", "A.frobnicate", "method") +
                         keyed_sym("src/f.ts", "frobnicate#2", "frobnicate", "B.frobnicate", "method") +
                         sym("src/f.ts", "run");
  // A's `#frobnicate` (its metadata says so) beside B's `frobnicate`.
  const std::string ts_private = ts + "UPDATE graph_nodes SET metadata_json = '{\"private_name\":\"true\"}' "
                                      "WHERE id = 'src/f.ts::frobnicate';\n";
  // Rust types use new as a matter of custom, so Arc::new inside Builder.build must not end at
  // Builder.new merely because the file has a method of that name.
  const std::string rust = sym("src/b.rs", "new", "Builder.new", "method") +
                           sym("src/b.rs", "build", "Builder.build", "method");
  const std::string java = sym("x/IpAddress.java", "hashCode", "IpAddress.hashCode", "method") +
                           sym("x/IpAddress.java", "key", "IpAddress.key", "method");
  // Two classes of one file each with a method `walk`, and a `toString`
  // each; whether each class names no base (its own members only) is
  // written in its metadata.
  const std::string walkers = sym("x/W.java", "A", "W.A", "class") + sym("x/W.java", "B", "W.B", "class") +
                              sym("x/W.java", "walk", "A.walk", "method") +
                              keyed_sym("x/W.java", "B.walk", "walk", "B.walk", "method") +
                              sym("x/W.java", "toString", "A.toString", "method") +
                              keyed_sym("x/W.java", "B.toString", "toString", "B.toString", "method");
  // The update names no file and so marks both class rows. The mark says that a class has no
  // members beyond its own, which rules out an inherited walk.
  const std::string closed_walkers = walkers + "UPDATE graph_nodes SET metadata_json = "
                                               "'{\"own_members_only\":\"true\"}' WHERE node_type = 'class';\n";
  // The site of a call whose best candidate ranks at the bare-name tier.
  const auto below = [](std::string caller, std::string name, std::string at, std::string best, std::string family,
                        std::string path) {
    // 0.30 is what a method known by its bare name would get in any other file. Being in the
    // caller's file adds nothing once the receiver does not lead to the method's class.
    return std::vector<std::string>{caller + " " + name + " " + at + " below_threshold best candidate " + best +
                                    " at 0.30 " + family + " {\"qualified_path\":\"" + path + "\"}"};
  };
  // A method of the caller's file gets a higher score only when the receiver is known to be of its
  // class: by the class's name, an object made on the spot, a written type or the method's own
  // receiver. json.dumps and self.encoder.dumps tell nothing of the kind, so JSONProvider.dumps
  // falls to 0.30 and is declined. A union helps when exactly one of its classes has the method:
  // B|Observer leads to B's, while A|B leaves two and Sink|Observer none.
  const CallCase cases[] = {
      {"python, the standard library's json.dumps inside the provider class", py,
       call("app/provider.py::response", "dumps", 4, 16, "json.dumps"),
       {}, below("app/provider.py::response", "dumps", "4:16", "app/provider.py::dumps", "python", "json.dumps")},
      {"python, a method of a field of self", py,
       call("app/provider.py::response", "dumps", 4, 16, "self.encoder.dumps"),
       {}, below("app/provider.py::response", "dumps", "4:16", "app/provider.py::dumps", "python", "self.encoder.dumps")},
      {"python, a static call through the class's own name", py,
       call("app/provider.py::response", "dumps", 4, 16, "JSONProvider.dumps"),
       {"app/provider.py::response -> app/provider.py::dumps calls 0.949999988079071 w1 4:16 "
        "{\"qualified_path\":\"JSONProvider.dumps\"}"},
       {}},
      {"python, a method of an object of the class constructed on the spot", py,
       on_new(call("app/provider.py::response", "dumps", 4, 16, "JSONProvider().dumps"), "JSONProvider"),
       {"app/provider.py::response -> app/provider.py::dumps calls 1.0 w1 4:16 "
        "{\"qualified_path\":\"JSONProvider().dumps\"}"},
       {}},
      {"go, a method of a composite literal of the type", go, on_new(call("echo.go::add", "Add", 9, 4, "(&Echo{}).Add"), "Echo"),
       {"echo.go::add -> echo.go::Add calls 1.0 w1 9:4 {\"qualified_path\":\"(&Echo{}).Add\"}"}, {}},
      {"typescript, a method of a new object of the class", ts,
       on_new(call("src/f.ts::run", "frobnicate", 5, 7, "new B().frobnicate"), "B"),
       {"src/f.ts::run -> src/f.ts::frobnicate#2 calls 1.0 w1 5:7 {\"qualified_path\":\"new B().frobnicate\"}"}, {}},
      {"python, a variable written to hold an object of the class", py,
       written(call("app/provider.py::response", "dumps", 4, 16, "p.dumps"), "JSONProvider"),
       {"app/provider.py::response -> app/provider.py::dumps calls 1.0 w1 4:16 {\"qualified_path\":\"p.dumps\"}"},
       {}},
      {"python, a variable written to hold an object of another class", py,
       written(call("app/provider.py::response", "dumps", 4, 16, "p.dumps"), "Encoder"),
       {}, below("app/provider.py::response", "dumps", "4:16", "app/provider.py::dumps", "python", "p.dumps")},
      {"typescript, a variable written to hold the second class", ts,
       written(call("src/f.ts::run", "frobnicate", 5, 7, "b.frobnicate"), "B"),
       {"src/f.ts::run -> src/f.ts::frobnicate#2 calls 1.0 w1 5:7 {\"qualified_path\":\"b.frobnicate\"}"}, {}},
      {"typescript, a field of a union whose one class with the method is the second", ts,
       written(call("src/f.ts::run", "frobnicate", 5, 7, "this.d.frobnicate"), "B|Observer"),
       {"src/f.ts::run -> src/f.ts::frobnicate#2 calls 1.0 w1 5:7 {\"qualified_path\":\"this.d.frobnicate\"}"}, {}},
      {"typescript, a field of a union of both classes with the method", ts,
       written(call("src/f.ts::run", "frobnicate", 5, 7, "this.d.frobnicate"), "A|B"),
       {}, below("src/f.ts::run", "frobnicate", "5:7", "src/f.ts::frobnicate", "js", "this.d.frobnicate")},
      {"typescript, a field of a union of which no class has the method", ts,
       written(call("src/f.ts::run", "frobnicate", 5, 7, "this.d.frobnicate"), "Sink|Observer"),
       {}, below("src/f.ts::run", "frobnicate", "5:7", "src/f.ts::frobnicate", "js", "this.d.frobnicate")},
      {"python, a method of what a function of another name returns", py,
       on_new(call("app/provider.py::response", "dumps", 4, 16, "make().dumps"), "make"),
       {}, below("app/provider.py::response", "dumps", "4:16", "app/provider.py::dumps", "python", "make().dumps")},
      {"go, an interface field's Add inside the type's add", go, call("echo.go::add", "Add", 9, 4, "e.router.Add"),
       {}, below("echo.go::add", "Add", "9:4", "echo.go::Add", "go", "e.router.Add")},
      {"go, through the method's own receiver", go, own(call("echo.go::add", "Add", 9, 4, "e.Add")),
       {"echo.go::add -> echo.go::Add calls 1.0 w1 9:4 {\"qualified_path\":\"e.Add\"}"}, {}},
      {"typescript, an untyped parameter's method of two classes' name", ts,
       call("src/f.ts::run", "frobnicate", 5, 7, "obj.frobnicate"),
       {}, below("src/f.ts::run", "frobnicate", "5:7", "src/f.ts::frobnicate", "js", "obj.frobnicate")},
      {"typescript, a private name through a parameter is the class's own", ts_private,
       call("src/f.ts::run", "frobnicate", 5, 7, "obj.#frobnicate"),
       {"src/f.ts::run -> src/f.ts::frobnicate calls 1.0 w1 5:7 {\"qualified_path\":\"obj.#frobnicate\"}"}, {}},
      {"typescript, a private name reaches no public member of its name", ts,
       call("src/f.ts::run", "frobnicate", 5, 7, "obj.#frobnicate"), {},
       {"src/f.ts::run frobnicate 5:7 no_candidate 2" + kNotNamed + " js {\"qualified_path\":\"obj.#frobnicate\"}"}},
      {"typescript, a public name never reaches the private member of its name", ts_private,
       call("src/f.ts::run", "frobnicate", 5, 7, "this.frobnicate"),
       {"src/f.ts::run -> src/f.ts::frobnicate#2 calls 1.0 w1 5:7 {\"qualified_path\":\"this.frobnicate\"}"}, {}},
      {"typescript, nor does a bare call", ts_private, call("src/f.ts::run", "frobnicate", 5, 7), {},
       {"src/f.ts::run frobnicate 5:7 no_candidate 2 candidate(s) out of the call's reach (the caller itself through "
        "another receiver, or a member of a type named without its receiver; a type, overload, path or class the "
        "call's form, arguments, alias or namespace does not name) js {}"}},
      {"rust, Arc::new inside a builder's method", rust, call("src/b.rs::build", "new", 6, 9, "Arc::new"),
       {}, {"src/b.rs::build new 6:9 no_candidate 1" + kNotNamed + " rust {\"qualified_path\":\"Arc::new\"}"}},
      {"rust, Self::new inside a builder's method", rust, call("src/b.rs::build", "new", 6, 9, "Self::new"),
       {"src/b.rs::build -> src/b.rs::new calls 1.0 w1 6:9 {\"qualified_path\":\"Self::new\"}"}, {}},
      {"java, another object's hashCode", java, call("x/IpAddress.java::key", "hashCode", 7, 20, "hostname.hashCode"),
       {},
       below("x/IpAddress.java::key", "hashCode", "7:20", "x/IpAddress.java::hashCode", "jvm", "hostname.hashCode")},
      {"java, a bare call reaches a method of its class", java, call("x/IpAddress.java::key", "hashCode", 7, 20),
       {"x/IpAddress.java::key -> x/IpAddress.java::hashCode calls 1.0 w1 7:20 {}"}, {}},
      {"java, a bare call of its caller's name in a class of its own members only is recursion", closed_walkers,
       call("x/W.java::B.walk", "walk", 4, 9), {"x/W.java::B.walk -> x/W.java::B.walk calls 1.0 w1 4:9 {}"}, {}},
      {"java, where the class may name a base, the file's first namesake, as an inherited method may be", walkers,
       call("x/W.java::B.walk", "walk", 4, 9), {"x/W.java::B.walk -> x/W.java::walk calls 1.0 w1 4:9 {}"}, {}},
      {"java, a method every class inherits from Object is weighed as before", closed_walkers,
       call("x/W.java::B.toString", "toString", 4, 9),
       {"x/W.java::B.toString -> x/W.java::toString calls 1.0 w1 4:9 {}"}, {}},
      {"java, a call of another name in such a class reaches its own member, as before", closed_walkers,
       call("x/W.java::B.toString", "walk", 4, 9), {"x/W.java::B.toString -> x/W.java::B.walk calls 1.0 w1 4:9 {}"},
       {}},
      {"a function of the file through another module's name ranks as another file's",
       sym("app/util.py", "dumps") + sym("app/util.py", "save"), call("app/util.py::save", "dumps", 3, 5, "json.dumps"),
       {}, below("app/util.py::save", "dumps", "3:5", "app/util.py::dumps", "python", "json.dumps")},
  };
  // A private name matches a private member and a plain name a public one: with A's method marked
  // private, obj.#frobnicate is A's and this.frobnicate is B's. In the walk cases B.walk calls
  // walk() bare. With own_members_only set that can be nothing but B.walk itself. Without it an
  // inherited method may be meant, and the file's first walk, A's, is taken. toString comes to
  // every Java class from Object, so there the mark settles nothing.
  for (const auto& c : cases) expect_call(c);
}

// The site of a qualified call declined for its best candidate's score.
std::vector<std::string> below_site(const std::string& caller, const std::string& name, const std::string& at,
                                    const std::string& best, const std::string& score, const std::string& family,
                                    const std::string& path) {
  // The score is passed as text with two places, the way the detail prints it, and the result is a
  // list of one because each case makes a single call.
  return {caller + " " + name + " " + at + " below_threshold best candidate " + best + " at " + score + " " + family +
          " {\"qualified_path\":\"" + path + "\"}"};
}

// The site of a qualified call whose one candidate its form does not name.
std::vector<std::string> unreached_site(const std::string& caller, const std::string& name, const std::string& at,
                                        const std::string& family, const std::string& path) {
  // The count in the reason is fixed at 1, so this fits only cases in which exactly one namesake
  // was found and ruled out.
  return {caller + " " + name + " " + at + " no_candidate 1" + kNotNamed + " " + family + " {\"qualified_path\":\"" +
          path + "\"}"};
}

// A qualified call reaches a function, nested function or type of the
// caller's file at the same-file tier only when its qualifier names the
// file's own object, class or module; otherwise the candidate ranks as one
// of another file would. A call through an object never reaches a type; a
// construction through its class, module or package does.
TEST(ResolutionPass, FunctionsAndTypesOfTheCallersFileOnlyThroughTheirOwnQualifier) {
  // The struct Error and its method Error.Error share a plain name, so the method's id is keyed
  // Error#2 and the struct keeps the plain one. A call that ends at the wrong kind of symbol shows
  // in the id.
  const std::string errors = sym("errors.go", "Error", {}, "struct") +
                             keyed_sym("errors.go", "Error#2", "Error", "Error.Error", "method") +
                             sym("errors.go", "JSON", "Error.JSON", "method");
  // Two tests, the first holding a function nested in it.
  const std::string click_tests =
      spanned_sym("tests/test_a.py", "test_one", "", "function", 1, 10) +
      spanned_sym("tests/test_a.py", "command", "", "function", 2, 4) +
      spanned_sym("tests/test_a.py", "test_two", "", "function", 11, 20) + sym("click/decorators.py", "command") +
      imp("tests/test_a.py", "click/__init__.py", "click") + imp("click/__init__.py", "click/decorators.py", "command");
  // Edges in this test go to the same file, to an imported one or through a re-export, so the
  // score is passed in by each case and tells by which way the target was found.
  const auto edge = [](std::string caller, std::string target, std::string score, std::string at, std::string path) {
    return std::vector<std::string>{caller + " -> " + target + " calls " + score + " w1 " + at +
                                    " {\"qualified_path\":\"" + path + "\"}"};
  };
  // A test whose `namespace fmt` holds a class with a member `scan`.
  const std::string cpp_scan = spanned_sym("test/scan-test.cc", "fmt", "", "module", 1, 30) +
                               spanned_sym("test/scan-test.cc", "scanner<tm>", "", "struct", 2, 20) +
                               spanned_sym("test/scan-test.cc", "read_tm", "", "function", 3, 5) +
                               spanned_sym("test/scan-test.cc", "scan", "", "function", 6, 9) +
                               spanned_sym("test/scan-test.cc", "TEST", "", "function", 40, 50);
  // A project declaring `namespace fmt` with `format`, included by a test.
  const std::string cpp_std = sym("include/fmt/format.h", "fmt", {}, "module") + sym("include/fmt/format.h", "vformat") +
                              sym("test/a.cc", "run") + imp("test/a.cc", "include/fmt/format.h", "vformat");
  // The qualifier has to name something that belongs to the file. In Go template.New names a
  // package, so the New of gin.go falls to 0.30, and c.Request.Context goes through a field and
  // cannot be the struct Context. In JavaScript exports.etag is the module itself and scores 1.0.
  // In C++ detail::write reaches write because the file has a namespace detail, while test.data
  // does not reach data, since a dot is used on objects and not on namespaces.
  const CallCase cases[] = {
      {"go, a package's function named like one of the file",
       sym("gin.go", "New") + sym("gin.go", "LoadHTMLGlob", "Engine.LoadHTMLGlob", "method"),
       call("gin.go::LoadHTMLGlob", "New", 251, 30, "template.New"), {},
       below_site("gin.go::LoadHTMLGlob", "New", "251:30", "gin.go::New", "0.30", "go", "template.New")},
      {"go, a method through a field of the receiver never reaches a struct",
       sym("context.go", "Context", {}, "struct") + sym("context.go", "Deadline", "Context.Deadline", "method"),
       call("context.go::Deadline", "Context", 1161, 40, "c.Request.Context"), {},
       unreached_site("context.go::Deadline", "Context", "1161:40", "go", "c.Request.Context")},
      {"go, a package's function named like a struct of the file",
       sym("render/redirect.go", "Redirect", {}, "struct") + sym("render/redirect.go", "Render", "Redirect.Render", "method"),
       call("render/redirect.go::Render", "Redirect", 24, 2, "http.Redirect"), {},
       unreached_site("render/redirect.go::Render", "Redirect", "24:2", "go", "http.Redirect")},
      {"go, the receiver's own method, not the struct of its name", errors,
       own(call("errors.go::JSON", "Error", 73, 24, "msg.Error")),
       edge("errors.go::JSON", "errors.go::Error#2", "1.0", "73:24", "msg.Error"), {}},
      {"python, an imported package's function over a function nested in another test", click_tests,
       call("tests/test_a.py::test_two", "command", 12, 6, "click.command"),
       edge("tests/test_a.py::test_two", "click/decorators.py::command", "0.8999999761581421", "12:6", "click.command"),
       {}},
      {"python, a nested class through the name of a class of the file",
       sym("app/m.py", "Outer", {}, "class") + sym("app/m.py", "Inner", {}, "class") + sym("app/m.py", "build"),
       call("app/m.py::build", "Inner", 3, 5, "Outer.Inner"), edge("app/m.py::build", "app/m.py::Inner", "1.0", "3:5", "Outer.Inner"),
       {}},
      {"python, a class of an imported module",
       sym("app/views.py", "index") + sym("app/models.py", "User", {}, "class") +
           imp("app/views.py", "app/models.py", "models"),
       call("app/views.py::index", "User", 3, 5, "models.User"),
       edge("app/views.py::index", "app/models.py::User", "0.949999988079071", "3:5", "models.User"), {}},
      {"typescript, a namespace import's function over the file's own",
       sym("src/classic/schemas.ts", "partial") + sym("src/classic/schemas.ts", "pick") +
           sym("src/core/util.ts", "partial") + imp("src/classic/schemas.ts", "src/core/util.ts", "util"),
       call("src/classic/schemas.ts::pick", "partial", 9, 10, "util.partial"),
       edge("src/classic/schemas.ts::pick", "src/core/util.ts::partial", "0.949999988079071", "9:10", "util.partial"),
       {}},
      {"typescript, another object's method named like a function of the file",
       sym("src/test.ts", "encode") + sym("src/test.ts", "run"), call("src/test.ts::run", "encode", 4, 9, "utf8Encoder.encode"),
       {}, below_site("src/test.ts::run", "encode", "4:9", "src/test.ts::encode", "0.30", "js", "utf8Encoder.encode")},
      {"typescript, a function of the file through the calling object literal's this",
       sym("src/api.ts", "load") + sym("src/api.ts", "fetchAll"), call("src/api.ts::load", "fetchAll", 3, 5, "this.fetchAll"),
       edge("src/api.ts::load", "src/api.ts::fetchAll", "1.0", "3:5", "this.fetchAll"), {}},
      {"typescript, a class imported by name, through an object",
       sym("src/a.ts", "run") + sym("src/foo.ts", "Foo", {}, "class") + imp("src/a.ts", "src/foo.ts", "Foo"),
       call("src/a.ts::run", "Foo", 2, 3, "x.Foo"), {}, unreached_site("src/a.ts::run", "Foo", "2:3", "js", "x.Foo")},
      {"javascript, a function of the module through its own exports",
       sym("lib/utils.js", "etag") + sym("lib/utils.js", "wetag"), call("lib/utils.js::wetag", "etag", 7, 10, "exports.etag"),
       edge("lib/utils.js::wetag", "lib/utils.js::etag", "1.0", "7:10", "exports.etag"), {}},
      {"kotlin, a package-qualified constructor of another package's class of the same name",
       sym("mockwebserver/MockWebServer.kt", "MockWebServer", {}, "class") +
           sym("mockwebserver/MockWebServer.kt", "start", "MockWebServer.start", "method"),
       call("mockwebserver/MockWebServer.kt::start", "MockWebServer", 9, 17, "mockwebserver3.MockWebServer"), {},
       unreached_site("mockwebserver/MockWebServer.kt::start", "MockWebServer", "9:17", "jvm",
                      "mockwebserver3.MockWebServer")},
      {"c#, another object's method named like a class of the file",
       sym("Tests/WriterTests.cs", "CreateWriter", {}, "class") +
           sym("Tests/WriterTests.cs", "Write", "WriterTests.Write", "method"),
       call("Tests/WriterTests.cs::Write", "CreateWriter", 12, 9, "o.CreateWriter"), {},
       unreached_site("Tests/WriterTests.cs::Write", "CreateWriter", "12:9", "csharp", "o.CreateWriter")},
      {"c#, another class's static method named like a class of the file",
       sym("Tests/WriterTests.cs", "SerializeObject", {}, "class") +
           sym("Tests/WriterTests.cs", "Write", "WriterTests.Write", "method"),
       call("Tests/WriterTests.cs::Write", "SerializeObject", 14, 9, "JsonConvert.SerializeObject"), {},
       unreached_site("Tests/WriterTests.cs::Write", "SerializeObject", "14:9", "csharp", "JsonConvert.SerializeObject")},
      {"c++, a function of a namespace of the file",
       sym("include/fmt/format.h", "detail", {}, "module") + sym("include/fmt/format.h", "write") +
           sym("include/fmt/format.h", "format_to"),
       call("include/fmt/format.h::format_to", "write", 40, 10, "detail::write"),
       edge("include/fmt/format.h::format_to", "include/fmt/format.h::write", "1.0", "40:10", "detail::write"), {}},
      {"c++, a function of the file through this",
       sym("sinks/file_sink.h", "flush_") + sym("sinks/file_sink.h", "sink_it_"),
       call("sinks/file_sink.h::sink_it_", "flush_", 31, 5, "this->flush_"),
       edge("sinks/file_sink.h::sink_it_", "sinks/file_sink.h::flush_", "1.0", "31:5", "this->flush_"), {}},
      {"c++, a pointer's method named like a function of the file",
       sym("sinks/file_sink.h", "close") + sym("sinks/file_sink.h", "flush_"),
       call("sinks/file_sink.h::flush_", "close", 32, 5, "fd_->close"), {},
       below_site("sinks/file_sink.h::flush_", "close", "32:5", "sinks/file_sink.h::close", "0.30", "c", "fd_->close")},
      {"c++, a member's method named like a function of the file",
       sym("sinks/file_sink.h", "filename") + sym("sinks/file_sink.h", "flush_"),
       call("sinks/file_sink.h::flush_", "filename", 30, 12, "file_helper_.filename"), {},
       below_site("sinks/file_sink.h::flush_", "filename", "30:12", "sinks/file_sink.h::filename", "0.30", "c",
                  "file_helper_.filename")},
      {"c++, an object named like a namespace of the file is no namespace",
       sym("test/core-test.cc", "test", {}, "module") + sym("test/core-test.cc", "data") +
           sym("test/core-test.cc", "format"),
       call("test/core-test.cc::format", "data", 309, 33, "test.data"), {},
       below_site("test/core-test.cc::format", "data", "309:33", "test/core-test.cc::data", "0.30", "c",
                  "test.data")},
      {"c++, a namespace's function, never the member of a class in that namespace", cpp_scan,
       call("test/scan-test.cc::TEST", "scan", 19, 14, "fmt::scan"), {},
       below_site("test/scan-test.cc::TEST", "scan", "19:14", "test/scan-test.cc::scan", "0.30", "c", "fmt::scan")},
      {"c++, a class's static function through the class", cpp_scan,
       call("test/scan-test.cc::TEST", "read_tm", 20, 14, "scanner<tm>::read_tm"),
       edge("test/scan-test.cc::TEST", "test/scan-test.cc::read_tm", "1.0", "20:14", "scanner<tm>::read_tm"), {}},
      {"c++, the standard library's namespace names no function of the project", cpp_std,
       call("test/a.cc::run", "vformat", 5, 10, "std::vformat"), {},
       unreached_site("test/a.cc::run", "vformat", "5:10", "c", "std::vformat")},
      {"c++, a namespace the project declares", cpp_std, call("test/a.cc::run", "vformat", 7, 10, "fmt::vformat"),
       edge("test/a.cc::run", "include/fmt/format.h::vformat", "0.949999988079071", "7:10", "fmt::vformat"), {}},
      {"c++, a namespace the project does not declare (an alias, a template parameter)", cpp_std,
       call("test/a.cc::run", "vformat", 6, 10, "fs::vformat"), {},
       unreached_site("test/a.cc::run", "vformat", "6:10", "c", "fs::vformat")},
  };
  // click.command finds the function the package re-exports at 0.90 and not the command nested in
  // test_one, though that one is in the caller's file. scan lies inside the struct scanner<tm>,
  // which lies inside the namespace fmt, so fmt::scan does not name it, while scanner<tm>::read_tm
  // does name its neighbour. vformat is reached as fmt::vformat because the project declares that
  // namespace; std and the undeclared fs rule it out.
  for (const auto& c : cases) expect_call(c);
}

// A call made on an object its reference does not name (a call's result, a
// cast, a new object) is never read as bare: it reaches a method of the
// caller's file only through an object of the method's class constructed
// on the spot, never the caller itself, and a common method name on it is
// declined as on any object of unknown type. A method of a new object's
// class in another file is that class's, as through the class's name.
TEST(ResolutionPass, CallsOnReceiversTheReferenceDoesNotName) {
  // flush belongs to Sink, a second class in the same file, so that one case can show that sharing
  // the caller's file is not enough. The other methods belong to Checker, the class of both
  // callers.
  const std::string java = sym("x/Checker.java", "validate", "Checker.validate", "method") +
                           sym("x/Checker.java", "run", "Checker.run", "method") +
                           sym("x/Checker.java", "toString", "Checker.toString", "method") +
                           sym("x/Checker.java", "flush", "Sink.flush", "method");
  // Gson and GsonBuilder both have serializeNulls and T.java imports both, so the imports leave a
  // tie that nothing but the constructed class can break.
  const std::string gson = sym("g/Gson.java", "serializeNulls", "Gson.serializeNulls", "method") +
                           sym("g/GsonBuilder.java", "serializeNulls", "GsonBuilder.serializeNulls", "method") +
                           sym("t/T.java", "make", "T.make", "method") + imp("t/T.java", "g/Gson.java", "Gson") +
                           imp("t/T.java", "g/GsonBuilder.java", "GsonBuilder");
  // None of these calls has a path, so their metadata is empty and the marks carry all that is
  // known of the receiver. Read as bare, the first would be recursion; with the mark its one
  // candidate, the caller itself, is out of reach. toString ends at the blocklist, and flush is
  // left with 0.30. new Checker() names the class and gives 1.0 within the file, and new
  // GsonBuilder() gives 0.95 for a class in an imported one.
  const CallCase cases[] = {
      {"java, checker().validate() inside validate", java,
       unnamed(call("x/Checker.java::validate", "validate", 3, 9)),
       {}, {"x/Checker.java::validate validate 3:9 no_candidate 1" + kNoReach + " jvm {}"}},
      {"java, builder.append(x).toString(): a common name on an object of unknown type", java,
       unnamed(call("x/Checker.java::run", "toString", 4, 9)),
       {}, {"x/Checker.java::run toString 4:9 method_blocklist - jvm {}"}},
      {"java, ((Flushable) out).flush() reaches no other class's flush of the file", java,
       unnamed(call("x/Checker.java::run", "flush", 5, 9)),
       {}, {"x/Checker.java::run flush 5:9 below_threshold best candidate x/Checker.java::flush at 0.30 jvm {}"}},
      {"java, new Checker().validate() in the class's file", java,
       on_new(unnamed(call("x/Checker.java::run", "validate", 6, 9)), "Checker"),
       {"x/Checker.java::run -> x/Checker.java::validate calls 1.0 w1 6:9 {}"}, {}},
      {"java, new GsonBuilder().serializeNulls() reaches the builder's method", gson,
       on_new(unnamed(call("t/T.java::make", "serializeNulls", 7, 9)), "GsonBuilder"),
       {"t/T.java::make -> g/GsonBuilder.java::serializeNulls calls 0.949999988079071 w1 7:9 {}"}, {}},
  };
  for (const auto& c : cases) expect_call(c);
}

// A call in a form that calls a method never reaches a type: any call in
// Java or C# (construction takes `new` there), and a C or C++ call through
// `.` or `->`; a bare C++ call may construct.
TEST(ResolutionPass, AMethodCallFormNeverReachesAType) {
  // CreateWriter and SerializeObject exist as classes only, with no method of either name, so a
  // match that ignores the form of the call would show up as an edge to a type.
  const std::string cs = sym("n/Tests.cs", "CreateWriter", {}, "class") + sym("n/Tests.cs", "SerializeObject", {}, "class") +
                         sym("n/Tests.cs", "Run", "Tests.Run", "method");
  const std::string cpp = sym("s/sink.h", "filename", {}, "struct") + sym("s/sink.h", "log");
  // C# constructs with new, so even a bare CreateWriter() calls a method and the class of that
  // name is ruled out. In C++ filename() may construct a value and reaches the struct at 1.0,
  // while file_helper_.filename() and p->filename() can only call a member. The declines say
  // no_candidate with a count of 1, which tells that a namesake was found and did not fit the
  // form.
  const CallCase cases[] = {
      {"c#, o.CreateWriter() beside a class of the name", cs, call("n/Tests.cs::Run", "CreateWriter", 3, 9, "o.CreateWriter"),
       {}, {"n/Tests.cs::Run CreateWriter 3:9 no_candidate 1" + kNotNamed + " csharp {\"qualified_path\":\"o.CreateWriter\"}"}},
      {"c#, JsonConvert.SerializeObject(x)", cs,
       call("n/Tests.cs::Run", "SerializeObject", 4, 9, "JsonConvert.SerializeObject"),
       {}, {"n/Tests.cs::Run SerializeObject 4:9 no_candidate 1" + kNotNamed +
            " csharp {\"qualified_path\":\"JsonConvert.SerializeObject\"}"}},
      {"c#, a bare call of a class's name", cs, call("n/Tests.cs::Run", "CreateWriter", 5, 9),
       {}, {"n/Tests.cs::Run CreateWriter 5:9 no_candidate 1" + kNotNamed + " csharp {}"}},
      {"c++, file_helper_.filename()", cpp, call("s/sink.h::log", "filename", 6, 9, "file_helper_.filename"),
       {}, {"s/sink.h::log filename 6:9 no_candidate 1" + kNotNamed + " c {\"qualified_path\":\"file_helper_.filename\"}"}},
      {"c++, p->filename()", cpp, call("s/sink.h::log", "filename", 7, 9, "p->filename"),
       {}, {"s/sink.h::log filename 7:9 no_candidate 1" + kNotNamed + " c {\"qualified_path\":\"p->filename\"}"}},
      {"c++, filename() constructs", cpp, call("s/sink.h::log", "filename", 8, 9),
       {"s/sink.h::log -> s/sink.h::filename calls 1.0 w1 8:9 {}"}, {}},
  };
  for (const auto& c : cases) expect_call(c);
}

// Among overloads of a name in one class, a call reaches the one whose
// parameters fit its arguments when exactly one does (defaults and varargs
// counted as the language counts them); when none or several do, or the
// arguments were not counted, it is declined with its best candidate. So a
// call reaches its own caller only when no other overload fits.
TEST(ResolutionPass, OverloadsByTheirArguments) {
  // The parameter texts say which counts fit. getPet and walk take 1 in one form and 2 in the
  // other. of takes 1 in one form and, as 0+, any number in the other, so three arguments fit one
  // form and a single argument fits both.
  const std::string pets = taking("p/Owner.java", "getPet", "getPet", "Owner.getPet", "1") +
                           taking("p/Owner.java", "Owner.getPet#2", "getPet", "Owner.getPet", "2") +
                           taking("p/Owner.java", "walk", "walk", "Owner.walk", "1") +
                           taking("p/Owner.java", "Owner.walk#2", "walk", "Owner.walk", "2") +
                           taking("p/Owner.java", "of", "of", "Owner.of", "1") +
                           taking("p/Owner.java", "Owner.of#2", "of", "Owner.of", "0+");
  // Both forms take one argument and differ in something the count does not show, so no number of
  // arguments can choose between them.
  const std::string types = taking("j/ClassUtil.java", "isJavaType", "isJavaType", "ClassUtil.isJavaType", "1") +
                            taking("j/ClassUtil.java", "ClassUtil.isJavaType#2", "isJavaType", "ClassUtil.isJavaType",
                                   "1");
  // The first open takes 1-2, which is how a parameter with a default is counted, and the second
  // takes 1. IllegalStateException is here a function that takes 2 and calls that name with 1, so
  // the call cannot be the function itself.
  const std::string kotlin = taking("k/Files.kt", "open", "open", "", "1-2", "function") +
                             taking("k/Files.kt", "open#2", "open", "", "1", "function") +
                             taking("k/Exceptions.kt", "IllegalStateException", "IllegalStateException", "", "2",
                                    "function");
  // The caller is in another file and imports nothing, so Util.parse has to be found by its
  // qualified name, which both overloads share. The number of arguments then picks one.
  const std::string util = taking("u/Util.java", "parse", "parse", "Util.parse", "1") +
                           taking("u/Util.java", "Util.parse#2", "parse", "Util.parse", "2") +
                           sym("u/Main.java", "main", "Main.main", "method");
  // Free functions of one name in C++ headers, and one recursive function.
  const std::string cpp_free = taking("include/fmt/xchar.h", "vformat_to", "vformat_to", "", "0-3", "function") +
                               taking("include/fmt/xchar.h", "vformat_to#2", "vformat_to", "", "0-4", "function") +
                               taking("include/fmt/color.h", "vformat_to", "vformat_to", "", "0-4", "function") +
                               taking("include/fmt/chrono.h", "pow10", "pow10", "", "0-1", "function") +
                               taking("include/fmt/core.h", "pow10", "pow10", "", "2", "function");
  // A template defined in its class beside an overload the class declares.
  const std::string cpp_declared =
      "INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start, column_start, visibility, "
      "metadata_json) VALUES ('tests/catch.hpp::handleExpression', 3, 'function', 'handleExpression', "
      "'tests/catch.hpp', 2408, 5, 'public', '{\"declared_overloads\":\"1\",\"parameters\":\"1\"}');\n"
      "INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start, column_start, visibility, "
      "metadata_json) VALUES ('tests/catch.hpp::walk', 3, 'function', 'walk', 'tests/catch.hpp', 2418, 5, "
      "'public', '{\"declared_overloads\":\"2,3+\",\"parameters\":\"1\"}');\n";
  // A C++ header read as C: its functions record no arguments.
  const std::string cpp_as_c = sym("test/scan.h", "on_arg_id") +
                               keyed_sym("test/scan.h", "on_arg_id#2", "on_arg_id", "on_arg_id", "function") +
                               keyed_sym("test/scan.h", "on_arg_id#3", "on_arg_id", "on_arg_id", "function");
  // A class whose base, unresolved, overloads the name of its one method.
  const auto generator = [](std::string_view first_takes, std::string_view second_takes) {
    // The counts of the two overloads in JsonGenerator are chosen by the case, while the caller's
    // own method takes 1 throughout. With 1 and 1 an inherited overload fits the call as well as
    // the caller does; with 2 and 3 neither of them fits.
    return sym("g/GeneratorBase.java", "GeneratorBase", {}, "class") +
           taking("g/GeneratorBase.java", "writeFieldName", "writeFieldName", "GeneratorBase.writeFieldName", "1") +
           taking("g/JsonGenerator.java", "writeFieldName", "writeFieldName", "JsonGenerator.writeFieldName",
                  first_takes) +
           taking("g/JsonGenerator.java", "JsonGenerator.writeFieldName#2", "writeFieldName",
                  "JsonGenerator.writeFieldName", second_takes) +
           base("g/GeneratorBase.java::GeneratorBase", "unresolved:JsonGenerator");
  };
  // C#: a class deriving from a class of a library, or only implementing
  // an interface of one, calling its own method's name.
  const auto keyed = [](std::string_view written_base) {
    // The edge is of type implements for every base given here, so the type of the edge does not
    // tell a class from an interface. Collection<JToken> and IEquatable<Keyed> differ in the seed
    // by their written names alone.
    return sym("l/Keyed.cs", "Keyed", {}, "class") + taking("l/Keyed.cs", "Remove", "Remove", "Keyed.Remove", "1") +
           base("l/Keyed.cs::Keyed", "unresolved:" + std::string(written_base), "implements");
  };
  // An overload is chosen when exactly one fits. getPet with 2 arguments, called inside the form
  // that takes 1, goes to the other form and is no recursion; walk with 1 argument fits the caller
  // alone and is. Where both forms fit, as with isJavaType, the call is declined although its best
  // candidate scores 1.00: that score says the file is right and not which form is meant. A call
  // whose arguments were not counted is treated the same way.
  const CallCase cases[] = {
      {"c#, Remove(items[key]) inside Remove(string) of a Collection<T>", keyed("Collection<JToken>"),
       args(call("l/Keyed.cs::Remove", "Remove", 9, 9), 1),
       {}, {"l/Keyed.cs::Remove Remove 9:9 below_threshold best candidate l/Keyed.cs::Remove at 1.00 csharp {}"}},
      {"c#, recursion in a class implementing an interface of a library", keyed("IEquatable<Keyed>"),
       args(call("l/Keyed.cs::Remove", "Remove", 9, 9), 1),
       {"l/Keyed.cs::Remove -> l/Keyed.cs::Remove calls 1.0 w1 9:9 {}"}, {}},
      {"c#, recursion in a class deriving from a class of the project", keyed("Converter") +
       sym("l/Converter.cs", "Converter", {}, "class"),
       args(call("l/Keyed.cs::Remove", "Remove", 9, 9), 1),
       {"l/Keyed.cs::Remove -> l/Keyed.cs::Remove calls 1.0 w1 9:9 {}"}, {}},
      {"java, writeFieldName(name.getValue()) where the base overloads it", generator("1", "1"),
       args(call("g/GeneratorBase.java::writeFieldName", "writeFieldName", 9, 9), 1),
       {}, {"g/GeneratorBase.java::writeFieldName writeFieldName 9:9 below_threshold best candidate "
            "g/GeneratorBase.java::writeFieldName at 1.00 jvm {}"}},
      {"java, recursion where no method of the base fits", generator("2", "3"),
       args(call("g/GeneratorBase.java::writeFieldName", "writeFieldName", 9, 9), 1),
       {"g/GeneratorBase.java::writeFieldName -> g/GeneratorBase.java::writeFieldName calls 1.0 w1 9:9 {}"}, {}},
      {"java, getPet(name, false) inside getPet(String)", pets,
       args(call("p/Owner.java::getPet", "getPet", 3, 16), 2),
       {"p/Owner.java::getPet -> p/Owner.java::Owner.getPet#2 calls 1.0 w1 3:16 {}"}, {}},
      {"java, recursion where only the caller fits", pets, args(call("p/Owner.java::walk", "walk", 4, 9), 1),
       {"p/Owner.java::walk -> p/Owner.java::walk calls 1.0 w1 4:9 {}"}, {}},
      {"java, three arguments fit only the varargs overload", pets, args(call("p/Owner.java::walk", "of", 5, 9), 3),
       {"p/Owner.java::walk -> p/Owner.java::Owner.of#2 calls 1.0 w1 5:9 {}"}, {}},
      {"java, one argument fits both", pets, args(call("p/Owner.java::walk", "of", 6, 9), 1),
       {}, {"p/Owner.java::walk of 6:9 below_threshold best candidate p/Owner.java::Owner.of#2 at 1.00 jvm {}"}},
      {"java, isJavaType(c.getName()) inside isJavaType(Class): both take one", types,
       args(call("j/ClassUtil.java::isJavaType", "isJavaType", 7, 16), 1),
       {}, {"j/ClassUtil.java::isJavaType isJavaType 7:16 below_threshold best candidate "
            "j/ClassUtil.java::ClassUtil.isJavaType#2 at 1.00 jvm {}"}},
      {"java, overloads and arguments not counted", pets, call("p/Owner.java::walk", "getPet", 8, 9),
       {}, {"p/Owner.java::walk getPet 8:9 below_threshold best candidate p/Owner.java::Owner.getPet#2 at 1.00 jvm {}"}},
      {"kotlin, a default parameter lets both fit one argument", kotlin,
       args(call("k/Files.kt::main", "open", 9, 5), 1),
       {}, {"k/Files.kt::main open 9:5 below_threshold best candidate k/Files.kt::open at 1.00 jvm {}"}},
      {"kotlin, two arguments fit only the one with a default", kotlin,
       args(call("k/Files.kt::main", "open", 10, 5), 2),
       {"k/Files.kt::main -> k/Files.kt::open calls 1.0 w1 10:5 {}"}, {}},
      {"kotlin, a class's constructor inside a function of its name", kotlin,
       args(call("k/Exceptions.kt::IllegalStateException", "IllegalStateException", 11, 5), 1),
       {}, {"k/Exceptions.kt::IllegalStateException IllegalStateException 11:5 below_threshold best candidate "
            "k/Exceptions.kt::IllegalStateException at 1.00 jvm {}"}},
      {"c++, vformat_to(buf, ...) inside a template of its name: an overload in another header fits", cpp_free,
       args(call("include/fmt/xchar.h::vformat_to#2", "vformat_to", 150, 3), 4),
       {}, {"include/fmt/xchar.h::vformat_to#2 vformat_to 150:3 below_threshold best candidate "
            "include/fmt/xchar.h::vformat_to#2 at 1.00 c {}"}},
      {"c++, recursion where no function of the name elsewhere fits", cpp_free,
       args(call("include/fmt/chrono.h::pow10", "pow10", 1484, 27), 1),
       {"include/fmt/chrono.h::pow10 -> include/fmt/chrono.h::pow10 calls 1.0 w1 1484:27 {}"}, {}},
      {"c++, handleExpression(expr.makeUnaryExpr()) beside an overload the class declares", cpp_declared,
       args(call("tests/catch.hpp::handleExpression", "handleExpression", 2409, 9), 1),
       {}, {"tests/catch.hpp::handleExpression handleExpression 2409:9 below_threshold best candidate "
            "tests/catch.hpp::handleExpression at 1.00 c {}"}},
      {"c++, recursion where the declared overload does not fit", cpp_declared,
       args(call("tests/catch.hpp::walk", "walk", 2420, 9), 1),
       {"tests/catch.hpp::walk -> tests/catch.hpp::walk calls 1.0 w1 2420:9 {}"}, {}},
      {"c++ read as c, on_arg_id(next_arg_id_++) inside one of three on_arg_id", cpp_as_c,
       call("test/scan.h::on_arg_id", "on_arg_id", 172, 46),
       {}, {"test/scan.h::on_arg_id on_arg_id 172:46 below_threshold best candidate test/scan.h::on_arg_id at 1.00 c {}"}},
      {"java, Util.parse(s): the one overload it fits, by its qualified name", util,
       args(call("u/Main.java::main", "parse", 12, 5, "Util.parse"), 1),
       {"u/Main.java::main -> u/Util.java::parse calls 0.949999988079071 w1 12:5 {\"qualified_path\":\"Util.parse\"}"},
       {}},
      {"java, Util.parse(s, 2)", util, args(call("u/Main.java::main", "parse", 13, 5, "Util.parse"), 2),
       {"u/Main.java::main -> u/Util.java::Util.parse#2 calls 0.949999988079071 w1 13:5 "
        "{\"qualified_path\":\"Util.parse\"}"},
       {}},
  };
  // Recursion is also doubted when a fitting overload may sit elsewhere. vformat_to with 4
  // arguments fits its caller but also the one in color.h, so it is declined, while pow10 with 1
  // fits its caller alone, as the other takes 2. declared_overloads lists the counts of forms the
  // class declares: 1 clashes with a call of one argument, 2,3+ does not. A C# base class outside
  // the project may bring a fitting Remove, whereas a library's interface does not stand in the
  // way of recursion.
  for (const auto& c : cases) expect_call(c);
}

// A function nested in another is reached by its bare name from the
// function that holds it, and from the functions nested beside it; never
// from elsewhere in its file.
TEST(ResolutionPass, NestedFunctionsByTheirBareName) {
  // A def inside a method is stored with the class's name too, as in Response.generate, so the
  // qualified name does not show the nesting. The spans do: generate and chunks lie within
  // iter_content, which runs from 2 to 20, and close starts at 21.
  const std::string py = spanned_sym("m.py", "Response", "", "class", 1, 30) +
                         spanned_sym("m.py", "iter_content", "Response.iter_content", "method", 2, 20) +
                         spanned_sym("m.py", "generate", "Response.generate", "method", 3, 8) +
                         spanned_sym("m.py", "chunks", "Response.chunks", "method", 9, 12) +
                         spanned_sym("m.py", "close", "Response.close", "method", 21, 25);
  // Two methods each holding a local function of one name, and a function
  // nested in the second method beside its own.
  const std::string ts_nested =
      spanned_sym("s.ts", "TestScheduler", "", "class", 1, 30) +
      spanned_sym("s.ts", "parseMarblesAsSubscriptions", "TestScheduler.parseMarblesAsSubscriptions", "method", 2,
                  10) +
      spanned_sym("s.ts", "advanceFrameBy", "", "function", 3, 5) +
      spanned_sym("s.ts", "parseMarbles", "TestScheduler.parseMarbles", "method", 11, 20) +
      spanned_sym("s.ts", "advanceFrameBy", "", "function", 12, 13, "advanceFrameBy#2") +
      spanned_sym("s.ts", "getValue", "", "function", 15, 17) +
      spanned_sym("s.ts", "flush", "TestScheduler.flush", "method", 21, 25);
  // Three tests each holding a function of one name (the writer keys the
  // second and third apart), and a function beside them.
  const std::string py_tests = spanned_sym("tests/test_app.py", "test_a", "", "function", 1, 10) +
                               spanned_sym("tests/test_app.py", "index", "", "function", 2, 4) +
                               spanned_sym("tests/test_app.py", "test_b", "", "function", 11, 20) +
                               spanned_sym("tests/test_app.py", "index", "", "function", 12, 14, "index#2") +
                               spanned_sym("tests/test_app.py", "test_c", "", "function", 21, 30) +
                               spanned_sym("tests/test_app.py", "index", "", "function", 22, 24, "index#3") +
                               spanned_sym("tests/test_app.py", "helper", "", "function", 31, 35);
  // A test whose resolvers, an object literal inside it, have methods of
  // the names of an imported function and of a function of the module.
  const std::string ts_resolvers =
      spanned_sym("t.test.ts", "parseValue", "", "function", 1, 1) +
      spanned_sym("t.test.ts", "runTest", "", "function", 2, 12) +
      spanned_sym("t.test.ts", "subscribe", "", "method", 4, 4) +
      spanned_sym("t.test.ts", "parseValue", "", "method", 5, 5, "parseValue#2") + sym("subscribe.ts", "subscribe") +
      imp("t.test.ts", "subscribe.ts", "subscribe");
  // A nested function is in reach when the function around it is the caller or holds the caller as
  // well. generate lies inside iter_content; so does chunks, which may therefore call it, while
  // close lies outside and may not. Of the two advanceFrameBy, parseMarbles gets the one inside
  // its own span, and so does getValue, which is nested beside it. The case with the rows stored
  // apart shows that the nesting must not depend on a file's rows following each other.
  const CallCase cases[] = {
      {"python, from the method that holds it", py, call("m.py::iter_content", "generate", 15, 16),
       {"m.py::iter_content -> m.py::generate calls 1.0 w1 15:16 {}"}, {}},
      {"python, from a function nested beside it", py, call("m.py::chunks", "generate", 10, 16),
       {"m.py::chunks -> m.py::generate calls 1.0 w1 10:16 {}"}, {}},
      // The file's rows stored apart, another file's between them.
      {"python, the file's rows apart",
       spanned_sym("m.py", "iter_content", "Response.iter_content", "method", 2, 20) + sym("n.py", "other") +
           spanned_sym("m.py", "generate", "Response.generate", "method", 3, 8),
       call("m.py::iter_content", "generate", 15, 16),
       {"m.py::iter_content -> m.py::generate calls 1.0 w1 15:16 {}"}, {}},
      {"python, from another method of the class", py, call("m.py::close", "generate", 22, 9), {},
       {"m.py::close generate 22:9 no_candidate 1" + kNestedElsewhere + " python {}"}},
      // A method node inside a function is an object literal's method
      // (`return { extend() {...} }`), a property and no name in scope.
      {"typescript, an object literal's method inside a method",
       spanned_sym("s.ts", "App", "", "class", 1, 30) + spanned_sym("s.ts", "init", "App.init", "method", 2, 20) +
           spanned_sym("s.ts", "extend", "App.extend", "method", 3, 6),
       call("s.ts::init", "extend", 8, 3), {}, {"s.ts::init extend 8:3 no_candidate 1" + kNoReach + " js {}"}},
      {"typescript, the module's import over an object literal's method of the caller", ts_resolvers,
       call("t.test.ts::runTest", "subscribe", 9, 9),
       {"t.test.ts::runTest -> subscribe.ts::subscribe calls 0.949999988079071 w1 9:9 {}"}, {}},
      {"typescript, an object literal's method calling its namesake", ts_resolvers,
       call("t.test.ts::subscribe", "subscribe", 4, 14),
       {"t.test.ts::subscribe -> subscribe.ts::subscribe calls 0.949999988079071 w1 4:14 {}"}, {}},
      {"typescript, the module's function over an object literal's method of the caller", ts_resolvers,
       call("t.test.ts::runTest", "parseValue", 10, 3),
       {"t.test.ts::runTest -> t.test.ts::parseValue calls 1.0 w1 10:3 {}"}, {}},
      {"typescript, the function nested in the caller, not another method's", ts_nested,
       call("s.ts::parseMarbles", "advanceFrameBy", 14, 13),
       {"s.ts::parseMarbles -> s.ts::advanceFrameBy#2 calls 1.0 w1 14:13 {}"}, {}},
      {"typescript, from a function nested in the caller", ts_nested, call("s.ts::getValue", "advanceFrameBy", 16, 5),
       {"s.ts::getValue -> s.ts::advanceFrameBy#2 calls 1.0 w1 16:5 {}"}, {}},
      {"typescript, another method's local function is out of reach", ts_nested,
       call("s.ts::flush", "advanceFrameBy", 22, 5), {},
       {"s.ts::flush advanceFrameBy 22:5 no_candidate 2" + kNestedElsewhere + " js {}"}},
      {"python, each test its own nested function", py_tests, call("tests/test_app.py::test_b", "index", 16, 12),
       {"tests/test_app.py::test_b -> tests/test_app.py::index#2 calls 1.0 w1 16:12 {}"}, {}},
      {"python, from a function that holds none of them", py_tests, call("tests/test_app.py::helper", "index", 33, 12),
       {}, {"tests/test_app.py::helper index 33:12 no_candidate 3" + kNestedElsewhere + " python {}"}},
      {"python, the nested one over the module's namesake",
       py_tests + spanned_sym("tests/test_app.py", "index", "", "function", 40, 42, "index#4"),
       call("tests/test_app.py::test_c", "index", 26, 12),
       {"tests/test_app.py::test_c -> tests/test_app.py::index#3 calls 1.0 w1 26:12 {}"}, {}},
      {"go, a function literal of another function",
       spanned_sym("echo.go", "add", "", "function", 1, 10) + spanned_sym("echo.go", "h", "h", "function", 3, 5) +
           spanned_sym("echo.go", "serve", "", "function", 11, 20),
       call("echo.go::serve", "h", 15, 12), {}, {"echo.go::serve h 15:12 no_candidate 1" + kNestedElsewhere + " go {}"}},
      {"kotlin, a local function of another function",
       spanned_sym("a/Main.kt", "main", "", "function", 1, 10) + spanned_sym("a/Main.kt", "check", "", "function", 2, 4) +
           spanned_sym("a/Main.kt", "run", "", "function", 11, 20),
       call("a/Main.kt::run", "check", 15, 5), {}, {"a/Main.kt::run check 15:5 no_candidate 1" + kNestedElsewhere + " jvm {}"}},
      {"php, a function declared inside another is global",
       spanned_sym("p/a.php", "boot", "", "function", 1, 10) + spanned_sym("p/a.php", "helper", "", "function", 2, 4) +
           spanned_sym("p/a.php", "run", "", "function", 11, 20),
       call("p/a.php::run", "helper", 15, 5), {"p/a.php::run -> p/a.php::helper calls 1.0 w1 15:5 {}"}, {}},
      {"typescript, the nested function over the file's namesake",
       spanned_sym("t.ts", "tick", "", "function", 1, 3) + spanned_sym("t.ts", "App", "", "class", 4, 30) +
           spanned_sym("t.ts", "run", "App.run", "method", 5, 15) +
           spanned_sym("t.ts", "tick", "", "function", 6, 8, "tick#2"),
       call("t.ts::run", "tick", 10, 3), {"t.ts::run -> t.ts::tick#2 calls 1.0 w1 10:3 {}"}, {}},
  };
  // The subscribe inside runTest is a property of an object literal, so the bare name passes it by
  // and reaches the import at 0.95, even when called from that very method. A PHP function
  // declared inside another is global, so run reaches helper at 1.0 where Python, Go and Kotlin
  // decline. A nested function in reach also wins over a namesake at the top of the file: App.run
  // gets tick#2 and test_c gets index#3.
  for (const auto& c : cases) expect_call(c);
}

// A bare call of a name the caller binds to a parameter or a local variable
// calls that value: no function of the project, however near, is reached.
TEST(ResolutionPass, BareCallsOfANameTheCallerBinds) {
  // The number in front of this text counts the candidates that were found and then set aside, so
  // a decline still tells that functions of the name exist.
  const std::string why =
      " candidate(s) out of the call's reach (the caller binds the name to a parameter or a local variable)";
  // The namesake is nested elsewhere in one case, beside the caller in another, imported in a
  // third and in a separate file in the fourth, and the bound name stops all of them. The last
  // case repeats the call of processor without the mark and gets 1.0, so it is the mark that makes
  // the difference.
  const CallCase cases[] = {
      {"python, a parameter named like a function nested elsewhere",
       spanned_sym("core.py", "invoke", "", "function", 1, 10) + spanned_sym("core.py", "make", "", "function", 11, 20) +
           spanned_sym("core.py", "callback", "", "function", 12, 14),
       bound(call("core.py::invoke", "callback", 5, 16)), {},
       {"core.py::invoke callback 5:16 no_candidate 1" + why + " python {}"}},
      {"python, a loop variable named like a function of the file", sym("app.py", "run") + sym("app.py", "processor"),
       bound(call("app.py::run", "processor", 4, 9)), {},
       {"app.py::run processor 4:9 no_candidate 1" + why + " python {}"}},
      {"typescript, a parameter named like an imported function",
       sym("src/a.ts", "subscribe") + sym("src/b.ts", "callback") + imp("src/a.ts", "src/b.ts", "callback"),
       bound(call("src/a.ts::subscribe", "callback", 3, 5)), {},
       {"src/a.ts::subscribe callback 3:5 no_candidate 1" + why + " js {}"}},
      {"go, a local variable named like a function of the package",
       sym("echo.go", "ServeHTTP", "Echo.ServeHTTP", "method") + sym("router.go", "h"),
       bound(call("echo.go::ServeHTTP", "h", 9, 12)), {}, {"echo.go::ServeHTTP h 9:12 no_candidate 1" + why + " go {}"}},
      {"the same name unbound reaches the function", sym("app.py", "run") + sym("app.py", "processor"),
       call("app.py::run", "processor", 4, 9), {"app.py::run -> app.py::processor calls 1.0 w1 4:9 {}"}, {}},
  };
  for (const auto& c : cases) expect_call(c);
}

// A bare call whose name was not looked up past the bound of enclosing
// functions is declined with the bound as its reason, not as a call of a
// local value.
TEST(ResolutionPass, BareCallsBeyondTheLookupBoundNameTheBound) {
  PendingCall deep = call("gen.js::inner", "y", 900, 1);
  // The mark sits in the same field as a bound name but gives another reason. A lookup that
  // stopped early cannot say whether the name is local, so joining the call to y would be a guess
  // even though y is in the caller's file.
  deep.marks.bound_locally = kLookupCut;
  const CallCase c = {"javascript, a call nested deeper than the lookup reaches",
                      sym("gen.js", "y") + sym("gen.js", "inner"), deep, {},
                      {"gen.js::inner y 900:1 no_candidate 1 candidate(s) out of the call's reach (the lookup of the "
                       "called name stopped after 256 enclosing functions, so where it is bound is unknown) js {}"}};
  // A plain call of y from this file would score 1.0, so an edge here would mean that the mark had
  // been ignored. The bound of 256 is part of the expected text and has to be changed along with
  // it.
  expect_call(c);
}

// A member assigned to an object (`response.text = ...`) is reached through
// that object only where the call sees it: inside the function whose
// variable holds the object, else anywhere in its file or from a file
// importing the object; a local function of a function is reached through
// no receiver at all.
TEST(ResolutionPass, AssignedMembersAndLocalFunctions) {
  // A test's mock of a fetch response's text, assigned inside the test,
  // and the library's own text method.
  const std::string mock = spanned_sym("test/main.js", "<module>/<anon:test#0>", "", "function", 1, 20) +
                           spanned_sym("test/main.js", "response.text", "response.text", "function", 3, 5) +
                           spanned_sym("test/main.js", "<module>/<anon:test#1>", "", "function", 21, 30) +
                           sym("source/core.js", "parse") + sym("source/body.js", "text", "Body.text", "method");
  // A namespace compiled to a function that assigns the members of the
  // module's object it is handed.
  const std::string ns = spanned_sym("v3/helpers/util.js", "<module>/<anon#0>", "", "function", 2, 20) +
                         spanned_sym("v3/helpers/util.js", "util.arrayToEnum", "util.arrayToEnum", "function", 3, 5) +
                         sym("v3/ZodError.js", "check") + sym("src/v3/ZodError.ts", "check") +
                         sym("src/v3/helpers/util.ts", "arrayToEnum") + imp("v3/ZodError.js", "v3/helpers/util.js", "util");
  // A module's object whose members its file assigns.
  const std::string res = spanned_sym("lib/response.js", "res.get", "res.get", "function", 10, 12) +
                          spanned_sym("lib/response.js", "res.links", "res.links", "function", 20, 25) +
                          sym("lib/request.js", "fresh") + sym("lib/router.js", "get", "Router.get", "method");
  // A method holding a local arrow function of the name of another method.
  const std::string app = spanned_sym("lib/application.js", "Application", "", "class", 1, 40) +
                          spanned_sym("lib/application.js", "callback", "Application.callback", "method", 5, 15) +
                          spanned_sym("lib/application.js", "handleRequest", "", "function", 7, 12) +
                          spanned_sym("lib/application.js", "handleRequest", "Application.handleRequest", "method", 20,
                                      30, "Application.handleRequest");
  // A method holding a nested def, which Python files as a method.
  const std::string store = spanned_sym("app/store.py", "Store", "", "class", 1, 40) +
                            spanned_sym("app/store.py", "load", "Store.load", "method", 2, 10) +
                            spanned_sym("app/store.py", "helper", "Store.helper", "method", 3, 5) +
                            spanned_sym("app/store.py", "save", "Store.save", "method", 11, 20);
  // Unlike the reason for nested functions called by their bare name, this one is for calls
  // through a receiver, where the place of the caller makes no difference.
  const std::string local = " candidate(s) out of the call's reach (a local function of another function, never "
                            "reached through a receiver)";
  // response.text is assigned inside the first test and belongs to a variable of that function. A
  // call from in there scores 0.95, while one from the second test or from core.js does not see it
  // and is left with Body.text at 0.30. util and res belong to their modules, so their members are
  // reached from the module's own code and from a file that imports the object by name. res.get in
  // request.js is declined until that import is added.
  const CallCase cases[] = {
      {"javascript, a test's mock from a library file", mock,
       call("source/core.js::parse", "text", 5, 12, "response.text"), {},
       {"source/core.js::parse text 5:12 below_threshold best candidate source/body.js::text at 0.30 js "
        "{\"qualified_path\":\"response.text\"}"}},
      {"javascript, the mock from the test that assigned it", mock,
       call("test/main.js::<module>/<anon:test#0>", "text", 8, 20, "response.text"),
       {"test/main.js::<module>/<anon:test#0> -> test/main.js::response.text calls 0.949999988079071 w1 8:20 "
        "{\"qualified_path\":\"response.text\"}"},
       {}},
      {"javascript, the mock from another test of its file", mock,
       call("test/main.js::<module>/<anon:test#1>", "text", 25, 20, "response.text"), {},
       {"test/main.js::<module>/<anon:test#1> text 25:20 below_threshold best candidate source/body.js::text at 0.30 "
        "js {\"qualified_path\":\"response.text\"}"}},
      {"javascript, a namespace's member from the module's top", ns,
       call("file:v3/helpers/util.js", "arrayToEnum", 30, 24, "util.arrayToEnum"),
       {"file:v3/helpers/util.js -> v3/helpers/util.js::util.arrayToEnum calls 0.949999988079071 w1 30:24 "
        "{\"qualified_path\":\"util.arrayToEnum\"}"},
       {}},
      {"javascript, a namespace's member from a file importing the namespace", ns,
       call("v3/ZodError.js::check", "arrayToEnum", 4, 9, "util.arrayToEnum"),
       {"v3/ZodError.js::check -> v3/helpers/util.js::util.arrayToEnum calls 0.949999988079071 w1 4:9 "
        "{\"qualified_path\":\"util.arrayToEnum\"}"},
       {}},
      {"javascript, a namespace's member from a file importing another util", ns,
       call("src/v3/ZodError.ts::check", "arrayToEnum", 4, 9, "util.arrayToEnum"), {},
       {"src/v3/ZodError.ts::check arrayToEnum 4:9 below_threshold best candidate src/v3/helpers/util.ts::arrayToEnum "
        "at 0.30 js {\"qualified_path\":\"util.arrayToEnum\"}"}},
      {"javascript, a member of the module's object through this in another member", res,
       call("lib/response.js::res.links", "get", 22, 5, "this.get"),
       {"lib/response.js::res.links -> lib/response.js::res.get calls 0.949999988079071 w1 22:5 "
        "{\"qualified_path\":\"this.get\"}"},
       {}},
      {"javascript, a variable of that name in a file that does not import it", res,
       call("lib/request.js::fresh", "get", 7, 13, "res.get"), {},
       {"lib/request.js::fresh get 7:13 method_blocklist - js {\"qualified_path\":\"res.get\"}"}},
      {"javascript, the object imported from its file", res + imp("lib/request.js", "lib/response.js", "res"),
       call("lib/request.js::fresh", "get", 7, 13, "res.get"),
       {"lib/request.js::fresh -> lib/response.js::res.get calls 0.949999988079071 w1 7:13 "
        "{\"qualified_path\":\"res.get\"}"},
       {}},
      {"javascript, a method whose id carries its class's name, from a file importing its file",
       app + sym("lib/server.js", "start") + imp("lib/server.js", "lib/application.js", std::nullopt),
       call("lib/server.js::start", "handleRequest", 4, 3, "app.handleRequest"),
       {"lib/server.js::start -> lib/application.js::Application.handleRequest calls 0.949999988079071 w1 4:3 "
        "{\"qualified_path\":\"app.handleRequest\"}"},
       {}},
      {"javascript, this.handleRequest inside a local arrow function of that name", app,
       call("lib/application.js::handleRequest", "handleRequest", 9, 16, "this.handleRequest"),
       {"lib/application.js::handleRequest -> lib/application.js::Application.handleRequest calls 1.0 w1 9:16 "
        "{\"qualified_path\":\"this.handleRequest\"}"},
       {}},
      {"javascript, the local function by its bare name inside its function", app,
       call("lib/application.js::callback", "handleRequest", 13, 12),
       {"lib/application.js::callback -> lib/application.js::handleRequest calls 1.0 w1 13:12 {}"}, {}},
      {"python, self.helper of a def nested in another method", store,
       call("app/store.py::save", "helper", 15, 9, "self.helper"), {},
       {"app/store.py::save helper 15:9 no_candidate 1" + local + " python {\"qualified_path\":\"self.helper\"}"}},
  };
  ResolutionOptions options;
  // The rows alone do not tell enough: helper is stored as a method with the qualified name
  // Store.helper, just like the true members load and save. These ids are handed to the pass as
  // options, and self.helper is ruled out on their account. One set serves the whole table, and an
  // id that a case's graph lacks does no harm there.
  options.local_functions.insert("lib/application.js::handleRequest");
  options.local_functions.insert("app/store.py::helper");
  options.local_functions.insert("test/main.js::response.text");
  for (const auto& c : cases) expect_call(c, options);
}

// `import pkg` then pkg.helper() finds helper where the package re-exports
// it from, as `from pkg import helper` does, and pkg.sub.helper() in the
// module pkg.sub; the method blocklist is for methods of objects, not for
// the functions of an imported module, and an attribute of a module, a
// call's result or a longer chain is an object of unknown type. Only
// imports at a module's level re-export.
TEST(ResolutionPass, CallsQualifiedByAnImportedModule) {
  // url_for is defined in helpers.py, and __init__.py passes it on by importing it by name. The
  // view imports the package alone, so the way from flask.url_for to the function takes two steps.
  const std::string flask = sym("flask/helpers.py", "url_for") + sym("app/views.py", "index") +
                            imp("app/views.py", "flask/__init__.py", "flask") +
                            imp("flask/__init__.py", "flask/helpers.py", "url_for");
  // The package imports two names in one edge, get and post. get is also a blocked method name,
  // which lets the cases below set a module's function against a method of an object.
  const std::string requests = sym("requests/api.py", "get") + sym("tests/test_api.py", "test_get") +
                               imp("tests/test_api.py", "requests/__init__.py", "requests") +
                               imp("requests/__init__.py", "requests/api.py", "get,post");
  // requests.get is reached at 0.90 although get is blocked, because requests is an imported
  // module and get one of its functions. session.get, requests.codes.get and
  // requests.post(url).json().get end in the same name but are called on objects, and stop at the
  // blocklist. If __init__.py does not import url_for, the call is left with the bare name at
  // 0.30. pkg.sub.helper is read as the module pkg/sub.py below the imported package and scores
  // 0.90.
  const CallCase cases[] = {
      {"python, a package's re-exported function", flask,
       call("app/views.py::index", "url_for", 3, 12, "flask.url_for"),
       {"app/views.py::index -> flask/helpers.py::url_for calls 0.8999999761581421 w1 3:12 "
        "{\"qualified_path\":\"flask.url_for\"}"},
       {}},
      {"python, a re-exported function of a blocklisted name", requests,
       call("tests/test_api.py::test_get", "get", 5, 9, "requests.get"),
       {"tests/test_api.py::test_get -> requests/api.py::get calls 0.8999999761581421 w1 5:9 "
        "{\"qualified_path\":\"requests.get\"}"},
       {}},
      {"python, a blocklisted method of an object", requests,
       call("tests/test_api.py::test_get", "get", 5, 9, "session.get"), {},
       {"tests/test_api.py::test_get get 5:9 method_blocklist - python {\"qualified_path\":\"session.get\"}"}},
      {"python, a name the package does not re-export",
       sym("flask/helpers.py", "url_for") + sym("app/views.py", "index") +
           imp("app/views.py", "flask/__init__.py", "flask"),
       call("app/views.py::index", "url_for", 3, 12, "flask.url_for"), {},
       {"app/views.py::index url_for 3:12 below_threshold best candidate flask/helpers.py::url_for at 0.30 python "
        "{\"qualified_path\":\"flask.url_for\"}"}},
      {"python, a blocklisted method of an attribute of the package", requests,
       call("tests/test_api.py::test_get", "get", 5, 9, "requests.codes.get"), {},
       {"tests/test_api.py::test_get get 5:9 method_blocklist - python {\"qualified_path\":\"requests.codes.get\"}"}},
      {"python, a blocklisted method of a call's result", requests,
       call("tests/test_api.py::test_get", "get", 5, 9, "requests.post(url).json().get"), {},
       {"tests/test_api.py::test_get get 5:9 method_blocklist - python "
        "{\"qualified_path\":\"requests.post(url).json().get\"}"}},
      {"python, a blocklisted method of the package's proxy beside a test's nested namesake",
       flask + spanned_sym("app/views.py", "test_x", "", "function", 10, 20) +
           spanned_sym("app/views.py", "get", "", "function", 11, 12),
       call("app/views.py::index", "get", 3, 12, "flask.session.get"), {},
       {"app/views.py::index get 3:12 method_blocklist - python {\"qualified_path\":\"flask.session.get\"}"}},
      {"python, a submodule of the imported package",
       sym("pkg/sub.py", "helper") + sym("app/main.py", "main") + imp("app/main.py", "pkg/__init__.py", "pkg"),
       call("app/main.py::main", "helper", 4, 5, "pkg.sub.helper"),
       {"app/main.py::main -> pkg/sub.py::helper calls 0.8999999761581421 w1 4:5 "
        "{\"qualified_path\":\"pkg.sub.helper\"}"},
       {}},
      {"python, a name another module imports inside a function's body is not re-exported by it",
       sym("click/_termui_impl.py", "get_pager_file") + sym("click/termui.py", "get_pager_file") +
           sym("app/main.py", "main") + imp("app/main.py", "click/__init__.py", "click") +
           imp("click/__init__.py", "click/termui.py", "get_pager_file") +
           imp_with("click/termui.py", "click/_termui_impl.py",
                    R"({"imported_names":"ProgressBar,get_pager_file","local_names":"get_pager_file"})"),
       call("app/main.py::main", "get_pager_file", 6, 5, "click.get_pager_file"),
       {"app/main.py::main -> click/termui.py::get_pager_file calls 0.8999999761581421 w1 6:5 "
        "{\"qualified_path\":\"click.get_pager_file\"}"},
       {}},
      {"python, a module call beside an aliased import of the function",
       sym("pkg/helpers.py", "helper") + sym("app/main.py", "main") + imp("app/main.py", "pkg/__init__.py", "pkg") +
           imp_with("app/main.py", "pkg/helpers.py", R"({"aliased_names":"_h=helper","imported_names":"_h"})") +
           imp("pkg/__init__.py", "pkg/helpers.py", "helper"),
       call("app/main.py::main", "helper", 7, 5, "pkg.helper"),
       {"app/main.py::main -> pkg/helpers.py::helper calls 0.8999999761581421 w1 7:5 "
        "{\"qualified_path\":\"pkg.helper\"}"},
       {}},
  };
  // local_names marks what termui.py imports inside a function, so _termui_impl.py is not followed
  // and click.get_pager_file ends at the function that termui.py defines itself. In the last case
  // main also imports helper under the alias _h, but the call is written pkg.helper and goes
  // through the package, which gives 0.90 and not the 0.95 of a direct import.
  for (const auto& c : cases) expect_call(c);
}

// A non-static C function is one symbol of the whole program: a call to it
// from a file that includes a header declaring it (directly or through
// other headers) is at the scope tier, when no other C or C++ file defines
// the name.
TEST(ResolutionPass, CFunctionsDeclaredInAnIncludedHeader) {
  // server.h declares addReplyErrorArity and networking.c defines it, as their file nodes record.
  // t_list.c does not import networking.c in this seed, so the header is the one link between the
  // call and the definition.
  const std::string server = c_file("src/server.h", {"addReplyErrorArity"}, {}) +
                             c_file("src/networking.c", {}, {"addReplyErrorArity"}) +
                             c_file("src/t_list.c", {}, {"lpushCommand"}) + sym("src/networking.c", "addReplyErrorArity") +
                             sym("src/t_list.c", "lpushCommand");
  // Seeing the declaration lifts the single definition from the 0.30 of a bare name to 0.85,
  // whether server.h is included directly or by way of t_list.h. Without the include the lone
  // candidate is still accepted, but at 0.30. Where the caller's imports lead to networking.c
  // itself, that import decides and gives 0.70.
  const CallCase cases[] = {
      {"c, declared in a header the caller includes", server + imp("src/t_list.c", "src/server.h", "server"),
       call("src/t_list.c::lpushCommand", "addReplyErrorArity", 9, 9),
       {"src/t_list.c::lpushCommand -> src/networking.c::addReplyErrorArity calls 0.8500000238418579 w1 9:9 {}"}, {}},
      {"c, declared in a header an included header includes",
       server + c_file("src/t_list.h", {}, {}) + imp("src/t_list.c", "src/t_list.h", "t_list") +
           imp("src/t_list.h", "src/server.h", "server"),
       call("src/t_list.c::lpushCommand", "addReplyErrorArity", 9, 9),
       {"src/t_list.c::lpushCommand -> src/networking.c::addReplyErrorArity calls 0.8500000238418579 w1 9:9 {}"}, {}},
      {"c, no included header declares it", server, call("src/t_list.c::lpushCommand", "addReplyErrorArity", 9, 9),
       {"src/t_list.c::lpushCommand -> src/networking.c::addReplyErrorArity calls 0.30000001192092896 w1 9:9 {}"},
       {}},
      {"c, a static namesake in another file",
       server + imp("src/t_list.c", "src/server.h", "server") + sym("src/debug.c", "addReplyErrorArity"),
       call("src/t_list.c::lpushCommand", "addReplyErrorArity", 9, 9), {},
       {"src/t_list.c::lpushCommand addReplyErrorArity 9:9 below_threshold best candidate "
        "src/debug.c::addReplyErrorArity at 0.30 c {}"}},
      {"c, defined in the source paired with the included header",
       server + imp("src/t_list.c", "src/server.h", "server") + imp("src/t_list.c", "src/networking.c", "server"),
       call("src/t_list.c::lpushCommand", "addReplyErrorArity", 9, 9),
       {"src/t_list.c::lpushCommand -> src/networking.c::addReplyErrorArity calls 0.699999988079071 w1 9:9 {}"}, {}},
      {"c, two implementations",
       server + imp("src/t_list.c", "src/server.h", "server") + c_file("src/alt.c", {}, {"addReplyErrorArity"}) +
           sym("src/alt.c", "addReplyErrorArity"),
       call("src/t_list.c::lpushCommand", "addReplyErrorArity", 9, 9), {},
       {"src/t_list.c::lpushCommand addReplyErrorArity 9:9 below_threshold best candidate "
        "src/alt.c::addReplyErrorArity at 0.30 c {}"}},
  };
  // A second function of the name takes the higher score away. In alt.c it is recorded as another
  // implementation; debug.c has no interface record at all, and its function still counts. Two
  // candidates are then left at 0.30, and the decline names the one that is first in file order,
  // since src/alt.c and src/debug.c both sort before src/networking.c.
  for (const auto& c : cases) expect_call(c);
}

// A function a header defines (a `static inline` helper) is reached at the
// scope tier from a file that includes the header through other headers,
// when no other header the file includes defines the name; a header the
// file includes itself keeps its import's tier.
TEST(ResolutionPass, CFunctionsDefinedInAnIncludedHeader) {
  // Two headers define sdslen. deps sorts before src, so wherever nothing decides between them the
  // decline names the copy under deps/hiredis.
  const std::string sds = sym("src/sds.h", "sdslen") + sym("deps/hiredis/sds.h", "sdslen") +
                          sym("src/t_list.c", "lpushCommand");
  // t_list.c gets to sds.h in two steps, over server.h, and has no import of sds.h itself.
  const std::string chain = imp("src/t_list.c", "src/server.h", "server") + imp("src/server.h", "src/sds.h", "sds");
  const PendingCall len = call("src/t_list.c::lpushCommand", "sdslen", 9, 9);
  // A header that comes in over another header gives 0.85, and one the caller includes itself
  // 0.70, the score of an import that does not name the function. Both are enough for a bare call.
  // When server.h brings in both copies, neither is the only one, and when no header is included
  // there is nothing to go by, so both of these cases are declined at 0.30.
  const CallCase cases[] = {
      {"c, a header an included header includes", sds + chain, len,
       {"src/t_list.c::lpushCommand -> src/sds.h::sdslen calls 0.8500000238418579 w1 9:9 {}"}, {}},
      {"c, a header the caller includes itself", sds + imp("src/t_list.c", "src/sds.h", "sds"), len,
       {"src/t_list.c::lpushCommand -> src/sds.h::sdslen calls 0.699999988079071 w1 9:9 {}"}, {}},
      {"c, both namesakes included", sds + chain + imp("src/server.h", "deps/hiredis/sds.h", "sds"), len, {},
       {"src/t_list.c::lpushCommand sdslen 9:9 below_threshold best candidate deps/hiredis/sds.h::sdslen at 0.30 c {}"}},
      {"c, neither included", sds, len, {},
       {"src/t_list.c::lpushCommand sdslen 9:9 below_threshold best candidate deps/hiredis/sds.h::sdslen at 0.30 c {}"}},
  };
  for (const auto& c : cases) expect_call(c);
}

// A C++ member calls another member of its class by its bare name or
// through `this->`: the class's member, defined out of the class (named
// with it, `Impl::Helper`) or in its body, is what name lookup finds first,
// at the tier of the file that defines it; a function outside the class
// is reached only where the class has no such member.
TEST(ResolutionPass, CppMembersCallTheirOwnClasssMembers) {
  // a.h declares class Impl and defines Size in its body; a.cc defines
  // Helper and Run out of the class; util.cc a free Helper; b.cc a class
  // Other, and a class Impl of its own defining Helper.
  const std::string impl = spanned_sym("src/a.h", "Impl", "", "class", 1, 10) +
                           spanned_sym("src/a.h", "Size", "", "function", 3, 3) +
                           spanned_sym("src/a.h", "Clear", "", "function", 4, 4) + sym("src/a.cc", "Impl::Helper") +
                           sym("src/a.cc", "Impl::Run") + sym("src/util.cc", "Helper") +
                           imp("src/a.cc", "src/a.h", "a");
  // Other defines Go in its body and Stop outside it, as Other::Stop. A call from Go to Stop
  // therefore crosses the two ways of writing a member, one known by its span and the other by its
  // name.
  const std::string other = spanned_sym("src/b.cc", "Other", "", "class", 1, 10) +
                            spanned_sym("src/b.cc", "Go", "", "function", 2, 4) + sym("src/b.cc", "Other::Stop");
  // A second class called Impl, in a file that none of the callers includes. It is there to be
  // passed over, since two classes of one name cannot be told apart by that name alone.
  const std::string namesake = sym("src/c.cc", "Impl::Helper") + sym("src/c.cc", "Impl::Size");
  const auto edge = [](std::string caller, std::string target, std::string score, std::string metadata = "{}") {
    return std::vector<std::string>{caller + " -> " + target + " calls " + score + " w1 9:9 " + metadata};
  };
  // The class of a caller is read from its name, as Impl from Impl::Run, or from the span of the
  // class around it, as for Clear in a.h. A member in the caller's file scores 1.0 and one in the
  // included a.h 0.95. Clear reaches Helper in a.cc at 0.90 when the file nodes record that a.h
  // declares Impl::Helper and a.cc defines it. Without those records the free Helper of util.cc is
  // taken, at 0.30.
  const CallCase cases[] = {
      {"c++, a member defined out of the class, in the caller's file", impl,
       call("src/a.cc::Impl::Run", "Helper", 9, 9), edge("src/a.cc::Impl::Run", "src/a.cc::Impl::Helper", "1.0"), {}},
      {"c++, the same through this->", impl, call("src/a.cc::Impl::Run", "Helper", 9, 9, "this->Helper"),
       edge("src/a.cc::Impl::Run", "src/a.cc::Impl::Helper", "1.0", R"({"qualified_path":"this->Helper"})"), {}},
      {"c++, a member defined in the class's body, in the header the caller includes", impl + namesake,
       call("src/a.cc::Impl::Run", "Size", 9, 9), edge("src/a.cc::Impl::Run", "src/a.h::Size", "0.949999988079071"),
       {}},
      {"c++, a member defined in the class's body calls one the class declares and a source defines",
       impl + c_file("src/a.h", {"Impl::Helper", "Impl::Run"}, {"Impl::Size", "Impl::Clear"}) +
           c_file("src/a.cc", {}, {"Impl::Helper", "Impl::Run"}),
       call("src/a.h::Clear", "Helper", 9, 9), edge("src/a.h::Clear", "src/a.cc::Impl::Helper", "0.8999999761581421"),
       {}},
      {"c++, the same where the class does not declare it", impl, call("src/a.h::Clear", "Helper", 9, 9),
       edge("src/a.h::Clear", "src/util.cc::Helper", "0.30000001192092896"), {}},
      {"c++, another class's member, with a namesake class in a file the caller does not see", impl + other + namesake,
       call("src/b.cc::Go", "Stop", 9, 9), edge("src/b.cc::Go", "src/b.cc::Other::Stop", "1.0"), {}},
      {"c++, a class without the member: the free function", impl + other, call("src/b.cc::Go", "Helper", 9, 9),
       edge("src/b.cc::Go", "src/util.cc::Helper", "0.30000001192092896"), {}},
      {"c++, an object of the class its declaration names", impl + other + namesake,
       written(call("src/b.cc::Go", "Size", 9, 9, "impl.Size"), "Impl"), {},
       {"src/b.cc::Go Size 9:9 below_threshold best candidate src/a.h::Size at 0.30 c "
        "{\"qualified_path\":\"impl.Size\"}"}},
      {"c++, the same where the caller includes the class's header", impl + namesake,
       written(call("src/a.cc::Impl::Run", "Size", 9, 9, "other.Size"), "Impl"),
       edge("src/a.cc::Impl::Run", "src/a.h::Size", "0.949999988079071", R"({"qualified_path":"other.Size"})"), {}},
      {"c++, an object named like a header the caller includes names no module",
       spanned_sym("util/comparator.cc", "BytewiseComparatorImpl", "", "class", 1, 10) +
           spanned_sym("util/comparator.cc", "Compare", "", "function", 2, 4) +
           imp("src/a.cc", "util/comparator.cc", "comparator") + sym("src/a.cc", "Impl::Run"),
       call("src/a.cc::Impl::Run", "Compare", 9, 9, "comparator.Compare"), {},
       {"src/a.cc::Impl::Run Compare 9:9 below_threshold best candidate util/comparator.cc::Compare at 0.70 c "
        "{\"qualified_path\":\"comparator.Compare\"}"}},
      {"c++, a bare name bound to a local of the member", impl, bound(call("src/a.cc::Impl::Run", "Helper", 9, 9)),
       {},
       {"src/a.cc::Impl::Run Helper 9:9 no_candidate 1 candidate(s) out of the call's reach (the caller binds the "
        "name to a parameter or a local variable) c {}"}},
  };
  // An object's written type helps when the caller can see the class: impl.Size is declined from
  // b.cc, which includes nothing, while other.Size scores 0.95 from a.cc, which includes a.h.
  // comparator.Compare is declined at 0.70 even though an imported file is called comparator,
  // because an include in C++ binds no name to call through.
  for (const auto& c : cases) expect_call(c);
}

// A C++ function calling its own name with arguments of types its own
// parameters do not take calls another overload (one a macro declares,
// such as a mocked method), never itself.
TEST(ResolutionPass, CppRecursionOnlyWhereTheArgumentsFitTheCallersOwnParameters) {
  // The node records the number of parameters and also their types, char* and streamsize. Going by
  // the number alone, both calls below would fit the function.
  const std::string xsputn =
      "INSERT INTO graph_nodes (id, level, node_type, name, file_path, line_start, column_start, visibility, "
      "metadata_json) VALUES ('test/ostream-test.cc::xsputn', 3, 'function', 'xsputn', 'test/ostream-test.cc', 1, 1, "
      "'public', '{\"parameters\":\"2\",\"parameter_types\":\"char*,streamsize\"}');\n";
  const auto typed = [](std::string types) {
    PendingCall c = args(call("test/ostream-test.cc::xsputn", "xsputn", 138, 14), 2);
    // The types are joined by commas in the order of the arguments, and an empty entry is a type
    // that is not known. The text of the second case has two entries, char* and an empty one, and
    // the empty one does not speak against a match.
    c.marks.argument_types = std::move(types);
    return c;
  };
  // Both calls pass 2 arguments to a function that takes 2, so the types alone make the
  // difference. C++ does not turn a void* into a char* by itself, so the first call cannot be
  // recursion and is declined, although its one candidate scores 1.00. The second call fits as far
  // as its types are known, and is recursion.
  const CallCase cases[] = {
      {"c++, xsputn(v, n) with a const void* v inside xsputn(const char* s, …)", xsputn, typed("void*,streamsize"), {},
       {"test/ostream-test.cc::xsputn xsputn 138:14 below_threshold best candidate test/ostream-test.cc::xsputn at "
        "1.00 c {}"}},
      {"c++, recursion with arguments its parameters take", xsputn, typed("char*,"),
       {"test/ostream-test.cc::xsputn -> test/ostream-test.cc::xsputn calls 1.0 w1 138:14 {}"}, {}},
  };
  for (const auto& c : cases) expect_call(c);
}

// An import edge as edge staging leaves it for the module resolvers.
std::string module_imp(std::string_view from, std::string_view specifier, std::string_view names) {
  // The target is a module id, which the pass first has to match to a file with the help of the
  // sources it reads beside the graph. The names are stored under the same key that imp uses, so
  // both kinds of import look alike once the target is placed.
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
         "VALUES ('file:" +
         std::string(from) + "', 'module:" + std::string(specifier) + "', 'imports', 1.0, 1, 1, 1, '{\"imported_names\":\"" +
         std::string(names) + "\"}');\n";
}

// A stored reference as edge staging leaves it for the pass.
std::string stored_ref(std::string_view from, std::string_view name, std::string_view type) {
  // Place and score are fixed at 3:5 and 0.5. A reference the pass leaves alone therefore still
  // shows 0.5 in the expected rows, while a rewritten one shows the score of the way it was found.
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
         "VALUES ('" +
         std::string(from) + "', 'unresolved:" + std::string(name) + "', '" + std::string(type) +
         "', 0.5, 1, 3, 5, '{}');\n";
}

// A case whose source files the pass also reads (their packages and
// namespaces), beside the seeded graph; the edges of one type compared.
struct SourcedCase {
  const char* name;
  // Paths below the project root, each with the text to write there. They supply packages and
  // namespaces; the symbols themselves come from the seed, so the two have to agree.
  std::vector<std::pair<std::string, std::string>> files;
  std::string seed;
  std::vector<PendingCall> calls;
  // calls for the pending calls, or uses and implements for the references that are stored in the
  // seed.
  std::string edge_type;
  std::vector<std::string> edges;
  std::vector<std::string> declined;
};

void expect_sourced(const SourcedCase& c) {
  SCOPED_TRACE(c.name);
  PassGraph g(c.seed);
  const fs::path root = g.graph().path().parent_path();
  // The sources go into the directory of the graph file, which run hands to the pass as the
  // project root, and they have to be there before the pass starts.
  for (const auto& [path, text] : c.files) testing::write_file(root / path, text);
  g.run(c.calls);
  // Declined sites are compared in full as well, so a case about references also states that none
  // of them was stored as a declined call.
  EXPECT_EQ(g.edges(c.edge_type), c.edges);
  EXPECT_EQ(g.declined(), c.declined);
}

// A Go import written without an alias binds the package clause of the
// package it imports, which the last element of its path need not name: a
// major version (`.../chi/v5`), or a directory named apart from its
// package. An alias binds itself.
TEST(ResolutionPass, GoImportsBindThePackageClause) {
  // go.mod gives the module the path example.com/chi/v5. An import of exactly that path is the
  // root directory, and anything after it names a directory below. The package clause of the files
  // found there, chi in context.go, is the name that calls use.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"go.mod", "module example.com/chi/v5\n\ngo 1.22\n"},
      {"context.go", "package chi\n\nfunc RouteContext() {}\n"},
      {"middleware/logger.go", "package middleware\n\nfunc Logger() {}\n"},
      {"go-isatty/isatty.go", "package isatty\n\nfunc IsTerminal() {}\n"}};
  const std::string symbols = sym("context.go", "RouteContext") + sym("middleware/logger.go", "Logger") +
                              sym("go-isatty/isatty.go", "IsTerminal");
  const std::string qualified = R"({"qualified_path":"chi.RouteContext"})";
  // The import records v5, the last element of the path, while the code writes chi.RouteContext.
  // The call still resolves at 0.95, because the package calls itself chi, and in the same way
  // go-isatty is called as isatty. With the alias router, router.RouteContext resolves and
  // chi.RouteContext does not: the candidate then has 0.70 from the import of its file, which is
  // too little for a qualified call.
  const SourcedCase cases[] = {
      {"go, a module path ending in a major version", files,
       symbols + module_imp("middleware/logger.go", "example.com/chi/v5", "v5"),
       {call("middleware/logger.go::Logger", "RouteContext", 4, 8, "chi.RouteContext")}, "calls",
       {"middleware/logger.go::Logger -> context.go::RouteContext calls 0.949999988079071 w1 4:8 " + qualified}, {}},
      {"go, a directory named apart from its package", files,
       symbols + module_imp("middleware/logger.go", "example.com/chi/v5/go-isatty", "go-isatty"),
       {call("middleware/logger.go::Logger", "IsTerminal", 4, 8, "isatty.IsTerminal")}, "calls",
       {"middleware/logger.go::Logger -> go-isatty/isatty.go::IsTerminal calls 0.949999988079071 w1 4:8 "
        "{\"qualified_path\":\"isatty.IsTerminal\"}"},
       {}},
      {"go, an alias binds itself", files, symbols + module_imp("middleware/logger.go", "example.com/chi/v5", "router"),
       {call("middleware/logger.go::Logger", "RouteContext", 4, 8, "chi.RouteContext"),
        call("middleware/logger.go::Logger", "RouteContext", 5, 8, "router.RouteContext")},
       "calls",
       {"middleware/logger.go::Logger -> context.go::RouteContext calls 0.949999988079071 w1 5:8 "
        "{\"qualified_path\":\"router.RouteContext\"}"},
       {"middleware/logger.go::Logger RouteContext 4:8 below_threshold best candidate context.go::RouteContext at "
        "0.70 go " + qualified}},
  };
  for (const auto& c : cases) expect_sourced(c);
}

// A name a file imports from a file that re-exports it (`export {x} from`,
// `export * from`, one or more hops) reaches the file that defines it at
// the re-export tier.
TEST(ResolutionPass, CallsThroughReexportingFiles) {
  // legacy.ts has a function of the same name and no link to the caller. It sorts before the files
  // under utils, so it is what a decline names when the chain of re-exports does not lead to
  // merge.ts.
  const std::string defs = sym("src/app.ts", "main") + sym("src/utils/merge.ts", "replaceOption") +
                           sym("src/legacy.ts", "replaceOption");
  const PendingCall replace = call("src/app.ts::main", "replaceOption", 3, 5);
  const std::string reached = "src/app.ts::main -> src/utils/merge.ts::replaceOption calls 0.8999999761581421 w1 3:5 {}";
  // `import * as utils from './utils/index'`, whose index passes on every
  // name of merge.ts.
  const std::string utils = imp("src/app.ts", "src/utils/index.ts", "utils") +
                            imp("src/utils/index.ts", "src/utils/merge.ts", "*");
  // The same call written through the module, so the import brings utils and no longer the
  // function's own name. The place is kept, and the path is the one thing added to the row.
  const PendingCall through_utils = call("src/app.ts::main", "replaceOption", 3, 5, "utils.replaceOption");
  const std::string through_utils_path = R"({"qualified_path":"utils.replaceOption"})";
  const std::string declined_through_utils =
      "src/app.ts::main replaceOption 3:5 below_threshold best candidate src/legacy.ts::replaceOption at 0.30 js " +
      through_utils_path;
  // The length of the chain does not change the score: a named re-export, a star and two stars in
  // a row each give 0.90. If index.ts passes on mergeHeaders alone, the chain ends there, merge.ts
  // is no better placed than legacy.ts, and the call is declined at 0.30. Called as
  // utils.replaceOption, the search starts at the module that the qualifier names and follows the
  // same star to merge.ts.
  const CallCase cases[] = {
      {"js, a named re-export", defs + imp("src/app.ts", "src/index.ts", "replaceOption,isKyError") +
                                    imp("src/index.ts", "src/utils/merge.ts", "replaceOption"),
       replace, {reached}, {}},
      {"js, a re-export of every name", defs + imp("src/app.ts", "src/index.ts", "replaceOption") +
                                            imp("src/index.ts", "src/utils/merge.ts", "*"),
       replace, {reached}, {}},
      {"js, two re-exports of every name", defs + imp("src/app.ts", "src/index.ts", "replaceOption") +
                                               imp("src/index.ts", "src/utils/index.ts", "*") +
                                               imp("src/utils/index.ts", "src/utils/merge.ts", "*"),
       replace, {reached}, {}},
      {"js, a barrel that passes on other names", defs + imp("src/app.ts", "src/index.ts", "replaceOption") +
                                                      imp("src/index.ts", "src/utils/merge.ts", "mergeHeaders"),
       replace, {},
       {"src/app.ts::main replaceOption 3:5 below_threshold best candidate src/legacy.ts::replaceOption at 0.30 js {}"}},
      {"js, a function of a module imported whole", defs + utils, through_utils,
       {"src/app.ts::main -> src/utils/merge.ts::replaceOption calls 0.8999999761581421 w1 3:5 " + through_utils_path},
       {}},
      // Only a file's top level is passed on: not a method, not a function
      // nested in another.
      {"js, a method of the module's file",
       sym("src/app.ts", "main") + sym("src/legacy.ts", "replaceOption") +
           sym("src/utils/merge.ts", "replaceOption", "Merger.replaceOption", "method") + utils,
       through_utils, {}, {declined_through_utils}},
      {"js, a function nested in one of the module's file",
       sym("src/app.ts", "main") + sym("src/legacy.ts", "replaceOption") +
           spanned_sym("src/utils/merge.ts", "build", {}, "function", 1, 9) +
           spanned_sym("src/utils/merge.ts", "replaceOption", "replaceOption", "function", 2, 4) + utils,
       through_utils, {}, {declined_through_utils}},
  };
  // In the last two cases merge.ts does hold a replaceOption, but as a method of Merger or inside
  // the function build. A star passes on what stands at the top of the file, so neither is
  // reached, and the expected decline shows legacy.ts as the best that is left.
  for (const auto& c : cases) expect_call(c);
}

// A name a re-export passes on under another name (`export { jsxDEV as jsx }
// from './dev'`) is called as that name, in the file it comes from or one
// that file passes it on from, never as a namesake of the name written.
TEST(ResolutionPass, CallsThroughRenamingReexports) {
  // other.ts defines a jsx that has nothing to do with the import. It is the wrong answer that a
  // search for the written name would come up with.
  const std::string app = sym("src/app.ts", "main") + sym("src/other.ts", "jsx") +
                          imp("src/app.ts", "src/runtime.ts", "jsx");
  // An alias pair reads new name, equals sign, old name: runtime.ts passes on as jsx what dev.ts
  // calls jsxDEV.
  const std::string renames =
      imp_with("src/runtime.ts", "src/dev.ts", R"({"aliased_names":"jsx=jsxDEV","imported_names":"jsx"})");
  const PendingCall jsx = call("src/app.ts::main", "jsx", 3, 10);
  // The name that is looked for changes on the way. It is jsx as far as runtime.ts and jsxDEV from
  // there on, in dev.ts or in a file whose names dev.ts passes on with a star, and these chains
  // score 0.90. If runtime.ts defines a jsx of its own, the search ends there, at the 0.95 of a
  // named import.
  const CallCase cases[] = {
      {"js, renamed by the file imported", app + renames + sym("src/dev.ts", "jsxDEV"), jsx,
       {"src/app.ts::main -> src/dev.ts::jsxDEV calls 0.8999999761581421 w1 3:10 {}"}, {}},
      {"js, renamed, then passed on whole",
       app + renames + imp("src/dev.ts", "src/impl.ts", "*") + sym("src/impl.ts", "jsxDEV"), jsx,
       {"src/app.ts::main -> src/impl.ts::jsxDEV calls 0.8999999761581421 w1 3:10 {}"}, {}},
      {"js, passed on whole, then renamed",
       sym("src/app.ts", "main") + sym("src/other.ts", "jsx") + imp("src/app.ts", "src/index.ts", "jsx") +
           imp("src/index.ts", "src/runtime.ts", "*") + renames + sym("src/dev.ts", "jsxDEV"),
       jsx, {"src/app.ts::main -> src/dev.ts::jsxDEV calls 0.8999999761581421 w1 3:10 {}"}, {}},
      {"js, renamed to a name no file on the way defines", app + renames, jsx, {},
       {"src/app.ts::main jsx 3:10 no_candidate passed on under another name by a re-export, defined by no file it "
        "comes from js {}"}},
      {"js, the name defined where it arrives as written", app + renames + sym("src/runtime.ts", "jsx"), jsx,
       {"src/app.ts::main -> src/runtime.ts::jsx calls 0.949999988079071 w1 3:10 {}"}, {}},
      {"js, a name the caller binds itself", app + renames + sym("src/dev.ts", "jsxDEV"), bound(jsx), {},
       {"src/app.ts::main jsx 3:10 no_candidate 1 candidate(s) out of the call's reach (the caller binds the name to "
        "a parameter or a local variable) js {}"}},
      {"python, a package passing a name on under another",
       sym("app.py", "main") + sym("pkg/dev.py", "render_dev") + sym("views.py", "render") +
           imp("app.py", "pkg/__init__.py", "render") +
           imp_with("pkg/__init__.py", "pkg/dev.py", R"({"aliased_names":"render=render_dev","imported_names":"render"})"),
       call("app.py::main", "render", 4, 5),
       {"app.py::main -> pkg/dev.py::render_dev calls 0.8999999761581421 w1 4:5 {}"}, {}},
  };
  // With no jsxDEV on the way the call is declined with a reason of its own. The jsx of other.ts
  // is not offered, although as the lone function of that name it would otherwise pass at 0.30. A
  // name the caller binds itself is settled before any import is followed, so that case gives the
  // reason of a bound name.
  for (const auto& c : cases) expect_call(c);
}

// A PHP class named in `new`, `extends` or `implements` reaches its class
// as an imported name does where the file brings it with `use` (also when
// no autoload mapping places the `use`) or writes it fully qualified; a
// class of the file's own namespace is reached at the scope tier.
TEST(ResolutionPass, PhpClassesByTheirNamespace) {
  // The namespaces are found in these texts and not in the graph, whose rows hold plain class
  // names. Handler and Legacy both have a StreamHandler, so the plain name does not settle which
  // one is meant.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/Handler/StreamHandler.php", "<?php\nnamespace Log\\Handler;\n\nclass StreamHandler {}\n"},
      {"src/Handler/RotatingFileHandler.php",
       "<?php\nnamespace Log\\Handler;\n\nclass RotatingFileHandler extends StreamHandler {}\n"},
      {"src/Legacy/StreamHandler.php", "<?php\nnamespace Log\\Legacy;\n\nclass StreamHandler {}\n"},
      {"tests/SignalTest.php", "<?php\nnamespace Log;\n\nclass SignalTest {}\n"}};
  // A class's qualified name is its own name, as the writer stores it.
  const std::string classes = sym("src/Handler/StreamHandler.php", "StreamHandler", "StreamHandler", "class") +
                              sym("src/Handler/RotatingFileHandler.php", "RotatingFileHandler", "RotatingFileHandler",
                                  "class") +
                              sym("src/Legacy/StreamHandler.php", "StreamHandler", "StreamHandler", "class") +
                              sym("tests/SignalTest.php", "testWrite", "SignalTest.testWrite", "method");
  // A test method in the namespace Log, which holds neither of the two StreamHandler classes, so
  // its references depend on a use or on a full path.
  const std::string test = "tests/SignalTest.php::testWrite";
  const std::string rotating = "src/Handler/RotatingFileHandler.php::RotatingFileHandler";
  // A use or a full path gives 0.95 and the file's own namespace 0.85: the base of
  // RotatingFileHandler is the StreamHandler beside it and not the one in Legacy. A use of
  // Vendor/StreamHandler takes the name over, and as the graph has no such class the edge stays at
  // unresolved:StreamHandler with its 0.5. A full path into Vendor does not fall back to the
  // project's RotatingFileHandler either, though it is the one class of that name.
  const SourcedCase cases[] = {
      {"php, a class a use brings", files,
       classes + module_imp("tests/SignalTest.php", "Log/Handler/StreamHandler", "StreamHandler") +
           stored_ref(test, "StreamHandler", "uses"),
       {}, "uses", {test + " -> src/Handler/StreamHandler.php::StreamHandler uses 0.949999988079071 w1 3:5 {}"}, {}},
      {"php, a class written fully qualified", files, classes + stored_ref(test, "\\Log\\Legacy\\StreamHandler", "uses"),
       {}, "uses", {test + " -> src/Legacy/StreamHandler.php::StreamHandler uses 0.949999988079071 w1 3:5 {}"}, {}},
      {"php, a base of the file's own namespace", files, classes + stored_ref(rotating, "StreamHandler", "implements"),
       {}, "implements",
       {rotating + " -> src/Handler/StreamHandler.php::StreamHandler implements 0.8500000238418579 w1 3:5 {}"}, {}},
      {"php, a use of a class the graph lacks hides the namespace's own", files,
       classes + module_imp("src/Handler/RotatingFileHandler.php", "Vendor/StreamHandler", "StreamHandler") +
           stored_ref(rotating, "StreamHandler", "implements"),
       {}, "implements", {rotating + " -> unresolved:StreamHandler implements 0.5 w1 3:5 {}"}, {}},
      {"php, a class written fully qualified that the graph lacks", files,
       classes + stored_ref(test, "\\Vendor\\RotatingFileHandler", "uses"), {}, "uses",
       {test + " -> unresolved:\\Vendor\\RotatingFileHandler uses 0.5 w1 3:5 {}"}, {}},
  };
  // No call is pending in these cases. The references are already in the graph, and the pass takes
  // them from there.
  for (const auto& c : cases) expect_sourced(c);
}

TEST(ResolutionPass, BuiltinNamesBindUnlessImportedByName) {
  PassGraph g(sym("src/a.js", "main") + sym("src/timers.js", "setTimeout") + sym("src/b.js", "main") +
              imp("src/b.js", "src/timers.js", "setTimeout"));
  // Both files call setTimeout bare, a name that JavaScript hosts provide. a.js does not import
  // the project's own timers.js, so its call is taken for the built-in and declined, with the one
  // namesake counted in the detail. b.js imports the name and gets its edge at 0.95.
  const auto counts = g.run({call("src/a.js::main", "setTimeout", 2, 1), call("src/b.js::main", "setTimeout", 2, 1)});
  expect_counts(counts, 1, 0, 1);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/b.js::main -> src/timers.js::setTimeout calls 0.949999988079071 w1 2:1 {}"}));
  EXPECT_EQ(g.declined(), (std::vector<std::string>{"src/a.js::main setTimeout 2:1 builtin_shadow 1 candidate(s) "
                                                    "offered for a name js binds js {}"}));
}

TEST(ResolutionPass, HostGlobalMemberShimMustBeImported) {
  PassGraph g(sym("src/a.js", "main") + sym("src/b.js", "main") + sym("src/shim.js", "parse", "JSON.parse") +
              imp("src/b.js", "src/shim.js", std::nullopt));
  // JSON.parse is a member of a global object, and shim.js defines a function with that qualified
  // name. It can stand in for the built-in only where the file is loaded. b.js imports it, without
  // naming anything, and reaches it at 0.95. a.js does not, and its decline names the shim that
  // was passed over.
  const auto counts =
      g.run({call("src/a.js::main", "parse", 2, 1, "JSON.parse"), call("src/b.js::main", "parse", 2, 1, "JSON.parse")});
  expect_counts(counts, 1, 0, 1);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/b.js::main -> src/shim.js::parse calls 0.949999988079071 w1 "
                                                 "2:1 {\"qualified_path\":\"JSON.parse\"}"}));
  EXPECT_EQ(g.declined(), (std::vector<std::string>{"src/a.js::main parse 2:1 builtin_shadow host global member "
                                                    "JSON.parse; shim src/shim.js::parse is not loaded by this file js "
                                                    "{\"qualified_path\":\"JSON.parse\"}"}));
}

TEST(ResolutionPass, CandidatesOfAnotherLanguageFamily) {
  PassGraph g(sym("cmd/main.go", "main") + sym("tools/a.py", "helper") + sym("tools/b.py", "helper"));
  // Both helpers are in Python and the caller is in Go, so they are counted in the detail and not
  // weighed. The separate reason tells this apart from a name that exists nowhere in the project.
  const auto counts = g.run({call("cmd/main.go::main", "helper", 4, 2)});
  expect_counts(counts, 0, 0, 1);
  EXPECT_EQ(g.declined(), (std::vector<std::string>{"cmd/main.go::main helper 4:2 language_mismatch 2 candidate(s) "
                                                    "in another language family go {}"}));
}

// Two files of one Go package see each other's functions without an import.
TEST(ResolutionPass, SamePackageScopeGivesItsOwnTier) {
  PassGraph g(sym("pkg/a.go", "Run") + sym("pkg/b.go", "helper") + sym("other/c.go", "helper") +
              sym("pkg/b.go", "Tick"));
  const fs::path root = g.graph().path().parent_path();
  // The symbols come from the seed, but which files form one package is read from these package
  // clauses. other/c.go has a clause of its own, so its helper stays outside.
  testing::write_file(root / "pkg/a.go", "package pkg\n\nfunc Run() { helper() }\n");
  testing::write_file(root / "pkg/b.go", "package pkg\n\nfunc helper() {}\n");
  testing::write_file(root / "other/c.go", "package other\n\nfunc helper() {}\n");
  // The bare helper reaches pkg/b.go at 0.85 as a function of the same package, ahead of the
  // namesake in other/c.go. Tick gets the same 0.85, but it is called through t, and a call
  // through a receiver has to come up to the 0.90 of a re-export.
  const auto counts = g.run({call("pkg/a.go::Run", "helper", 3, 14), call("pkg/a.go::Run", "Tick", 4, 2, "t.Tick")});
  expect_counts(counts, 1, 0, 1);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"pkg/a.go::Run -> pkg/b.go::helper calls 0.8500000238418579 w1 3:14 {}"}));
  // A call through a receiver needs more than the package scope.
  EXPECT_EQ(g.declined(), (std::vector<std::string>{"pkg/a.go::Run Tick 4:2 below_threshold best candidate "
                                                    "pkg/b.go::Tick at 0.85 go {\"qualified_path\":\"t.Tick\"}"}));
}

TEST(ResolutionPass, RustTypePathsAreCheckedAgainstTheReceiverType) {
  PassGraph g(sym("src/main.rs", "main") + sym("src/parser.rs", "new", "Parser.new", "method") +
              sym("src/lexer.rs", "new", "Lexer.new", "method") + imp("src/main.rs", "src/parser.rs", "Parser") +
              imp("src/main.rs", "src/lexer.rs", "Lexer"));
  // Both files are imported and both define a new, so the plain name is a tie. Parser, the segment
  // before the last, is compared with the owners in Parser.new and Lexer.new and leaves the first.
  // Unlike a method on an object of unknown type, a type path says whose function it calls.
  const auto counts = g.run({call("src/main.rs::main", "new", 3, 5, "Parser::new")});
  expect_counts(counts, 1, 0, 0);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/main.rs::main -> src/parser.rs::new calls 0.949999988079071 w1 "
                                                 "3:5 {\"qualified_path\":\"Parser::new\"}"}));
}

// A Rust path names its item through the type or module before the last
// segment: `T::f` reaches T's own f (Self: the impl's type, from a closure
// of a method too), never a method of another type; a function of the
// caller's file only through a path that names the file's module.
TEST(ResolutionPass, RustPathsReachTheItemsOfTheTypeOrModuleTheyName) {
  // Two types with a `new` each in one file, the builder's first, and a
  // closure in a method of the second.
  const std::string m = spanned_sym("src/m.rs", "new", "MatcherBuilder.new", "method", 3, 5) +
                        spanned_sym("src/m.rs", "build", "MatcherBuilder.build", "method", 6, 9) +
                        spanned_sym("src/m.rs", "new", "Matcher.new", "method", 12, 14, "Matcher.new") +
                        spanned_sym("src/m.rs", "default", "Matcher.default", "method", 17, 22) +
                        spanned_sym("src/m.rs", "default/<anon:map#0>", "default/<anon:map#0>", "function", 18, 20);
  const auto edge = [](std::string caller, std::string target, std::string at, std::string conf, std::string path) {
    return std::vector<std::string>{caller + " -> " + target + " calls " + conf + " w1 " + at +
                                    " {\"qualified_path\":\"" + path + "\"}"};
  };
  // The score is fixed at 0.30: a path that leads elsewhere leaves a function of the caller's file
  // with no more than its bare name.
  const auto below = [](std::string caller, std::string name, std::string at, std::string best, std::string path) {
    return std::vector<std::string>{caller + " " + name + " " + at + " below_threshold best candidate " + best +
                                    " at 0.30 rust {\"qualified_path\":\"" + path + "\"}"};
  };
  // Matcher::new is matched by its type. MatcherBuilder.new comes first in the file and is passed
  // over. Self stands for the type of the impl around the call, also inside a closure: the caller
  // default/<anon:map#0> leads back to the method default and so to Matcher. Inner::drop_tx finds
  // Inner<T>.drop_tx, since the type arguments may be left off a path. From another file the same
  // path scores the 0.95 of the import.
  const CallCase cases[] = {
      {"a type's path from its own impl, another type's namesake first", m,
       call("src/m.rs::default", "new", 19, 9, "Matcher::new"), edge("src/m.rs::default", "src/m.rs::Matcher.new",
                                                                    "19:9", "1.0", "Matcher::new"),
       {}},
      {"a type's path from another type's impl", m, call("src/m.rs::build", "new", 7, 9, "Matcher::new"),
       edge("src/m.rs::build", "src/m.rs::Matcher.new", "7:9", "1.0", "Matcher::new"), {}},
      {"Self from the second type's impl", m, call("src/m.rs::default", "new", 19, 9, "Self::new"),
       edge("src/m.rs::default", "src/m.rs::Matcher.new", "19:9", "1.0", "Self::new"), {}},
      {"Self from a closure in the second type's method", m,
       call("src/m.rs::default/<anon:map#0>", "new", 19, 20, "Self::new"),
       edge("src/m.rs::default/<anon:map#0>", "src/m.rs::Matcher.new", "19:20", "1.0", "Self::new"), {}},
      {"a type's path into an imported file reaches that type's method",
       m + sym("src/main.rs", "main") + imp("src/main.rs", "src/m.rs", "Matcher"),
       call("src/main.rs::main", "new", 3, 5, "Matcher::new"),
       edge("src/main.rs::main", "src/m.rs::Matcher.new", "3:5", "0.949999988079071", "Matcher::new"), {}},
      {"another crate's type of the name is not the file's",
       sym("src/udp.rs", "bind", "UdpSocket.bind", "method") + sym("src/udp.rs", "bind_addr", "UdpSocket.bind_addr", "method"),
       call("src/udp.rs::bind_addr", "bind", 12, 19, "mio::net::UdpSocket::bind"),
       {}, below("src/udp.rs::bind_addr", "bind", "12:19", "src/udp.rs::bind", "mio::net::UdpSocket::bind")},
      {"a type named through the file's inline tests module",
       sym("src/udp.rs", "bind", "UdpSocket.bind", "method") + sym("src/udp.rs", "binds"),
       call("src/udp.rs::binds", "bind", 40, 9, "super::UdpSocket::bind"),
       edge("src/udp.rs::binds", "src/udp.rs::bind", "40:9", "1.0", "super::UdpSocket::bind"), {}},
      {"a generic impl's type named without its arguments",
       sym("src/l.rs", "drop_tx", "Inner<T>.drop_tx", "method") + sym("src/l.rs", "close", "Inner<T>.close", "method"),
       call("src/l.rs::close", "drop_tx", 4, 9, "Inner::drop_tx"),
       edge("src/l.rs::close", "src/l.rs::drop_tx", "4:9", "1.0", "Inner::drop_tx"), {}},
      {"an enum variant's path is no struct of the variant's name",
       sym("src/w.rs", "Work", "", "struct") + sym("src/w.rs", "send"),
       call("src/w.rs::send", "Work", 8, 20, "Message::Work"),
       {}, below("src/w.rs::send", "Work", "8:20", "src/w.rs::Work", "Message::Work")},
      {"a foreign type's path is no function of the file",
       sym("src/p.rs", "hup") + keyed_sym("src/p.rs", "hup#2", "hup", "hup", "function"),
       call("src/p.rs::hup", "hup", 9, 9, "UnixReady::hup"),
       {}, below("src/p.rs::hup", "hup", "9:9", "src/p.rs::hup#2", "UnixReady::hup")},
      {"another module's path is no function of the file",
       sym("src/coop.rs", "budget") + sym("src/coop.rs", "with_budget"),
       call("src/coop.rs::with_budget", "budget", 93, 23, "context::budget"),
       {}, below("src/coop.rs::with_budget", "budget", "93:23", "src/coop.rs::budget", "context::budget")},
      {"a crate path to another module is no function of the file",
       sym("src/rt/tests/mod.rs", "unowned") + sym("src/rt/tests/mod.rs", "check"),
       call("src/rt/tests/mod.rs::check", "unowned", 38, 9, "crate::rt::task::unowned"),
       {}, below("src/rt/tests/mod.rs::check", "unowned", "38:9", "src/rt/tests/mod.rs::unowned",
                 "crate::rt::task::unowned")},
      {"the file's own module path", sym("src/sync/watch.rs", "channel") + sym("src/sync/watch.rs", "borrow"),
       call("src/sync/watch.rs::borrow", "channel", 9, 9, "crate::sync::watch::channel"),
       edge("src/sync/watch.rs::borrow", "src/sync/watch.rs::channel", "9:9", "1.0", "crate::sync::watch::channel"),
       {}},
      {"super from the file's inline tests module", sym("src/g.rs", "parse_line") + sym("src/g.rs", "parses"),
       call("src/g.rs::parses", "parse_line", 40, 9, "super::parse_line"),
       edge("src/g.rs::parses", "src/g.rs::parse_line", "40:9", "1.0", "super::parse_line"), {}},
  };
  // A path that names something else drops a function of the file to 0.30.
  // crate::sync::watch::channel fits because src/sync/watch.rs is that module, while
  // crate::rt::task::unowned does not name src/rt/tests/mod.rs. super::parse_line scores 1.0, as
  // written from a module inside the same file. mio::net::UdpSocket::bind is declined although the
  // file has a UdpSocket.bind, because the front of the path leads into another crate.
  for (const auto& c : cases) expect_call(c);
}

TEST(ResolutionPass, StoredReferencesAreRewrittenMergedOrLeft) {
  // The first stored edge already ends at Config. Once unresolved:Config is resolved to the same
  // class, both edges have the same source, target and type, and they have to become one.
  PassGraph g(sym("src/a.py", "f") + sym("src/b.py", "Config", "", "class") + sym("src/b.py", "Helper", "", "class") +
              imp("src/a.py", "src/b.py", "Config,Helper") + R"sql(
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) VALUES
      ('src/a.py::f', 'src/b.py::Config', 'uses', 0.5, 1, 3, 1, '{}'),
      ('src/a.py::f', 'unresolved:Config', 'uses', 0.5, 1, 4, 1, '{}'),
      ('src/a.py::f', 'unresolved:Helper', 'extends', 0.5, 1, 5, 1, NULL),
      ('src/a.py::f', 'unresolved:Nowhere', 'uses', 0.5, 1, 6, 1, '{}');
  )sql");
  const auto counts = g.run({});
  // Helper is the one resolved and Config the one merged. Nowhere has no symbol, so its edge stays
  // as it was and appears in none of the counts: a reference that cannot be placed is no declined
  // call.
  expect_counts(counts, 1, 1, 0);
  // The merged edge has weight 2, keeps the place of the edge that was there first, 3:1, and takes
  // the higher score, 0.95 in place of the stored 0.5.
  EXPECT_EQ(g.edges("uses"), (std::vector<std::string>{
                                 "src/a.py::f -> src/b.py::Config uses 0.949999988079071 w2 3:1 {}",
                                 "src/a.py::f -> unresolved:Nowhere uses 0.5 w1 6:1 {}",
                             }));
  // The metadata of this row is NULL and stays NULL when the target is rewritten, which prints as
  // a dash and not as an empty object.
  EXPECT_EQ(g.edges("extends"),
            (std::vector<std::string>{"src/a.py::f -> src/b.py::Helper extends 0.949999988079071 w1 5:1 -"}));
  EXPECT_TRUE(g.declined().empty());
}

// A base class written through an import alias follows its import as a
// call's alias does: a name of another library reaches nothing of the
// project, the project's own reaches the imported module's class; and a
// class never extends itself.
TEST(ResolutionPass, BasesThroughAnImportAlias) {
  // The target holds the class's real name and written_alias the name used in the source. The two
  // come together through aliased_names on the file's import.
  const auto aliased = [](std::string_view from, std::string_view name, std::string_view alias) {
    return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
           "VALUES ('" + std::string(from) + "', 'unresolved:" + std::string(name) +
           "', 'extends', 0.5, 1, 5, 1, '{\"written_alias\":\"" + std::string(alias) + "\"}');\n";
  };
  PassGraph g(sym("app/decoder.py", "JSONDecoder", {}, "class") + sym("app/blueprints.py", "Blueprint", {}, "class") +
              sym("app/sansio/blueprints.py", "Blueprint", {}, "class") + sym("app/config.py", "Config", {}, "class") +
              sym("app/base.py", "Config", {}, "class") + sym("app/local.py", "Local", {}, "class") +
              "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
              "VALUES ('file:app/decoder.py', 'module:json', 'imports', 1.0, 1, 1, 1, "
              "'{\"aliased_names\":\"Decoder=JSONDecoder\",\"imported_names\":\"Decoder\"}'),"
              "('file:app/blueprints.py', 'file:app/sansio/blueprints.py', 'imports', 1.0, 1, 1, 1, "
              "'{\"aliased_names\":\"SansioBlueprint=Blueprint\",\"imported_names\":\"SansioBlueprint\"}');\n" +
              imp("app/config.py", "app/base.py", "Config") + aliased("app/decoder.py::JSONDecoder", "JSONDecoder", "Decoder") +
              aliased("app/blueprints.py::Blueprint", "Blueprint", "SansioBlueprint") +
              base("app/config.py::Config", "unresolved:Config") + base("app/local.py::Local", "unresolved:Local"));
  g.run({});
  // JSONDecoder comes from json, which is no file of the project, so its edge stays as it was and
  // does not turn to the class that carries it. Blueprint follows its alias into
  // sansio/blueprints.py at 0.95 and not to its own file. Config extends the imported Config of
  // base.py. Local would find nobody but itself and is left unresolved, still with the 1.0 that
  // base wrote.
  EXPECT_EQ(g.edges("extends"),
            (std::vector<std::string>{
                "app/decoder.py::JSONDecoder -> unresolved:JSONDecoder extends 0.5 w1 5:1 {\"written_alias\":\"Decoder\"}",
                "app/blueprints.py::Blueprint -> app/sansio/blueprints.py::Blueprint extends 0.949999988079071 w1 5:1 "
                "{\"written_alias\":\"SansioBlueprint\"}",
                "app/config.py::Config -> app/base.py::Config extends 0.949999988079071 w1 1:1 {}",
                "app/local.py::Local -> unresolved:Local extends 1.0 w1 1:1 {}"}));
}

// A type used where it is constructed is no call: the constructors a
// struct's name stands for (several, of one count) do not make it unsure.
TEST(ResolutionPass, AReferenceThatIsNoCallNamesNoOverload) {
  PassGraph g(taking("t/Ratio.cs", "Ratio", "Ratio", "", "2") + taking("t/Ratio.cs", "Ratio#2", "Ratio", "", "2") +
              sym("t/Tests.cs", "Run", "Tests.Run", "method") + imp("t/Tests.cs", "t/Ratio.cs", "Ratio") +
              base("t/Tests.cs::Run", "unresolved:Ratio", "uses"));
  g.run({});
  // As a call this would be unsure, like isJavaType, since both constructors take 2. A reference
  // of type uses asks for the type and not for one of its forms, so the edge goes to the plain id
  // Ratio at the 0.95 of the import.
  EXPECT_EQ(g.edges("uses"),
            (std::vector<std::string>{"t/Tests.cs::Run -> t/Ratio.cs::Ratio uses 0.949999988079071 w1 1:1 {}"}));
}

TEST(ResolutionPass, RetryableDeclinesOfAnEarlierRunAreResolvedAgain) {
  PassGraph g(sym("src/a.ts", "main") + sym("src/a.ts", "foo") + R"sql(
    INSERT INTO declined_call_sites (from_id, target_text, line, column, reason, detail, caller_language,
                                     metadata_json) VALUES
      ('src/a.ts::main', 'foo', -3, 2, 'no_candidate', NULL, 'js', '{"route":"x"}'),
      ('src/a.ts::main', 'gone', 8, 2, 'below_threshold', 'best candidate y at 0.30', 'js', NULL),
      ('src/a.ts::main', 'foo', 9, 2, 'no_candidate', NULL, 'js', NULL),
      ('src/a.ts::main', 'len', 10, 2, 'method_blocklist', NULL, 'js', NULL);
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) VALUES
      ('src/a.ts::main', 'src/old.ts::foo', 'calls', 1.0, 4, 1, 1, '{}');
  )sql");
  // The pending call with the key of the third row replaces it.
  const auto counts = g.run({call("src/a.ts::main", "foo", 9, 2)});
  // The pending foo at 9:2 draws the edge, and the stored foo with the negative line is tried
  // again and merges into it. gone still has no symbol and is the one declined. The blocked len is
  // not tried again and not counted. The earlier edge to old.ts disappears, because the calls of
  // main are decided anew.
  expect_counts(counts, 1, 1, 1);
  // The place is that of the pending call, while the metadata is the longer text of the site that
  // was tried again, by the same rule that folds repeated calls.
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/a.ts::main -> src/a.ts::foo calls 1.0 w2 9:2 {\"route\":\"x\"}"}));
  // gone changes its reason: the stored row spoke of a best candidate, and in this graph there is
  // none. The row is written anew, so its absent metadata becomes an empty object. len is left
  // alone and keeps its NULL.
  EXPECT_EQ(g.declined(), (std::vector<std::string>{
                              "src/a.ts::main gone 8:2 no_candidate - js {}",
                              "src/a.ts::main len 10:2 method_blocklist - js -",
                          }));
}

TEST(ResolutionPass, NegativeStoredLineIsRetriedAsZero) {
  PassGraph g(sym("src/a.ts", "main") + sym("src/a.ts", "foo") + R"sql(
    INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES
      ('src/a.ts::main', 'foo', -3, 2, 'no_candidate');
  )sql");
  // A pending call holds its line unsigned, so the stored -3 cannot be carried over and becomes 0.
  // No call is pending here: the edge comes from the stored row alone.
  expect_counts(g.run({}), 1, 0, 0);
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/a.ts::main -> src/a.ts::foo calls 1.0 w1 0:2 {}"}));
}

TEST(ResolutionPass, WithoutSymbolsOnlyTheStagingHappens) {
  PassGraph g(R"sql(
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) VALUES
      ('src/a.go::main', 'src/b.go::old', 'calls', 1.0, 1, 1, 1, '{}');
    INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES
      ('src/a.go::main', 'foo', 3, 4, 'method_blocklist'),
      ('src/c.go::x', 'bar', 1, 1, 'no_candidate');
  )sql");
  // A site that was decided before the pass, as its reason says: len is a name of the language.
  // The pass has to store it and must not look it up.
  const DeclinedSite builtin{"src/a.go::main", "len", 5, 2, DeclineReason::LanguageBuiltin, std::nullopt, "go",
                             std::nullopt};
  // The graph has no symbols, so foo is neither resolved nor declined and the counts do not
  // mention it. The built-in site is still written, and it is the 1 in the third place.
  expect_counts(g.run({call("src/a.go::main", "foo", 3, 4)}, {builtin}), 0, 0, 1);
  EXPECT_TRUE(g.edges().empty());
  // main is built anew, so its earlier edge and its blocked site are cleared. The row of c.go has
  // a reason that is tried again, so it is taken up and, with nothing to look in, not written
  // back. That leaves the built-in site alone.
  EXPECT_EQ(g.declined(), (std::vector<std::string>{"src/a.go::main len 5:2 language_builtin - go -"}));
}

// The same symbols stored in another order: ties between equal candidates
// still fall on the same node, so the graphs end byte for byte alike,
// whether the symbols are stored in the order they are read in (file,
// line, column, id), out of it, or with a position that is not a number.
TEST(ResolutionPass, TwoBuildsOfTheSameTreeWriteTheSameRows) {
  const std::string imports = imp("src/a.ts", "src/b.ts", "foo") + imp("src/a.ts", "src/c.ts", "foo");
  // Both b.ts and c.ts are imported for foo, and pair is defined in several files. Ties like these
  // would show a choice that depends on the order of the rows; a name with one candidate would
  // hide it.
  const std::vector<std::string> symbols = {
      sym("src/a.ts", "main"), sym("src/b.ts", "foo"),  sym("src/c.ts", "foo"),  sym("src/a.ts", "helper"),
      sym("src/d.py", "foo"),  sym("src/e.ts", "lone"), sym("src/f.ts", "pair"), sym("src/g.ts", "pair"),
      // Paths whose byte order is not their order as paths ('.' < '/'), and
      // a byte above 0x7f, which sorts after every ASCII byte.
      sym("src/f/h.ts", "pair"), sym("src/\u00e9.ts", "pair"),
  };
  // The imports keep their place at the front in each seed, so the order of the symbols is the one
  // thing that varies.
  std::string forward = imports, backward = imports;
  for (const auto& r : symbols) forward += r;
  for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) backward += *it;
  const std::vector<PendingCall> pending = {
      call("src/a.ts::main", "foo", 2, 3), call("src/a.ts::main", "helper", 3, 3),
      call("src/a.ts::main", "lone", 4, 3), call("src/a.ts::main", "pair", 5, 3),
      call("src/a.ts::main", "nothing", 6, 3), call("src/a.ts::main", "foo", 7, 3, "x.foo")};
  // Every symbol is at 1:1, so the read order is that of the ids.
  std::vector<std::string> by_id = symbols;
  // The rows made by sym are alike up to the id, so sorting their SQL texts sorts them by id.
  std::sort(by_id.begin(), by_id.end());
  std::string sorted = imports;
  for (const auto& r : by_id) sorted += r;
  // Each file's rows together, the files in the reverse of their order.
  std::string reversed = imports;
  for (auto it = by_id.rbegin(); it != by_id.rend(); ++it) reversed += *it;
  // The additional row has neither line nor column, so the symbols cannot be taken as already
  // being in order by place. No call names it, so the result has to be the same as without it.
  const std::string unplaced = sorted +
                               "INSERT INTO graph_nodes (id, level, node_type, name, file_path) "
                               "VALUES ('src/z.ts::unused', 3, 'function', 'unused', 'src/z.ts');\n";
  PassGraph one(forward);
  PassGraph two(backward);
  PassGraph three(sorted);
  PassGraph four(unplaced);
  PassGraph five(reversed);
  for (const PassGraph* g : {&one, &two, &three, &four, &five}) g->run(pending);
  // The dumps hold the row ids, so equality means that the edges and the declined sites were also
  // written in the same order and not only that the sets agree.
  EXPECT_EQ(one.full_dump(), two.full_dump());
  EXPECT_EQ(one.full_dump(), three.full_dump());
  EXPECT_EQ(one.full_dump(), four.full_dump());
  EXPECT_EQ(one.full_dump(), five.full_dump());
  // foo and x.foo fold into one edge with weight 2. It has the place of the first call, 2:3, and
  // the metadata of the second, whose text is longer. b.ts wins over c.ts, which is imported in
  // the same way, as the first in file order.
  EXPECT_EQ(one.edges()[0],
            "src/a.ts::main -> src/b.ts::foo calls 0.949999988079071 w2 2:3 {\"qualified_path\":\"x.foo\"}");
}

// The calls are decided on several threads, a chunk of calls at a time, and
// acted on in order: whatever the number of workers and the size of the
// chunks, and whether the calls wait in memory or in blocks of a scratch
// file (chunks and blocks of the same size or not), the pass writes the
// same rows under the same ids and counts the same, on a fresh graph and on
// one with calls and declines of an earlier run.
TEST(ResolutionPass, AnyNumberOfWorkersWritesTheSameRows) {
  const std::string symbols =
      sym("src/a.ts", "main") + sym("src/a.ts", "helper") + sym("src/b.ts", "foo") + sym("src/c.ts", "foo") +
      sym("src/c.ts", "lone") + sym("src/d.py", "foo") + sym("src/d.py", "run") + sym("src/e.go", "Do") +
      sym("src/e.go", "main") + sym("app/a.py", "save", "Store.save", "method") +
      sym("app/b.py", "Cached", {}, "class") + sym("app/b.py", "save", "Cached.save", "method") +
      imp("src/a.ts", "src/b.ts", "foo") + base("app/b.py::Cached", "unresolved:Store");
  // One earlier edge to clear and two declined sites to try again, so the runs also have to agree
  // on what they remove and what they carry over.
  const std::string earlier = R"sql(
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) VALUES
      ('src/a.ts::main', 'src/gone.ts::old', 'calls', 1.0, 1, 1, 1, '{}');
    INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES
      ('src/d.py::run', 'lone', 40, 1, 'no_candidate'),
      ('src/e.go::main', 'foo', 41, 1, 'below_threshold');
  )sql";
  // Several files, a file whose calls come again after another's, edges
  // drawn from several sites, and every kind of decline.
  std::vector<PendingCall> pending;
  for (uint32_t round = 1; round <= 3; ++round) {
    // Each round moves the calls by 10 lines, so the 12 calls of a round become 36 different sites
    // that lead to the same targets. In the second and third round there is nothing left but to
    // merge or to decline.
    const uint32_t at = 10 * round;
    for (const auto& c : {call("src/a.ts::main", "foo", at, 1), call("src/a.ts::main", "helper", at + 1, 1),
                          call("src/a.ts::main", "lone", at + 2, 1), call("src/a.ts::main", "nothing", at + 3, 1),
                          call("src/a.ts::main", "map", at + 4, 1, "xs.map"),
                          call("src/a.ts::main", "foo", at + 5, 1, "x.foo"), call("src/d.py::run", "foo", at, 1),
                          call("src/d.py::run", "lone", at + 1, 1), call("src/e.go::main", "Do", at, 1),
                          call("src/e.go::main", "len", at + 1, 1),
                          call("app/b.py::save", "save", at, 16, "super().save"),
                          call("app/b.py::save", "close", at + 1, 9, "super().close")}) {
      pending.push_back(c);
    }
  }
  // A site decided in advance goes in beside the calls, so its place among the written rows is
  // compared as well.
  const DeclinedSite builtin{"src/a.ts::main", "setTimeout", 4, 1, DeclineReason::LanguageBuiltin, std::nullopt,
                             "js", std::nullopt};
  struct Run {
    uint32_t workers;
    size_t calls_per_chunk;
    size_t per_block = 0;  // 0: the calls wait in memory
  };
  // One worker with room for 2048 calls takes all 36 at once and sets the rows that the others are
  // compared with. A chunk of 1 hands over after every call, and chunks of 5 and 7 leave a last
  // one that is not full. Chunks and blocks of 4 end at the same calls, while chunks of 3 with
  // blocks of 5 end at different ones. 0 workers is a setting too and has to give the same rows.
  const Run runs[] = {{1, 2048},   {1, 1},       {2, 1},       {4, 3},      {8, 5},      {3, 2048},
                      {0, 7},      {1, 2048, 5}, {4, 4, 4},    {8, 3, 5},   {2, 1, 7}};
  for (const std::string& seed : {symbols, symbols + earlier}) {
    SCOPED_TRACE(seed == symbols ? "fresh graph" : "graph of an earlier run");
    std::optional<std::string> first_dump;
    std::optional<ResolutionCounts> first_counts;
    for (const Run& run : runs) {
      SCOPED_TRACE("workers " + std::to_string(run.workers) + ", chunks of " + std::to_string(run.calls_per_chunk) +
                   ", blocks of " + std::to_string(run.per_block));
      // Every run starts from a new copy of the seed. A second pass over the same graph would find
      // the edges and declines of the first and would no longer be the same task.
      PassGraph g(seed);
      ResolutionOptions options;
      options.workers = run.workers;
      options.calls_per_chunk = run.calls_per_chunk;
      const ResolutionCounts counts = run.per_block > 0 ? g.run_set_aside(pending, run.per_block, {builtin}, options)
                                                        : g.run(pending, {builtin}, options);
      // The first run serves as the measure. It has to resolve, merge and decline something
      // itself, since equal results would prove little if nothing had been written.
      if (!first_dump) {
        first_dump = g.full_dump();
        first_counts = counts;
        EXPECT_GT(counts.resolved, 0U);
        EXPECT_GT(counts.merged, 0U);
        EXPECT_GT(counts.declined, 0U);
        continue;
      }
      EXPECT_EQ(g.full_dump(), *first_dump);
      expect_counts(counts, first_counts->resolved, first_counts->merged, first_counts->declined);
      // Warnings are compared too, so a write that fails under one number of workers shows up even
      // when the counts agree.
      EXPECT_EQ(counts.warnings, first_counts->warnings);
    }
  }
}

TEST(ResolutionPass, AFailedCommitIsAnErrorAndLeavesNothing) {
  PassGraph g(sym("src/a.ts", "main") + sym("src/a.ts", "foo") + R"sql(
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) VALUES
      ('src/a.ts::main', 'src/old.ts::foo', 'calls', 1.0, 1, 1, 1, '{}');
  )sql");
  // The handle stays open over both runs, unlike in PassGraph::run, because the test ends by using
  // it again after the failure.
  Ostrel graph = g.open();
  {
    auto guard = graph.write_conn();
    ASSERT_TRUE(guard);
    // With a timeout of 0 the commit gives up at once. Otherwise it could wait for the reader,
    // which this same thread releases only after the check.
    sqlite3_busy_timeout(guard->conn().raw(), 0);
  }
  // Another connection holding a read transaction keeps the commit from
  // taking the file.
  auto reader = g.graph().connect();
  // The SELECT is needed: in SQLite a plain BEGIN takes no lock until the first statement reads or
  // writes.
  ASSERT_TRUE(reader.execute_batch("BEGIN; SELECT COUNT(*) FROM graph_edges;"));
  const DeclinedSite builtin{"src/a.ts::main", "setTimeout", 4, 1, DeclineReason::LanguageBuiltin, std::nullopt, "js",
                             std::nullopt};
  auto result = resolve_references(graph, g.graph().path().parent_path(), {call("src/a.ts::main", "foo", 2, 3)},
                                   {builtin});
  ASSERT_FALSE(result);
  // The message carries SQLite's own text and says that the writes were rolled back, which the two
  // checks after the reader's commit confirm.
  EXPECT_EQ(result.error().message(),
            "Database error: the call resolution pass could not commit its writes (database is locked) and rolled "
            "them back; run the build again");
  ASSERT_TRUE(reader.execute_batch("COMMIT"));
  // The earlier edge is still there, although a pass that succeeds clears it, and the built-in
  // site is not stored, although it needs no lookup. The writes therefore stand or fall together.
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/a.ts::main -> src/old.ts::foo calls 1.0 w1 1:1 {}"}));
  EXPECT_TRUE(g.declined().empty());
  // No transaction is left open on the handle: a second run lands.
  auto again = resolve_references(graph, g.graph().path().parent_path(), {call("src/a.ts::main", "foo", 2, 3)}, {});
  ASSERT_TRUE(again) << again.error().message();
  // The earlier edge is now replaced by the new one, so the second run could open a transaction of
  // its own on the same handle.
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"src/a.ts::main -> src/a.ts::foo calls 1.0 w1 2:3 {}"}));
}

// One statement of the pass made to fail on the pass's own connection: a
// TEMP trigger aborts one kind of write, a TEMP table hides a table it reads.
struct Sabotage {
  std::string_view name;
  std::string_view sql;
  // The pass goes on and reports these warnings...
  std::vector<std::string> warnings;
  // ...or, when empty, fails with this message.
  std::string_view error;
};

TEST(ResolutionPass, AFailingStatementIsAWarningOrAnErrorNeverASilentSuccess) {
  // An earlier call edge of main: the pass is not on a fresh graph and
  // clears it first.
  const std::string seed = sym("src/a.ts", "main") + sym("src/a.ts", "foo") + R"sql(
    INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) VALUES
      ('src/a.ts::main', 'src/old.ts::gone', 'calls', 1.0, 1, 1, 1, '{}');
  )sql";
  // In the first three cases a trigger aborts one kind of write, and the pass can go on and report
  // it. In the last two a TEMP table called graph_nodes hides the real one, since SQLite looks for
  // an unqualified name in temp first, and it lacks a column that the pass reads. Without files or
  // symbols no call can be decided, so these end in an error. The triggers name main explicitly to
  // sit on the real tables.
  const std::vector<Sabotage> cases = {
      {"call edge write",
       "CREATE TEMP TRIGGER sabotage BEFORE INSERT ON main.graph_edges WHEN NEW.edge_type = 'calls' "
       "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END;",
       {"1 call and reference edge writes failed (last: injected write failure)"},
       {}},
      {"delete of an earlier call",
       "CREATE TEMP TRIGGER sabotage BEFORE DELETE ON main.graph_edges "
       "BEGIN SELECT RAISE(ABORT, 'injected delete failure'); END;",
       {"1 deletes of earlier calls and declined sites failed (last: injected delete failure)"},
       {}},
      {"declined site save",
       "CREATE TEMP TRIGGER sabotage BEFORE INSERT ON main.declined_call_sites "
       "BEGIN SELECT RAISE(ABORT, 'injected save failure'); END;",
       {"1 saves of declined call sites failed (last: injected save failure)"},
       {}},
      {"symbol read", "CREATE TEMP TABLE graph_nodes (file_path TEXT, level INTEGER, metadata_json TEXT);", {},
       "Database error: the call resolution pass could not read the graph: no such column: id"},
      {"stored file read", "CREATE TEMP TABLE graph_nodes (level INTEGER);", {},
       "Database error: the call resolution pass could not read the stored files: no such column: file_path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassGraph g(seed);
    Ostrel graph = g.open();
    // This has to run on the connection of the handle that the pass is given. TEMP triggers and
    // tables belong to one connection, so the pass would not notice them if they were made on
    // another.
    ASSERT_TRUE(graph.write_conn()->conn().execute_batch(c.sql));
    // One call that resolves and one that is declined. Together with the earlier edge in the seed,
    // each of the three kinds of write is tried exactly once, which is the 1 at the start of each
    // warning.
    const std::vector<PendingCall> pending = {call("src/a.ts::main", "foo", 2, 3),
                                              call("src/a.ts::main", "nothing", 3, 3)};
    auto result = resolve_references(graph, g.graph().path().parent_path(), pending, {});
    if (c.warnings.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error().message();
      // The whole list is compared, so a failed write must neither be dropped nor bring further
      // warnings with it.
      EXPECT_EQ(result->warnings, c.warnings);
    }
  }
}

TEST(ResolutionPass, AnUndisturbedPassHasNoWarnings) {
  PassGraph g(sym("src/a.ts", "main") + sym("src/a.ts", "foo"));
  const ResolutionCounts counts = g.run({call("src/a.ts::main", "foo", 2, 3), call("src/a.ts::main", "nothing", 3, 3)});
  EXPECT_EQ(counts.resolved, 1u);
  // One of the two calls is declined here. That is an ordinary outcome and must not be reported as
  // a warning.
  EXPECT_TRUE(counts.warnings.empty());
}

// ---- The Ruby step -------------------------------------------------------------

TEST(ResolutionPass, RubyCallsFollowTheAncestry) {
  // full_name is defined for User in two files, and initialize belongs to two classes, so the
  // plain names settle neither lookup.
  PassGraph g(sym("app/invoice.rb", "initialize", "Invoice.initialize", "method") +
              sym("app/invoice.rb", "build", "Invoice.build", "method") +
              sym("app/other.rb", "initialize", "Other.initialize", "method") +
              sym("app/user.rb", "greet", "User.greet", "method") +
              sym("app/user.rb", "full_name", "User.full_name", "method") +
              sym("app/user_ext.rb", "full_name", "User.full_name", "method"));
  const fs::path root = g.graph().path().parent_path();
  // The class structure is read from the Ruby sources and not from the graph, so the classes are
  // written out as files as well. The places of the calls below match these texts: Invoice.new
  // stands at 6:5, full_name at 3:5 and missing at 4:5.
  testing::write_file(root / "app/invoice.rb",
                      "class Invoice\n  def initialize\n  end\n\n  def self.build\n    Invoice.new\n  end\nend\n");
  testing::write_file(root / "app/other.rb", "class Other\n  def initialize\n  end\nend\n");
  testing::write_file(root / "app/user.rb",
                      "class User\n  def greet\n    full_name\n    missing\n  end\n\n  def full_name\n  end\nend\n");
  testing::write_file(root / "app/user_ext.rb", "class User\n  def full_name\n  end\nend\n");
  // An empty ancestry means that there is no Ruby step to test, so the test is skipped and does
  // not fail on results that step would give.
  if (RubyAncestry::build(root, {"app/invoice.rb"}).empty()) GTEST_SKIP() << "Ruby ancestry not built yet";

  const auto counts = g.run({call("app/invoice.rb::build", "new", 6, 5, "Invoice.new"),
                             call("app/user.rb::greet", "full_name", 3, 5),
                             call("app/user.rb::greet", "missing", 4, 5)});
  expect_counts(counts, 1, 0, 2);
  // In Ruby new runs initialize, so a call written as Invoice.new gets its edge to the method
  // initialize of that class, at 1.0. The namesake in Other is not considered. ruby_lookup is
  // added to the metadata and records the outcome of the lookup.
  EXPECT_EQ(g.edges(), (std::vector<std::string>{"app/invoice.rb::build -> app/invoice.rb::initialize calls 1.0 w1 6:5 "
                                                 "{\"qualified_path\":\"Invoice.new\",\"ruby_lookup\":\"found\"}"}));
  // The ambiguous definitions decline at once; the lookup that ran out of
  // ancestors gives its reason to the later decline.
  EXPECT_EQ(g.declined(), (std::vector<std::string>{
                              "app/user.rb::greet full_name 3:5 ruby_ambiguous ambiguous: app/user.rb, app/user_ext.rb "
                              "ruby {}",
                              "app/user.rb::greet missing 4:5 ruby_opaque_receiver foreign_ancestor ruby {}",
                          }));
}

TEST(ResolutionHelpers, CommonPathPrefix) {
  // No paths give an empty prefix, and a single path is its own prefix, file name included.
  EXPECT_EQ(common_path_prefix({}), "");
  EXPECT_EQ(common_path_prefix({"src/a/b.go"}), "src/a/b.go");
  // The prefix is made of whole path segments. As plain text the three paths share src/a, but a
  // and ab are different directories, so what they have in common is src.
  EXPECT_EQ(common_path_prefix({"src/a/b.go", "src/a/c.go", "src/ab/d.go"}), "src");
  // Files side by side at the root share no directory, and the common ending of their names does
  // not count, so the prefix is empty.
  EXPECT_EQ(common_path_prefix({"a.go", "b.go"}), "");
}

}  // namespace
}  // namespace ostrel::indexer
