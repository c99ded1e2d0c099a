// Rows the builder writes: node ids, file and symbol nodes, the node step,
// parse-failure rows, the index_state row and the file inventory.
#include "indexer/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "store/working_tree.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A store for a build in its own temp dir, foreign keys off as in a build.
class Graph {
 public:
  Graph() : store_(open()) {}
  const Ostrel& store() const { return store_; }

  // Every row of a query, columns joined with "|" ("NULL" for NULL), rows
  // with "\n".
  std::string rows(std::string_view sql) const {
    auto guard = store_.read_conn_public();
    return testing::query_rows(guard->conn(), sql);
  }

  void poison() const {
    try {
      auto guard = store_.write_conn();
      throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
  }

 private:
  Ostrel open() {
    auto store = Ostrel::open_or_create(dir_ / "g.db", OstrelConfig::oss());
    if (!store) throw std::runtime_error(store.error().message());
    if (!store->write_conn()->conn().execute_batch("PRAGMA foreign_keys = OFF")) throw std::runtime_error("pragma");
    return std::move(*store);
  }
  TempDir dir_;
  Ostrel store_;
};

ExtractedSymbol symbol(std::string name, uint32_t line, uint32_t column = 1) {
  ExtractedSymbol s;
  s.name = std::move(name);
  s.span = SourceSpan{0, line, column, 10, line + 1, column + 4};
  return s;
}

ParsedFile parsed(fs::path path, Language language, std::vector<ExtractedSymbol> symbols = {}) {
  ParsedFile f;
  f.path = std::move(path);
  f.language = language;
  f.extraction.symbols = std::move(symbols);
  f.line_count = 7;
  f.content_hash = sha256_hex(f.path.string());
  return f;
}

TEST(NodeId, ModuleScopeIsTheFileAndOtherScopesAsRecorded) {
  const PathScope scope("/repo");
  EXPECT_EQ(indexer::node_id("/repo/src/a.go", scope, "<module>"), "file:src/a.go");
  EXPECT_EQ(indexer::node_id("/repo/src/a.go", scope, "Server.Handle"), "src/a.go::Server.Handle");
  EXPECT_EQ(indexer::node_id("/repo/src\\win.ts", scope, "f"), "src/win.ts::f");
  EXPECT_EQ(indexer::node_id("/elsewhere/x.ts", scope, "<module>"), "file:/elsewhere/x.ts");
}

TEST(FileNode, ColumnsAndMetadata) {
  TempDir dir;
  write_file(dir / "src/a.c", "int f(void);\n");
  const PathScope scope(dir.path());

  const GraphNode node = indexer::file_node(dir / "src/a.c", scope, Language::C, {{"f"}, {"g", "h"}}, 3);
  EXPECT_EQ(node.id, "file:src/a.c");
  EXPECT_EQ(node.level, 2);
  EXPECT_EQ(node.node_type, NodeType::File);
  EXPECT_EQ(node.name, "a.c");
  EXPECT_EQ(node.qualified_name, "src/a.c");
  EXPECT_EQ(node.file_path, "src/a.c");
  EXPECT_FALSE(node.span || node.parent_id || node.description || node.signature);
  EXPECT_EQ(node.visibility, Visibility::Public);
  EXPECT_EQ(node.content_hash, sha256_hex("int f(void);\n"));
  EXPECT_EQ(node.nloc, 3u);
  EXPECT_EQ(node.metadata, (std::map<std::string, std::string>{
                               {"language", "C"}, {"c_interface", R"({"declares":["f"],"defines":["g","h"]})"}}));

  const GraphNode plain = indexer::file_node(dir / "src/a.c", scope, Language::Cpp, {}, 3, "given");
  EXPECT_EQ(plain.metadata, (std::map<std::string, std::string>{{"language", "Cpp"}}));
  EXPECT_EQ(plain.content_hash, "given");

  const GraphNode gone = indexer::file_node(dir / "src/gone.ts", scope, Language::TypeScript, {}, 0);
  EXPECT_EQ(gone.content_hash, std::nullopt);
  EXPECT_EQ(indexer::file_node(dir / "bad\xff.ts", scope, Language::TypeScript, {}, 0).name, "unknown");
}

TEST(SymbolNode, QualifiedNameSpanAndParent) {
  const PathScope scope("/repo");
  struct Case {
    std::optional<std::string> qualified;
    std::optional<std::string> parent;
    std::string expected;
  };
  const Case cases[] = {
      {"User.save", "Other", "User.save"},
      {std::nullopt, "Server", "Server.start"},
      {std::nullopt, "", "start"},
      {std::nullopt, std::nullopt, "start"},
  };
  for (const auto& c : cases) {
    ExtractedSymbol s = symbol("start", 4, 2);
    s.qualified_name = c.qualified;
    s.parent = c.parent;
    EXPECT_EQ(indexer::symbol_node(s, "/repo/a.go", scope).qualified_name, c.expected);
  }
  ExtractedSymbol s = symbol("start", 4, 2);
  s.kind = NodeType::Method;
  s.visibility = Visibility::Private;
  s.description = "Starts it.";
  s.signature = "func start()";
  const GraphNode node = indexer::symbol_node(s, "/repo/a.go", scope);
  EXPECT_EQ(node.id, "a.go::start");
  EXPECT_EQ(node.level, 3);
  EXPECT_EQ(node.node_type, NodeType::Method);
  EXPECT_EQ(node.file_path, "a.go");
  EXPECT_EQ(node.parent_id, "file:a.go");
  ASSERT_TRUE(node.span);
  EXPECT_EQ(std::tie(node.span->line_start, node.span->column_start, node.span->line_end, node.span->column_end),
            std::make_tuple(4u, 2u, 5u, 6u));
  EXPECT_EQ(node.visibility, Visibility::Private);
  EXPECT_EQ(node.description, "Starts it.");
  EXPECT_EQ(node.signature, "func start()");
  EXPECT_FALSE(node.content_hash || node.nloc);
  EXPECT_TRUE(node.metadata.empty());
}

ExtractedSymbol member(std::string name, std::string parent, uint32_t line, NodeType kind = NodeType::Method) {
  ExtractedSymbol s = symbol(std::move(name), line);
  s.parent = std::move(parent);
  s.kind = kind;
  s.span.start_byte = line * 100;
  s.span.end_byte = line * 100 + 90;
  return s;
}

ExtractedSymbol type(std::string name, uint32_t line, uint32_t last_line, NodeType kind = NodeType::Class) {
  ExtractedSymbol s = symbol(std::move(name), line);
  s.kind = kind;
  s.span.start_byte = line * 100;
  s.span.end_byte = last_line * 100 + 90;
  return s;
}

ExternalReference call_in(std::string caller, uint64_t byte) {
  ExternalReference reference;
  reference.caller = std::move(caller);
  reference.position.byte = byte;
  return reference;
}

TEST(AlignCallers, QualifiedMethodCallersTakeTheirNodesName) {
  ExtractedSymbol method = symbol("Increment", 3);
  method.parent = "Counter";
  ExtractedSymbol qualified = symbol("load", 8);
  qualified.qualified_name = "Svc.load";
  ExtractedSymbol dotted = symbol("A.b", 12);  // a symbol whose own name has a dot
  FileExtraction extraction;
  extraction.symbols = {method, qualified, dotted};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Counter.Increment", "Increment"}, {"Svc.load", "load"}, {"A.b", "A.b"},
      {"<module>", "<module>"},           {"Other.run", "Other.run"}, {"Increment", "Increment"}};
  for (const auto& [caller, expected] : cases) {
    ExternalReference reference;
    reference.caller = caller;
    extraction.references.push_back(reference);
    extraction.builtin_calls.push_back(reference);
  }
  indexer::align_callers(extraction);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(extraction.references[i].caller, cases[i].second) << cases[i].first;
    EXPECT_EQ(extraction.builtin_calls[i].caller, cases[i].second) << cases[i].first;
  }
}

