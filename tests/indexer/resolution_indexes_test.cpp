/*
 * Checks the lookup tables and text helpers that call resolution reads from: the order of symbol
 * records, the owner part of a qualified name, the index from a key to its entries, the table from
 * an id to its qualified name, and the parsing of ids and import metadata. Each test builds its
 * input in memory and compares whole results, so order and repeats count as well as contents. A
 * SymbolIndex is filled with add, grouped with seal and then read with find, and the tests hold it
 * to that sequence, also when entries are added after a seal.
 */
#include "indexer/resolution_indexes.h"

#include <gtest/gtest.h>

namespace ostrel::indexer {
namespace {

TEST(SymbolRecordOrder, SortsByEveryKeyInTurn) {
  std::vector<SymbolRecord> records = {
      {"b.go", "A", "function", std::nullopt, "public"},
      {"a.go", "B", "function", std::nullopt, "public"},
      {"a.go", "A", "struct", std::nullopt, "public"},
      {"a.go", "A", "function", std::string("x.A"), "public"},
      {"a.go", "A", "function", std::nullopt, "public"},
      {"a.go", "A", "function", std::nullopt, ""},
      {"a.go", "A", "function", std::nullopt, "public"},
  };
  // Each step down the expected list is decided by the first key that differs: visibility, then
  // qualified name, type, name and file. An absent qualified name sorts before x.A and an empty
  // visibility before public. The two equal records both stay, so sorting does not remove
  // duplicates.
  sort_symbol_records(records);
  std::vector<std::string> got;
  for (const auto& r : records) {
    got.push_back(r.file_path + "|" + r.name + "|" + r.node_type + "|" + r.qualified_name.value_or("-") + "|" +
                  r.visibility);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "a.go|A|function|-|",
                     "a.go|A|function|-|public",
                     "a.go|A|function|-|public",
                     "a.go|A|function|x.A|public",
                     "a.go|A|struct|-|public",
                     "a.go|B|function|-|public",
                     "b.go|A|function|-|public",
                 }));
}

TEST(OwnerOf, CutsAtTheLastDot) {
  // a.b.c is cut at its second dot and leaves a.b. In net::Client.connect only the dot counts, so
  // the colons stay in the owner. A name that starts with its only dot gives no owner at all, not
  // an empty one.
  OwnerTable owners = {{"k1", "a.b.c"}, {"k2", ".c"}, {"k3", "net::Client.connect"}, {"k4", "plain"}};
  EXPECT_EQ(owner_of("k1", owners), "a.b");
  EXPECT_EQ(owner_of("k2", owners), std::nullopt);
  EXPECT_EQ(owner_of("k3", owners), "net::Client");
  EXPECT_EQ(owner_of("k4", owners), std::nullopt);
  EXPECT_EQ(owner_of("missing", owners), std::nullopt);
}

// The entries under `key` as "id@file" texts, members marked "+".
std::vector<std::string> entries_under(const SymbolIndex& index, std::string_view key) {
  std::vector<std::string> got;
  for (const SymbolEntry& e : index.find(key)) {
    got.push_back(std::string(e.id) + "@" + std::string(e.file_path) + (e.member ? "+" : ""));
  }
  return got;
}

TEST(SymbolIndex, GroupsEachKeysEntriesInTheOrderFiled) {
  SymbolIndex index;
  // Keys interleaved, as the symbols of a file come.
  const std::vector<std::pair<std::string, SymbolIndex::EntryText>> filed = {
      {"run", {"b.go::run", "b.go", false}}, {"Server.run", {"b.go::Server.run", "b.go", true}},
      {"load", {"b.go::load", "b.go", false}}, {"run", {"a.go::run", "a.go", false}},
      {"load", {"c.go::load", "c.go", false}}, {"run", {"c.go::run", "c.go", false}},
  };
  for (const auto& [key, entry] : filed) index.add(key, entry);

  for (const bool by_file : {false, true}) {
    SymbolIndex copy;
    for (const auto& [key, entry] : filed) copy.add(key, entry);
    // Sealing by file reorders the entries inside a key: run was filed as b, a, c and comes out as
    // a, b, c. Without it the filing order stays. load was filed as b, c and reads the same both
    // ways.
    copy.seal(by_file);
    const std::vector<std::string> run =
        by_file ? std::vector<std::string>{"a.go::run@a.go", "b.go::run@b.go", "c.go::run@c.go"}
                : std::vector<std::string>{"b.go::run@b.go", "a.go::run@a.go", "c.go::run@c.go"};
    EXPECT_EQ(entries_under(copy, "run"), run) << by_file;
    EXPECT_EQ(entries_under(copy, "load"), (std::vector<std::string>{"b.go::load@b.go", "c.go::load@c.go"}));
    EXPECT_EQ(entries_under(copy, "Server.run"), (std::vector<std::string>{"b.go::Server.run@b.go+"}));
    EXPECT_TRUE(copy.find("absent").empty());
    EXPECT_TRUE(copy.find("").empty());
  }

  // Filing after a seal joins each entry to its key again.
  index.seal();
  // load already holds b and c from before the first seal, and d has to come third after the
  // second one. run gets nothing new and must keep its three entries.
  index.add("load", SymbolIndex::EntryText{"d.go::load", "d.go", false});
  index.add("new", SymbolIndex::EntryText{"d.go::new", "d.go", false});
  index.seal();
  EXPECT_EQ(entries_under(index, "load"),
            (std::vector<std::string>{"b.go::load@b.go", "c.go::load@c.go", "d.go::load@d.go"}));
  EXPECT_EQ(entries_under(index, "run").size(), 3u);
  EXPECT_EQ(entries_under(index, "new"), (std::vector<std::string>{"d.go::new@d.go"}));
  EXPECT_FALSE(index.empty());
  EXPECT_TRUE(SymbolIndex().empty());
}

