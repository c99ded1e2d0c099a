// Every metadata key the writer stores has a row in the node metadata
// table, and what resolution reads back from a real graph file is what was
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "indexer/resolution_index_reads.h"
#include "indexer/resolution_indexes.h"
#include "indexer/rust_calls.h"
#include "indexer/writer.h"
#include "store/node_metadata.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;

// Pins the agreement between what the writer puts in node metadata, the table of metadata keys,
// and the values resolution reads back. A single hand-made ParsedFile supplies the facts, and
// file_nodes turns them into graph nodes. The tests then compare those nodes with the table in
// both directions, compare the symbol pass's key list with the table, and send the nodes through a
// real SQLite file and back. A key added to the table needs a fact in every_fact that makes the
// writer store it, or the first test fails.
ExtractedSymbol symbol(std::string name, NodeType kind, uint32_t line) {
  ExtractedSymbol s;
  s.name = std::move(name);
  s.kind = kind;
  s.span = SourceSpan{line * 100, line, 1, line * 100 + 10, line, 11};
  return s;
}

// One file whose facts give every key the writer stores, values with
// commas, quotes and backslashes where a key holds free text.
ParsedFile every_fact() {
  ParsedFile f;
  f.path = "/repo/src/all.cc";
  f.language = Language::Cpp;
  f.line_count = 20;
  f.content_hash = "hash";
  // These three facts belong to the file and point to symbols by name, so "run" and "Speaker" must
  // stay spelled as in the symbols made below.
  f.extraction.c_interface = {{"declared"}, {"run"}};
  f.extraction.value_uses.emplace("run", SourcePosition{0, 12, 5});
  f.extraction.interface_methods.emplace("Speaker", std::vector<std::string>{"Hello", "Bye"});

  ExtractedSymbol run = symbol("run", NodeType::Function, 1);
  run.parameters = Arity{1, 3};
  // In a raw string the backslash stays a backslash, so the value must survive JSON escaping, and
  // its comma must come back unchanged.
  run.parameter_types = R"(char,Wrap<"a\b">)";
  // Two different shapes of range: exactly zero arguments, and two or more with no upper bound.
  run.declared_overloads = {Arity{0, 0}, Arity{2, std::nullopt}};
  run.marks = {"@Override", "override"};
  ExtractedSymbol secret = symbol("secret", NodeType::Method, 2);
  secret.parent = "Box";
  secret.private_name = true;
  ExtractedSymbol hidden = symbol("hidden", NodeType::Method, 7);
  hidden.parent = "Box";
  // Set on a different symbol from private_name, so a reader that mixes up the two flags is
  // caught.
  hidden.private_member = true;
  ExtractedSymbol box = symbol("Box", NodeType::Class, 3);
  box.own_members_only = true;
  ExtractedSymbol speaker = symbol("Speaker", NodeType::Interface, 4);
  ExtractedSymbol custom = symbol("custom", NodeType::Method, 5);
  custom.parent = "Box";
  custom.impl_trait = "de::Error";
  ExtractedSymbol add = symbol("Add", NodeType::Method, 6);
  add.parent = "Box";
  add.explicit_interface = "ICollection<JToken>";
  f.extraction.symbols = {run, secret, box, speaker, custom, add, hidden};
  return f;
}

TEST(NodeMetadataKeys, EveryKeyWrittenHasARowAndEveryRowIsWritten) {
  const PathScope scope("/repo");
  const ParsedFile file = every_fact();
  std::set<std::string_view> written;
  const std::vector<GraphNode> nodes = file_nodes(file, scope, symbol_slots(file.extraction.symbols));
  for (const GraphNode& node : nodes) {
    for (const auto& entry : node.metadata) {
      EXPECT_NE(find_node_metadata_key(entry.first), nullptr) << entry.first << " has no row in the table";
      // A missing row has already been reported by the EXPECT, which doesn't stop the test; the
      // conditional avoids a null dereference so that later keys are still checked.
      written.insert(find_node_metadata_key(entry.first) ? find_node_metadata_key(entry.first)->name : "");
    }
  }
  for (const NodeMetadataKey& key : node_metadata_keys()) {
    EXPECT_TRUE(written.contains(key.name)) << key.name << " is listed but the fixture's facts never write it";
  }
}

TEST(NodeMetadataKeys, TheSymbolPassFetchesTheKeysTheTableGivesIt) {
  std::set<std::string_view> listed;
  for (const NodeMetadataKey& key : node_metadata_keys()) {
    if (key.reader == MetadataReader::SymbolPass) listed.insert(key.name);
  }
  const auto fetched = detail::symbol_metadata_keys();
  // Compared as sets, so the order in which the pass lists its keys doesn't matter.
  EXPECT_EQ(std::set<std::string_view>(fetched.begin(), fetched.end()), listed);
}