// Where several symbols of a file carry the caller's text, the call belongs
// to the one whose body holds it; each caller becomes its node's id key.
TEST(AlignCallers, ACallStartsAtTheSymbolWhoseBodyHoldsIt) {
  // Three classes with an __init__ each (Python records the plain name), two
  // String methods (Go records the qualified name), a constructor.
  FileExtraction extraction;
  for (uint32_t line : {1u, 4u, 7u}) {
    const std::string cls = "C" + std::to_string(line);
    extraction.symbols.push_back(type(cls, line, line + 2));
    extraction.symbols.push_back(member("__init__", cls, line + 1));
  }
  ExtractedSymbol inner = member("helper", "", 5, NodeType::Function);  // nested in the second __init__
  inner.span.start_byte = 510;
  inner.span.end_byte = 540;
  extraction.symbols.push_back(inner);
  extraction.symbols.push_back(member("String", "MatchType", 20));
  extraction.symbols.push_back(member("String", "Matcher", 22));
  extraction.symbols.push_back(type("Box", 30, 32));
  extraction.symbols.push_back(member("Box", "Box", 31));
  const std::vector<std::pair<ExternalReference, std::string>> cases = {
      {call_in("__init__", 210), "__init__"},
      {call_in("__init__", 520), "C4.__init__"},
      {call_in("__init__", 820), "C7.__init__"},
      {call_in("__init__", 5000), "__init__"},  // held by none: the first
      {call_in("helper", 520), "helper"},
      {call_in("MatchType.String", 2010), "String"},
      {call_in("Matcher.String", 2210), "Matcher.String"},
      {call_in("String", 2210), "Matcher.String"},
      {call_in("Box", 3110), "Box"},
      {call_in("Box.Box", 3110), "Box"},
  };
  for (const auto& [reference, expected] : cases) extraction.references.push_back(reference);
  indexer::align_callers(extraction);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(extraction.references[i].caller, cases[i].second) << cases[i].first.caller << " at "
                                                                 << cases[i].first.position.byte;
  }
}