TEST(SymbolIndex, ManyKeysKeepTheirOwnEntries) {
  // Enough keys and entries that every key's entries move while grouping.
  SymbolIndex index;
  constexpr int kKeys = 1000;
  for (int round = 0; round < 3; ++round) {
    // The rounds step by 1, 2 and 3 down from 999, so they file 1000, 500 and 334 entries, and
    // keys end up with one, two or three entries each.
    for (int k = kKeys - 1; k >= 0; k -= 1 + round) {
      const std::string key = "k" + std::to_string(k);
      index.add(key, SymbolIndex::EntryText{key + "#" + std::to_string(round), "f.go", round == 1});
    }
  }
  index.seal();
  for (int k = 0; k < kKeys; ++k) {
    const std::string key = "k" + std::to_string(k);
    std::vector<std::string> want;
    for (int round = 0; round < 3; ++round) {
      // The same steps read backwards: a key was visited when its distance from 999 divides by the
      // round's step. k996 is 3 away, so it has entries from rounds 0 and 2 and none from round 1.
      if ((kKeys - 1 - k) % (1 + round) == 0) {
        want.push_back(key + "#" + std::to_string(round) + "@f.go" + (round == 1 ? "+" : ""));
      }
    }
    ASSERT_EQ(entries_under(index, key), want) << key;
  }
}

TEST(OwnerTable, FindsEveryIdAndTakesTheLastOwner) {
  OwnerTable owners;
  TextArena texts;
  // The arena holds the text, because the strings built in the loop are gone at the end of their
  // statement while the table goes on using them.
  const auto kept = [&](const std::string& text) { return CountedText(texts.keep_counted(text)); };
  for (int i = 0; i < 5000; ++i) owners.assign(kept("f.go::m" + std::to_string(i)), kept("T.m" + std::to_string(i)));
  // A second owner for an id replaces the first and adds no row, so the size stays at 5000.
  owners.assign(kept("f.go::m7"), kept("U.m7"));
  EXPECT_EQ(owners.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    const auto owner = owners.find("f.go::m" + std::to_string(i));
    ASSERT_TRUE(owner) << i;
    EXPECT_EQ(*owner, i == 7 ? "U.m7" : "T.m" + std::to_string(i));
  }
  EXPECT_EQ(owners.find("f.go::m5000"), std::nullopt);
  EXPECT_EQ(owners.find(""), std::nullopt);
  EXPECT_EQ(OwnerTable().find("f.go::m1"), std::nullopt);
}

TEST(IdTexts, CallerPartsAndUnresolvedNames) {
  EXPECT_EQ(caller_file_of("file:src/a.ts"), "src/a.ts");
  EXPECT_EQ(caller_file_of("src/a.rb::Billing::run"), "src/a.rb");
  EXPECT_EQ(caller_file_of("noseparator"), "noseparator");
  EXPECT_EQ(caller_symbol_of("src/a.rb::Billing::run"), "Billing::run");
  EXPECT_EQ(caller_symbol_of("file:src/a.rb"), "");
  // The prefix is taken off as often as it occurs, and an id without it comes back unchanged.
  EXPECT_EQ(unresolved_name("unresolved:unresolved:parse_config"), "parse_config");
  EXPECT_EQ(unresolved_name("src/a.py::f"), "src/a.py::f");
}

TEST(ImportedNames, WrittenFormAndParsedForm) {
  EXPECT_EQ(imported_names_of(R"({"imported_names":"a,b"})"), "a,b");
  // The escape stands for a comma, so this value has to go through a JSON parser and cannot be
  // copied out as written.
  EXPECT_EQ(imported_names_of(R"({"imported_names":"a\u002cb"})"), "a,b");
  EXPECT_EQ(imported_names_of(R"({"other":"x","imported_names":"c"})"), "c");
  EXPECT_EQ(imported_names_of(R"({"imported_names":3})"), std::nullopt);
  EXPECT_EQ(imported_names_of("{}"), std::nullopt);
  EXPECT_EQ(imported_names_of("not json"), std::nullopt);
  // An alias brings the name the module defines as well.
  EXPECT_EQ(imported_names_of(R"({"aliased_names":"_t=_types,U=User","imported_names":"_t,U,G"})"),
            "_t,U,G,_types,User");
  // One pair has no name after its equals sign and the other has no equals sign, so neither adds a
  // name.
  EXPECT_EQ(imported_names_of(R"({"aliased_names":"U=,W","imported_names":"U"})"), "U");
}

// The names only imports inside a body bring, with the names their
// aliases stand for.
TEST(ImportedNames, LocalNames) {
  EXPECT_EQ(local_names_of(R"({"imported_names":"a,b","local_names":"b"})"), "b");
  // f is local and brings getchar, the name it stands for. g is imported at the top, so neither g
  // nor put is listed.
  EXPECT_EQ(local_names_of(R"({"aliased_names":"f=getchar,g=put","imported_names":"f,g","local_names":"f"})"),
            "f,getchar");
  EXPECT_EQ(local_names_of(R"({"imported_names":"a,b"})"), std::nullopt);
  EXPECT_EQ(local_names_of(R"({"local_names":3})"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::indexer
