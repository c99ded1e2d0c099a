/*
 * Checks the helpers that choose and reject candidates for a reference: record ordering, owner and
 * module names taken from text, receiver matching, and the record kept for a call that resolves to
 * nothing. The tests share no state and work on tables built in memory, so no repository or store
 * is needed. Receiver matching draws on the most inputs, combining a qualified-name index, an
 * owner table and a simple-name index.
 */
#include "indexer/candidates.h"

#include <gtest/gtest.h>

namespace ostrel::indexer {
namespace {

TEST(SymbolRecordOrder, SortsByEveryKeyInTurn) {
  // Neighbouring rows differ so that an earlier key must beat a later one: a.go with name B still
  // precedes b.go with name A, and a struct follows a function even when the function has a
  // qualified name. The repeated row must come out twice, since sorting drops no duplicates.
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
    // The dash stands for an absent qualified name only in this text; in the sort itself, absent
    // comes before "x.A".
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
  // In k2 the last dot is the first character, which leaves an empty owner and so counts as none.
  // In k3 only the dot cuts, so the "::" stays inside the owner.
  OwnerTable owners = {{"k1", "a.b.c"}, {"k2", ".c"}, {"k3", "net::Client.connect"}, {"k4", "plain"}};
  EXPECT_EQ(owner_of("k1", owners), "a.b");
  EXPECT_EQ(owner_of("k2", owners), std::nullopt);
  EXPECT_EQ(owner_of("k3", owners), "net::Client");
  EXPECT_EQ(owner_of("k4", owners), std::nullopt);
  EXPECT_EQ(owner_of("missing", owners), std::nullopt);
}

TEST(ModuleName, StemOrDirectoryOfAModFile) {
  EXPECT_EQ(module_name_of("src/net.rs"), "net");
  EXPECT_EQ(module_name_of("src/net/mod.rs"), "net");
  // With no directory above it, a mod file has nothing to take its name from.
  EXPECT_EQ(module_name_of("mod.rs"), std::nullopt);
  // A leading dot starts the name rather than an extension, and in the next case only the last
  // extension is dropped.
  EXPECT_EQ(module_name_of("src/.hidden"), ".hidden");
  EXPECT_EQ(module_name_of("a/b.tar.gz"), "b.tar");
  // The byte 0xFF can't occur in UTF-8, so the path yields no name.
  EXPECT_EQ(module_name_of("a/\xff.rs"), std::nullopt);
}

struct ReceiverCase {
  const char* what;
  std::optional<QualifiedReceiver> receiver;
  const char* candidate_id;
  const char* candidate_file;
  // Lets a candidate without an owner pass, but the rows below show that the receiver's own flag
  // must be true as well.
  bool allow_free_fn;
  bool expected;
};

TEST(ReceiverMatches, ChecksInOrder) {
  const SymbolIndex qualified = {
      {"Parser.parse", {{"src/parser.rs::parse", "src/parser.rs"}}},
      {"Server.run", {{"src/server.rs::run", "src/server.rs"}}},
  };
  // Candidates missing here, such as src/util.rs::make, count as free functions.
  // src/server.rs::run has the owner Server, so a Client receiver rejects it whatever the flag
  // says.
  const OwnerTable owners = {
      {"src/parser.rs::parse", "Parser.parse"},
      {"src/server.rs::run", "Server.run"},
      {"src/deep.rs::go", "crate::io::Reader.go"},
  };
  const SymbolIndex names = {
      {"Config", {{"src/config.rs::Config", "src/config.rs"}}},
  };
  const std::vector<ReceiverCase> cases = {
      {"no receiver", std::nullopt, "any", "any.rs", false, true},
      {"qualified name T.M in the file", QualifiedReceiver{"Parser", true}, "x", "src/parser.rs", false, true},
      {"owner's last :: segment", QualifiedReceiver{"Reader", false}, "src/deep.rs::go", "src/deep.rs", false, true},
      {"file declares T", QualifiedReceiver{"Config", false}, "src/config.rs::load", "src/config.rs", false, true},
      {"module file net.rs", QualifiedReceiver{"net", false}, "src/net.rs::connect", "src/net.rs", false, true},
      {"module file net/mod.rs", QualifiedReceiver{"net", false}, "src/net/mod.rs::connect", "src/net/mod.rs",
       false, true},
      {"free function, flag set", QualifiedReceiver{"Client", true}, "src/util.rs::make", "src/util.rs", true, true},
      {"free function, flag clear", QualifiedReceiver{"Client", true}, "src/util.rs::make", "src/util.rs", false,
       false},
      {"free function, three segments", QualifiedReceiver{"Client", false}, "src/util.rs::make", "src/util.rs", true,
       false},
      {"method of another owner", QualifiedReceiver{"Client", true}, "src/server.rs::run", "src/server.rs", true,
       false},
      {"method of another owner, flag clear", QualifiedReceiver{"Client", true}, "src/server.rs::run",
       "src/server.rs", false, false},
  };
  for (const auto& c : cases) {
    // The id "x" is in no table, so that row can pass only by finding "Parser.parse" in
    // src/parser.rs. The other rows use "m", which forms no key of the qualified index, leaving
    // the later checks to decide.
    const std::string member = c.candidate_id == std::string("x") ? "parse" : "m";
    EXPECT_EQ(receiver_matches(c.receiver, member, qualified, owners, names, c.candidate_id, c.candidate_file,
                               c.allow_free_fn),
              c.expected)
        << c.what;
  }
}

TEST(DeclinedSite, PendingCallAndStoredReference) {
  PendingCall call{"src/a.ts::main", "foo", {{"qualified_path", "x.foo"}, {"http_method", "GET"}}, 4, 9};
  const auto site = declined_site(Work(call), DeclineReason::BelowThreshold, "d", std::string("js"));
  EXPECT_EQ(site.from_id, "src/a.ts::main");
  EXPECT_EQ(site.target_text, "foo");
  EXPECT_EQ(site.line, 4);
  EXPECT_EQ(site.column, 9);
  EXPECT_EQ(site.reason, DeclineReason::BelowThreshold);
  EXPECT_EQ(site.detail, "d");
  EXPECT_EQ(site.caller_language, "js");
  // Keys come out in alphabetical order, although the call lists qualified_path first.
  EXPECT_EQ(site.metadata_json, R"({"http_method":"GET","qualified_path":"x.foo"})");

  // The prefix is stripped as often as it repeats, and a stored reference has no position, so line
  // and column become 0.
  StoredRef ref{7, "src/a.py::f", "unresolved:unresolved:parse_config", std::nullopt};
  const auto stored = declined_site(Work(ref), DeclineReason::NoCandidate, std::nullopt, std::nullopt);
  EXPECT_EQ(stored.target_text, "parse_config");
  EXPECT_EQ(stored.line, 0);
  EXPECT_EQ(stored.column, 0);
  EXPECT_EQ(stored.metadata_json, std::nullopt);
  EXPECT_EQ(stored.caller_language, std::nullopt);
}

TEST(DeclinedSite, MetadataThatIsNotTextIsLeftOut) {
  // One value that is not valid UTF-8 leaves out the whole metadata text, while the site itself is
  // still produced.
  PendingCall call{"src/a.ts::main", "foo", {{"http_path", "/\xff"}}, 1, 1};
  EXPECT_EQ(declined_site(Work(call), DeclineReason::NoCandidate, std::nullopt, std::nullopt).metadata_json,
            std::nullopt);
}

TEST(DeclineCall, StoredReferencesAreNeverRecordedAndPendingOutcomesWin) {
  std::vector<DeclinedSite> sites;
  decline_call(sites, Work(StoredRef{1, "a.py::f", "unresolved:parse_config", "{}"}), std::nullopt,
               DeclineReason::NoCandidate, std::nullopt, std::string("python"));
  EXPECT_TRUE(sites.empty());

  const Work call = PendingCall{"app/a.rb::run", "save", {}, 3, 5};
  // The pending outcome replaces both the reason and the detail passed after it, so BelowThreshold
  // and the 0.30 text are not recorded.
  decline_call(sites, call, PendingOutcome{DeclineReason::RubyShadowed, "shadowed: a.rb, blocked by Base"},
               DeclineReason::BelowThreshold, "best candidate x at 0.30", std::string("ruby"));
  decline_call(sites, call, std::nullopt, DeclineReason::NoCandidate, std::nullopt, std::string("ruby"));
  // Stops the test here on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].reason, DeclineReason::RubyShadowed);
  EXPECT_EQ(sites[0].detail, "shadowed: a.rb, blocked by Base");
  // Empty metadata on a pending call is written as an empty object, unlike the absent metadata of
  // a stored reference, which stays absent.
  EXPECT_EQ(sites[0].metadata_json, "{}");
  EXPECT_EQ(sites[1].reason, DeclineReason::NoCandidate);
  EXPECT_EQ(sites[1].detail, std::nullopt);
}

}  // namespace
}  // namespace ostrel::indexer