// A function named `name` spanning bytes [start, end).
ExtractedSymbol spanning(std::string name, uint64_t start, uint64_t end) {
  ExtractedSymbol s = symbol(std::move(name), static_cast<uint32_t>(start / 100));
  s.kind = NodeType::Function;
  s.span.start_byte = start;
  s.span.end_byte = end;
  return s;
}

// The symbol a call at `byte` of caller `text` starts at, by the rule
// itself: of the symbols carrying the text, the innermost whose span holds
// the call (latest start, then earliest end, then first in source order),
// else the first in source order.
size_t holder_by_rule(const std::vector<ExtractedSymbol>& symbols, const std::string& text, uint64_t byte) {
  std::vector<size_t> named;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (symbols[i].name == text) named.push_back(i);
  }
  std::stable_sort(named.begin(), named.end(),
                   [&](size_t a, size_t b) { return symbols[a].span.start_byte < symbols[b].span.start_byte; });
  std::optional<size_t> best;
  for (size_t i : named) {
    const SourceSpan& span = symbols[i].span;
    if (byte < span.start_byte || byte >= span.end_byte) continue;
    const SourceSpan* held = best ? &symbols[*best].span : nullptr;
    if (!held || span.start_byte > held->start_byte ||
        (span.start_byte == held->start_byte && span.end_byte < held->end_byte)) {
      best = i;
    }
  }
  return best.value_or(named.front());
}

// A caller text that many symbols carry (more than a look at each serves)
// starts each call at the symbol the rule names, spans nested, side by
// side, overlapping, sharing a start, or reported twice, calls held by
// none included.
TEST(AlignCallers, ManySymbolsOfOneTextFollowTheRule) {
  std::vector<ExtractedSymbol> symbols;
  for (uint64_t i = 0; i < 12; ++i) symbols.push_back(spanning("A", 1000 + 10 * i, 3000 - 10 * i));  // nested
  for (uint64_t i = 0; i < 12; ++i) symbols.push_back(spanning("A", 1200 + 40 * i, 1230 + 40 * i));  // side by side
  for (uint64_t i = 0; i < 6; ++i) symbols.push_back(spanning("A", 1500, 1900 - 50 * i));  // one start
  symbols.push_back(spanning("A", 1500, 1650));  // the same span twice
  symbols.push_back(spanning("A", 1640, 2500));  // overlapping, not nested
  symbols.push_back(spanning("A", 5000, 5100));
  symbols.push_back(spanning("A", 400, 420));  // reported later, first in source order
  symbols.push_back(spanning("B", 1000, 3000));
  FileExtraction extraction;
  extraction.symbols = symbols;
  std::vector<uint64_t> bytes;
  for (uint64_t byte = 0; byte < 5200; byte += 7) bytes.push_back(byte);
  for (uint64_t byte : bytes) extraction.references.push_back(call_in("A", byte));
  const std::vector<SymbolSlot> slots = indexer::symbol_slots(symbols);
  indexer::align_callers(extraction, slots);
  for (size_t q = 0; q < bytes.size(); ++q) {
    EXPECT_EQ(extraction.references[q].caller, slots[holder_by_rule(symbols, "A", bytes[q])].key) << bytes[q];
  }
}

