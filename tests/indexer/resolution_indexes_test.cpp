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
  OwnerTable owners = {{"k1", "a.b.c"}, {"k2", ".c"}, {"k3", "net::Client.connect"}, {"k4", "plain"}};
  EXPECT_EQ(owner_of("k1", owners), "a.b");
  EXPECT_EQ(owner_of("k2", owners), std::nullopt);
  EXPECT_EQ(owner_of("k3", owners), "net::Client");
  EXPECT_EQ(owner_of("k4", owners), std::nullopt);
  EXPECT_EQ(owner_of("missing", owners), std::nullopt);
}

TEST(IdTexts, CallerPartsAndUnresolvedNames) {
  EXPECT_EQ(caller_file_of("file:src/a.ts"), "src/a.ts");
  EXPECT_EQ(caller_file_of("src/a.rb::Billing::run"), "src/a.rb");
  EXPECT_EQ(caller_file_of("noseparator"), "noseparator");
  EXPECT_EQ(caller_symbol_of("src/a.rb::Billing::run"), "Billing::run");
  EXPECT_EQ(caller_symbol_of("file:src/a.rb"), "");
  EXPECT_EQ(unresolved_name("unresolved:unresolved:parse_config"), "parse_config");
  EXPECT_EQ(unresolved_name("src/a.py::f"), "src/a.py::f");
}

TEST(ImportedNames, WrittenFormAndParsedForm) {
  EXPECT_EQ(imported_names_of(R"({"imported_names":"a,b"})"), "a,b");
  EXPECT_EQ(imported_names_of(R"({"imported_names":"a\u002cb"})"), "a,b");
  EXPECT_EQ(imported_names_of(R"({"other":"x","imported_names":"c"})"), "c");
  EXPECT_EQ(imported_names_of(R"({"imported_names":3})"), std::nullopt);
  EXPECT_EQ(imported_names_of("{}"), std::nullopt);
  EXPECT_EQ(imported_names_of("not json"), std::nullopt);
  // An alias brings the name the module defines as well.
  EXPECT_EQ(imported_names_of(R"({"aliased_names":"_t=_types,U=User","imported_names":"_t,U,G"})"),
            "_t,U,G,_types,User");
  EXPECT_EQ(imported_names_of(R"({"aliased_names":"U=,W","imported_names":"U"})"), "U");
}

}  // namespace
}  // namespace ostrel::indexer