class StoredGraph {
 public:
  StoredGraph() : store_(open()) {}
  const Ostrel& store() const { return store_; }

 private:
  Ostrel open() {
    auto store = Ostrel::open_or_create(dir_.path() / "g.db", OstrelConfig::oss());
    // Throws because gtest's ASSERT macros need a function returning void; gtest reports the
    // exception as a failure of the test.
    if (!store) throw std::runtime_error(store.error().message());
    // SQLite keeps this setting per connection, not in the file, so it is made here before any
    // node is written.
    if (!store->write_conn()->conn().execute_batch("PRAGMA foreign_keys = OFF")) throw std::runtime_error("pragma");
    return std::move(*store);
  }
  // Declared before store_ because open() uses it while store_ is being initialised; it is also
  // destroyed after store_.
  testing::TempDir dir_;
  Ostrel store_;
};

// The written nodes in a real graph file: each key's value as the stored
// metadata gives it, and as resolution's symbol pass and its Rust trait read keep it.
TEST(NodeMetadataKeys, WhatIsReadBackIsWhatWasWritten) {
  StoredGraph graph;
  const PathScope scope("/repo");
  const ParsedFile file = every_fact();
  const std::vector<GraphNode> nodes = file_nodes(file, scope, symbol_slots(file.extraction.symbols));
  std::vector<std::string> warnings;
  ASSERT_EQ(write_nodes(graph.store(), nodes, warnings), nodes.size());
  ASSERT_TRUE(warnings.empty());

  auto guard = graph.store().write_conn();
  ASSERT_TRUE(guard);
  // A reference into what guard gives access to, so guard stays in scope for every read below.
  sqlite::Connection& conn = guard->conn();
  auto read = conn.prepare("SELECT metadata_json FROM graph_nodes WHERE id = ?1");
  ASSERT_TRUE(read);
  for (const GraphNode& node : nodes) {
    ASSERT_TRUE(read->bind_all(node.id));
    auto row = read->step();
    ASSERT_TRUE(row && *row);
    auto stored = read->get<std::optional<std::string>>(0);
    ASSERT_TRUE(stored);
    // Asks every node for every key, so a key the node never had must read back as nullopt, not as
    // an empty value.
    for (const NodeMetadataKey& key : node_metadata_keys()) {
      const auto value = node.metadata.find(std::string(key.name));
      const std::array<std::string_view, 1> one = {key.name};
      EXPECT_EQ(metadata_values(*stored, one).front(),
                value == node.metadata.end() ? std::nullopt : std::optional(value->second))
          << node.id << " " << key.name;
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // node's id depends on this.
    read->reset();
  }

  auto indexed = index_symbols(conn, SourceIndexes{});
  ASSERT_TRUE(indexed) << indexed.error().message;
  Indexes& idx = *indexed;
  ASSERT_TRUE(read_rust_impl_traits(conn, idx));
  const auto entry = [&](std::string_view name) -> const SymbolEntry& {
    const auto found = idx.names.find(name);
    // Throws on zero or several matches, so a check can't pass on the wrong symbol.
    if (found.size() != 1) throw std::runtime_error("one entry of " + std::string(name));
    return found.front();
  };
  const SymbolEntry& run = entry("run");
  EXPECT_EQ(std::pair(run.least_arguments, run.most_arguments), std::pair(uint16_t{1}, uint16_t{3}));
  EXPECT_EQ(idx.parameter_types.at(run.id.view()), R"(char,Wrap<"a\b">)");
  // The open upper bound must come back as nullopt, not as a number.
  EXPECT_EQ(idx.declared_overloads.at(run.id.view()), (std::vector<Arity>{Arity{0, 0}, Arity{2, std::nullopt}}));
  EXPECT_FALSE(run.private_name || run.private_member || run.own_members_only || run.explicit_interface);
  EXPECT_TRUE(entry("hidden").private_member);
  EXPECT_FALSE(entry("hidden").private_name || entry("secret").private_member);
  EXPECT_TRUE(entry("Add").explicit_interface);
  EXPECT_TRUE(entry("secret").private_name);
  EXPECT_TRUE(entry("Box").own_members_only);
  EXPECT_FALSE(entry("Box").counts_arguments());
  // With the size checks below, this shows that values stay with their own symbol: only custom was
  // given a trait, and only run has parameter types and overloads.
  EXPECT_EQ(idx.rust_impl_traits.size(), 1u);
  EXPECT_EQ(idx.rust_impl_traits.at(entry("custom").id.view()), "de::Error");
  EXPECT_EQ(idx.parameter_types.size(), 1u);
  EXPECT_EQ(idx.declared_overloads.size(), 1u);
}

}  // namespace
}  // namespace ostrel::indexer