// Thousands of symbols carrying one caller text (a generated or crafted
// file of classes of one name, nested or side by side), each holding a
// call: the calls are aligned in steps that grow with their number, not
// with its square. The steps are counted, never timed.
struct OneTextShape {
  const char* name;
  // The span of the i-th of n symbols.
  std::pair<uint64_t, uint64_t> (*span)(uint64_t i, uint64_t n);
};

void PrintTo(const OneTextShape& s, std::ostream* os) { *os << s.name; }

const OneTextShape kOneTextShapes[] = {
    {"Nested", [](uint64_t i, uint64_t n) { return std::pair{10 * i, 20 * n - 10 * i}; }},
    {"SideBySide", [](uint64_t i, uint64_t) { return std::pair{10 * i, 10 * i + 9}; }},
};

class ManySymbolsOfOneText : public ::testing::TestWithParam<OneTextShape> {};

// The steps aligning the calls of the shape at size n took.
uint64_t alignment_steps(const OneTextShape& shape, uint64_t n) {
  FileExtraction extraction;
  for (uint64_t i = 0; i < n; ++i) {
    const auto [start, end] = shape.span(i, n);
    extraction.symbols.push_back(spanning("A", start, end));
    extraction.references.push_back(call_in("A", start + 5));
  }
  const std::vector<SymbolSlot> slots = indexer::symbol_slots(extraction.symbols);
  const uint64_t before = indexer::detail::caller_alignment_steps;
  indexer::align_callers(extraction, slots);
  const uint64_t steps = indexer::detail::caller_alignment_steps - before;
  // Each call starts at the symbol it was made in.
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(extraction.references[i].caller, slots[i].key) << i;
  return steps;
}

TEST_P(ManySymbolsOfOneText, AlignCallsInStepsInProportionToTheirNumber) {
  const uint64_t control = alignment_steps(GetParam(), 2000);
  const uint64_t doubled = alignment_steps(GetParam(), 4000);
  EXPECT_GT(control, 0u);
  EXPECT_LE(doubled, control * 5 / 2) << control << " steps for 2000, " << doubled << " for 4000";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ManySymbolsOfOneText, ::testing::ValuesIn(kOneTextShapes),
                         [](const auto& param) { return std::string(param.param.name); });

// Every symbol of a file gets a node of its own: the first in source order
// keeps the plain name, a later one its qualified name ("::" as "."), then
// "#2", "#3"; a constructor joins its class, and a symbol reported twice at
// one position is one symbol.
TEST(SymbolSlots, NoSymbolOfAFileIsLost) {
  ExtractedSymbol overload = member("Less", "Matcher", 9);
  ExtractedSymbol nested_ctor = member("Node", "Node", 16);
  ExtractedSymbol qualified_ctor = symbol("Stack", 20);
  qualified_ctor.qualified_name = "ns::Stack::Stack";
  qualified_ctor.span.start_byte = 2000;
  ExtractedSymbol cpp_method = symbol("push", 21);
  cpp_method.qualified_name = "Stack::push";
  cpp_method.span.start_byte = 2100;
  const std::vector<ExtractedSymbol> symbols = {
      type("MatchType", 1, 3, NodeType::Enum),
      member("String", "Matcher", 8),  // extracted after MatchType.String, written before it
      member("String", "MatchType", 2),
      type("Matcher", 5, 10, NodeType::Struct),
      member("Less", "Matcher", 6),
      overload,
      overload,  // the same method reported twice
      member("Less", "Matcher", 10),
      type("Node", 15, 17),
      nested_ctor,
      type("Stack", 19, 19, NodeType::Struct),
      qualified_ctor,
      symbol("push", 1),
      cpp_method,
      member("String", "", 30, NodeType::Function),
  };
  std::vector<std::string> slots;
  for (const auto& slot : indexer::symbol_slots(symbols)) slots.push_back(slot.key + (slot.owns ? "" : " (joins)"));
  EXPECT_EQ(slots, (std::vector<std::string>{"MatchType", "Matcher.String", "String", "Matcher", "Less",
                                             "Matcher.Less", "Matcher.Less (joins)", "Matcher.Less#2", "Node",
                                             "Node (joins)", "Stack", "Stack (joins)", "push", "Stack.push",
                                             "String#2"}));
  EXPECT_TRUE(indexer::symbol_slots({}).empty());
}

// Many types of one name: each constructor joins the innermost class that
// holds it, or the first class of the name when none does; the other
// symbols of the name take the next free "#n".
TEST(SymbolSlots, ManyTypesOfOneName) {
  const std::vector<ExtractedSymbol> symbols = {
      type("A", 1, 3),       member("A", "A", 2), type("A", 5, 9),   type("A", 6, 8),
      member("A", "A", 7),   member("A", "A", 9), member("A", "A", 20), type("A", 30, 30),
      member("A", "", 40, NodeType::Function),
  };
  std::vector<std::string> slots;
  for (const auto& slot : indexer::symbol_slots(symbols)) slots.push_back(slot.key + (slot.owns ? "" : " (joins)"));
  EXPECT_EQ(slots, (std::vector<std::string>{"A", "A (joins)", "A#2", "A#3", "A#3 (joins)", "A#2 (joins)",
                                             "A (joins)", "A#4", "A#5"}));
  // Thousands of them, each class with its constructor inside.
  std::vector<ExtractedSymbol> many;
  for (uint32_t i = 0; i < 3000; ++i) {
    many.push_back(type("A", 2 * i + 1, 2 * i + 2));
    many.push_back(member("A", "A", 2 * i + 2));
  }
  const auto many_slots = indexer::symbol_slots(many);
  for (uint32_t i = 0; i < 3000; ++i) {
    const std::string key = i == 0 ? "A" : "A#" + std::to_string(i + 1);
    EXPECT_EQ(many_slots[2 * i].key, key);
    EXPECT_TRUE(many_slots[2 * i].owns);
    EXPECT_EQ(many_slots[2 * i + 1].key, key);
    EXPECT_FALSE(many_slots[2 * i + 1].owns);
  }
}

// Writes the files' nodes as a build stores them: one write step, and per
// file its nodes from its symbol slots. The number of rows written.
size_t store_files(const Ostrel& store, const std::vector<ParsedFile>& files, const PathScope& scope,
                   std::vector<std::string>& warnings) {
  auto step = store.begin_write();  // refused on a poisoned lock: every write then fails
  size_t written = 0;
  for (const ParsedFile& file : files) {
    written += indexer::write_nodes(store, file_nodes(file, scope, symbol_slots(file.extraction.symbols)), warnings);
  }
  if (step) {
    EXPECT_TRUE(step->commit());
  }
  return written;
}

TEST(StoreNodes, EverySymbolIsARowAndEveryRowCountsOnce) {
  Graph graph;
  const PathScope scope("/repo");
  const std::vector<ParsedFile> files = {
      parsed("/repo/a.ts", Language::TypeScript, {symbol("dup", 1, 3), symbol("other", 5), symbol("dup", 9, 7)}),
      parsed("/repo/b.py", Language::Python),
  };
  std::vector<std::string> warnings;
  const size_t written = store_files(graph.store(), files, scope, warnings);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(graph.rows("SELECT COUNT(*) FROM graph_nodes"), "5");
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(graph.rows("SELECT id, name, line_start, column_start, content_hash IS NOT NULL, nloc FROM graph_nodes "
                       "ORDER BY id"),
            "a.ts::dup|dup|1|3|0|NULL\n"
            "a.ts::dup#2|dup|9|7|0|NULL\n"
            "a.ts::other|other|5|1|0|NULL\n"
            "file:a.ts|a.ts|NULL|NULL|1|7\n"
            "file:b.py|b.py|NULL|NULL|1|7");
}

// A symbol never replaces the node of another kind: the first keeps the
// plain id and its kind; a constructor joins its class's node; any other
// symbol of the name gets a node of its own.
TEST(StoreNodes, ANodeKeepsItsKind) {
  Graph graph;
  ExtractedSymbol cls = symbol("Hello", 3);
  cls.kind = NodeType::Class;
  ExtractedSymbol constructor = symbol("Hello", 6);
  constructor.parent = "Hello";
  ExtractedSymbol qualified_constructor = symbol("Stack", 9);
  qualified_constructor.qualified_name = "Stack::Stack";
  ExtractedSymbol stack = symbol("Stack", 8);
  stack.kind = NodeType::Struct;
  ExtractedSymbol later_class = symbol("make", 12);
  later_class.kind = NodeType::Class;
  std::vector<std::string> warnings;
  const size_t written = store_files(
      graph.store(),
      {parsed("/r/a.java", Language::Java, {cls, constructor, stack, qualified_constructor, symbol("make", 10),
                                            later_class})},
      PathScope("/r"), warnings);
  EXPECT_EQ(written, 5u);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(graph.rows("SELECT id, node_type, line_start FROM graph_nodes WHERE level = 3 ORDER BY id"),
            "a.java::Hello|class|3\n"
            "a.java::Stack|struct|8\n"
            "a.java::make|function|10\n"
            "a.java::make#2|class|12");
}

TEST(StoreNodes, FailedWritesBecomeWarnings) {
  Graph graph;
  graph.poison();
  std::vector<std::string> warnings;
  const size_t written =
      store_files(graph.store(), {parsed("/r/a.ts", Language::TypeScript, {symbol("f", 1)})}, PathScope("/r"), warnings);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Failed to add file node: Lock poisoned",
                                                "Failed to add symbol node: Lock poisoned"}));
}

TEST(RecordParseFailures, OneRowPerRecordAndTheTotals) {
  Graph graph;
  ParseReport damaged;
  damaged.error_nodes = 2;
  damaged.missing_nodes = 1;
  damaged.bytes_unparsed = 30;
  damaged.bytes_total = 100;
  damaged.first_error_line = 4;
  damaged.first_error_text = "fn (";
  ParseReport other;
  other.error_nodes = 1;
  other.bytes_unparsed = 5;
  other.bytes_total = 5;
  const std::vector<ParseFailure> failures = {{"/r/src/a.cs", Language::CSharp, damaged},
                                              {"/r/b.php", Language::Php, other}};
  auto totals = indexer::record_parse_failures(graph.store(), failures, PathScope("/r"));
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->records, 2u);
  EXPECT_EQ(totals->bytes_unparsed, 35u);
  EXPECT_EQ(graph.rows("SELECT file_path, language, error_nodes, missing_nodes, bytes_unparsed, bytes_total, "
                       "first_error_line, first_error_text, indexed_at IS NOT NULL FROM parse_failures "
                       "ORDER BY file_path"),
            "b.php|Php|1|0|5|5|NULL|NULL|1\n"
            "src/a.cs|CSharp|2|1|30|100|4|fn (|1");

  auto none = indexer::record_parse_failures(graph.store(), {}, PathScope("/r"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->records, 0u);

  graph.poison();
  auto poisoned = indexer::record_parse_failures(graph.store(), failures, PathScope("/r"));
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().kind, OstrelError::Kind::LockPoisoned);
}

TEST(IndexStateAndInventory, WrittenAsTheBuildCloses) {
  Graph graph;
  TempDir dir;
  write_file(dir / "a.ts", "a");
  write_file(dir / "b.ts", "b");
  const PathScope scope(dir.path());
  auto guard = graph.store().write_conn();
  EXPECT_EQ(indexer::count_hashed_files(guard->conn()).value(), 0u);
  ASSERT_TRUE(graph.store().upsert_node(indexer::file_node(dir / "a.ts", scope, Language::TypeScript, {}, 1)));
  ASSERT_TRUE(graph.store().upsert_node(indexer::file_node(dir / "gone.ts", scope, Language::TypeScript, {}, 1)));
  EXPECT_EQ(indexer::count_hashed_files(guard->conn()).value(), 1u);
  ASSERT_TRUE(indexer::fill_file_inventory(guard->conn()));
  EXPECT_EQ(graph.rows("SELECT file_path, content_hash = exports_hash, content_hash, exports_json FROM "
                       "file_exports"),
            "a.ts|1|" + sha256_hex("a") + "|[]");

  indexer::IndexState state;
  state.project_key = "0123456789abcdef";
  state.root = dir.path();
  state.id_scheme = "path";
  state.project_identity = dir.path().string();
  state.git_tree = "t";
  state.has_uncommitted_changes = true;
  state.total_nodes = 5;
  state.total_edges = 9;
  state.files_indexed = 2;
  ASSERT_TRUE(indexer::write_index_state(guard->conn(), state));
  ASSERT_TRUE(indexer::write_index_state(guard->conn(), state));
  EXPECT_EQ(graph.rows("SELECT id, root_path, id_scheme, git_commit, git_branch, git_tree, "
                       "has_uncommitted_changes, is_complete, total_nodes, total_edges, files_indexed, "
                       "unresolved_refs, total_lines, stats_json FROM index_state"),
            "0123456789abcdef|" + dir.path().string() + "|path|NULL|NULL|t|1|1|5|9|2|0|0|NULL");

  state.root = "/bad\xff";
  EXPECT_FALSE(indexer::write_index_state(guard->conn(), state));
}

// The paths that differed from HEAD live in index_state.stats_json under
// their own key: no table of their own, and any other key kept.
TEST(UncommittedFiles, KeptInTheBuildsStatisticsBesideOtherKeys) {
  Graph graph;
  auto guard = graph.store().write_conn();
  indexer::IndexState state;
  state.project_key = "0123456789abcdef";
  state.root = "/r";
  state.has_uncommitted_changes = true;
  ASSERT_TRUE(indexer::write_index_state(guard->conn(), state));
  ASSERT_TRUE(indexer::write_uncommitted_files(guard->conn(), state));
  EXPECT_EQ(graph.rows("SELECT stats_json FROM index_state"), "NULL") << "nothing differed: nothing written";

  state.uncommitted_files = {"a.ts", "b/c \"q\".py"};
  const struct {
    const char* stored;
    const char* written;
  } cases[] = {
      {"NULL", R"({"uncommitted_files":["a.ts","b/c \"q\".py"]})"},
      {R"('{"dropped":["x.js"]}')", R"({"dropped":["x.js"],"uncommitted_files":["a.ts","b/c \"q\".py"]})"},
      {R"('{"uncommitted_files":["old.ts"]}')", R"({"uncommitted_files":["a.ts","b/c \"q\".py"]})"},
      {"'not json'", R"({"uncommitted_files":["a.ts","b/c \"q\".py"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(guard->conn().execute_batch(std::string("UPDATE index_state SET stats_json = ") + c.stored));
    ASSERT_TRUE(indexer::write_uncommitted_files(guard->conn(), state));
    EXPECT_EQ(graph.rows("SELECT stats_json FROM index_state"), c.written);
    EXPECT_EQ(working_tree::build_record(guard->conn()).differed, state.uncommitted_files);
  }
  EXPECT_EQ(graph.rows("SELECT count(*) FROM sqlite_master WHERE name = 'uncommitted_files'"), "0");
}

TEST(HasUncommittedChanges, OnlyForAGitCheckoutWithChanges) {
  testing::IsolatedHome home;
  TempDir plain;
  write_file(plain / "a.ts", "a");
  EXPECT_FALSE(indexer::has_uncommitted_changes(plain.path()));

  TempDir repo;
  testing::init_repo(repo.path());
  write_file(repo / "a.ts", "a");
  EXPECT_FALSE(indexer::has_uncommitted_changes(repo.path()));  // no commit, so no tree
  testing::commit_all(repo.path());
  EXPECT_FALSE(indexer::has_uncommitted_changes(repo.path()));
  write_file(repo / "a.ts", "b");
  EXPECT_TRUE(indexer::has_uncommitted_changes(repo.path()));
}

}  // namespace
}  // namespace ostrel::indexer
