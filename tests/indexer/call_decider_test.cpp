/*
 * Tests how a call site is resolved to a target, from single rules up to whole decisions on
 * hand-built indexes. The first tests are tables for module names, receiver matching, and Ruby
 * receivers and verdicts. The later ones queue calls in PendingCalls, read them back and pass them
 * to a CallDecider, which reports to a sink, or to decide_calls, which returns the outcomes.
 * Results are flattened to text, so one comparison covers target or reason, score and detail.
 */
#include "indexer/call_decider.h"

#include <gtest/gtest.h>

#include <thread>

#include "indexer/call_receivers.h"
#include "indexer/ruby_calls.h"
#include "support/temp_dir.h"

namespace ostrel::indexer {
namespace {

// Only the last extension is dropped, and a leading dot does not start one. A mod.rs takes its
// directory's name, so at the root it has none. The byte 0xff cannot occur in UTF-8, and a path
// holding it gives no name.
TEST(ModuleName, StemOrDirectoryOfAModFile) {
  EXPECT_EQ(module_name_of("src/net.rs"), "net");
  EXPECT_EQ(module_name_of("src/net/mod.rs"), "net");
  EXPECT_EQ(module_name_of("mod.rs"), std::nullopt);
  EXPECT_EQ(module_name_of("src/.hidden"), ".hidden");
  EXPECT_EQ(module_name_of("a/b.tar.gz"), "b.tar");
  EXPECT_EQ(module_name_of("a/\xff.rs"), std::nullopt);
}

struct ReceiverCase {
  const char* what;
  std::optional<QualifiedReceiver> receiver;
  const char* candidate_id;
  const char* candidate_file;
  bool allow_free_fn;
  bool expected;
};

// src/util.rs::make has no entry in owners, which makes it a free function; src/server.rs::run
// belongs to Server, so the flag cannot let it through for Client. A free function needs both
// allow_free_fn and a true second field in the receiver: the three-segment row sets the flag and
// still fails.
TEST(ReceiverMatches, ChecksInOrder) {
  const SymbolIndex qualified = {
      {"Parser.parse", {{"src/parser.rs::parse", "src/parser.rs"}}},
      {"Server.run", {{"src/server.rs::run", "src/server.rs"}}},
  };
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
    // Only candidate x is called as parse, which gives the key Parser.parse; its id is in no
    // table, so the file alone makes the match. The other rows use m, a member no table holds, so
    // a later rule must decide them.
    const std::string member = c.candidate_id == std::string("x") ? "parse" : "m";
    EXPECT_EQ(receiver_matches(c.receiver, member, qualified, owners, names, c.candidate_id, c.candidate_file,
                               c.allow_free_fn),
              c.expected)
        << c.what;
  }
}

// An absent path means the caller's own object, but a path without a dot, such as save, is opaque.
// One lower-case segment makes Billing::invoice opaque, while a constant keeps its leading "::".
TEST(RubyStep, ReceiversItCanFollow) {
  struct Case {
    std::optional<std::string> qualified_path;
    RubyReceiver::Kind kind;
    std::string constant;
  };
  const std::vector<Case> cases = {
      {std::nullopt, RubyReceiver::Kind::Own, ""},
      {"self.save", RubyReceiver::Kind::Own, ""},
      {"User.find", RubyReceiver::Kind::Constant, "User"},
      {"::Billing::Invoice.create", RubyReceiver::Kind::Constant, "::Billing::Invoice"},
      {"Billing::invoice.create", RubyReceiver::Kind::Opaque, ""},
      {"@items.map", RubyReceiver::Kind::Opaque, ""},
      {"items.map", RubyReceiver::Kind::Opaque, ""},
      {"<call>.value", RubyReceiver::Kind::Opaque, ""},
      {"::.x", RubyReceiver::Kind::Opaque, ""},
      {"save", RubyReceiver::Kind::Opaque, ""},
  };
  for (const auto& c : cases) {
    const auto receiver = ruby_receiver_of(c.qualified_path);
    EXPECT_EQ(receiver.kind, c.kind) << c.qualified_path.value_or("(none)");
    EXPECT_EQ(receiver.constant, c.constant) << c.qualified_path.value_or("(none)");
  }
}

// Ambiguity and a definition without a node decline at once; shadowed and declined lookups stay
// pending. UnknownCaller and ChainExhausted share one reason, so only the detail tells them apart.
TEST(RubyStep, VerdictOfEachOutcome) {
  using namespace ruby_ancestry;
  struct Case {
    RubyLookup lookup;
    RubyVerdict::Kind kind;
    // Not compared for a Found row, where NoCandidate merely fills the field.
    DeclineReason reason;
    std::string text;  // file for Found, else detail
  };
  const std::vector<Case> cases = {
      {Found{"app/base.rb", "Shop::Base"}, RubyVerdict::Kind::Found, DeclineReason::NoCandidate, "app/base.rb"},
      {Ambiguous{{"app/user.rb", "app/user_ext.rb"}}, RubyVerdict::Kind::DeclineNow, DeclineReason::RubyAmbiguous,
       "ambiguous: app/user.rb, app/user_ext.rb"},
      {DefinedWithoutNode{}, RubyVerdict::Kind::DeclineNow, DeclineReason::RubyDefinedWithoutNode,
       "defined_without_node"},
      {Shadowed{"app/fmt.rb", "External"}, RubyVerdict::Kind::Pending, DeclineReason::RubyShadowed,
       "shadowed: app/fmt.rb, blocked by External"},
      {Declined{RubyDecline::UnknownCaller}, RubyVerdict::Kind::Pending, DeclineReason::RubyOpaqueReceiver,
       "unknown_caller"},
      {Declined{RubyDecline::ChainExhausted}, RubyVerdict::Kind::Pending, DeclineReason::RubyOpaqueReceiver,
       "chain_exhausted"},
  };
  for (const auto& c : cases) {
    const auto verdict = ruby_verdict(c.lookup);
    EXPECT_EQ(verdict.kind, c.kind) << c.text;
    if (c.kind == RubyVerdict::Kind::Found) {
      EXPECT_EQ(verdict.file, c.text);
      EXPECT_EQ(verdict.ns, "Shop::Base");
    } else {
      EXPECT_EQ(verdict.reason, c.reason) << c.text;
      EXPECT_EQ(verdict.detail, c.text);
    }
  }
}

// ---- Deciding from the indexes alone -------------------------------------------

// What a decision handed its sink, as text.
class RecordingSink final : public DecisionSink {
 public:
  bool edge(const Item&, std::string_view target, const std::optional<std::string>& metadata,
            float score) override {
    got.push_back("edge " + std::string(target) + " " + std::to_string(score) + " " + metadata.value_or("-"));
    return true;
  }
  void declined(DeclinedSite site) override {
    got.push_back("declined " + site.from_id + " " + site.target_text + " " + std::to_string(site.line) + ":" +
                  std::to_string(site.column) + " " + std::string(as_str(site.reason)) + " " +
                  site.detail.value_or("-") + " " + site.caller_language.value_or("-") + " " +
                  site.metadata_json.value_or("-"));
  }
  std::vector<std::string> got;
};

// Indexes held in memory: two files of foo, one helper, no import, no scope.
Indexes small_indexes() {
  // A caller in src/a.ts has a foo in its own file; one in src/c.ts has neither name there.
  Indexes idx;
  idx.names = SymbolIndex{
      {"foo", {{"src/a.ts::foo", "src/a.ts"}, {"src/b.ts::foo", "src/b.ts"}}},
      {"helper", {{"src/b.ts::helper", "src/b.ts"}}},
  };
  return idx;
}

PendingCall call(std::string caller, std::string callee, uint32_t line, uint32_t column,
                 std::map<std::string, std::string> metadata = {}) {
  return PendingCall{std::move(caller), std::move(callee), std::move(metadata), line, column};
}

// The declined-site record carries the call's position, its caller's family
// and its metadata as written; a stored reference has line and column 0, its
// name without the "unresolved:" prefixes, and is never recorded by a decline.
TEST(CallDecider, DeclinedSitesOfCallsAndStoredReferences) {
  const Indexes idx = small_indexes();
  PendingCalls pending;
  // std::map orders its keys, so the expected JSON has http_method before qualified_path although
  // they are written the other way round here.
  pending.push_back(call("src/a.ts::main", "missing", 4, 9, {{"qualified_path", "x.missing"}, {"http_method", "GET"}}));
  // The invalid byte costs the site its metadata, not its record: it is still declined, with a
  // dash where the JSON would be.
  pending.push_back(call("src/a.ts::main", "nothing", 5, 1, {{"http_path", "/\xff"}}));
  DecisionCaches caches;
  CallDecider decider(idx, caches);
  RecordingSink sink;
  const auto calls = pending.read(0, pending.size());
  ASSERT_TRUE(calls.has_value());
  for (size_t i = 0; i < pending.size(); ++i) decider.decide(decider.describe_call(i, (*calls)[i]), sink);
  const StoredRef ref{7, "src/a.py::f", "unresolved:unresolved:parse_config", std::nullopt};
  decider.decide(decider.describe_ref(ref), sink);
  EXPECT_EQ(sink.got, (std::vector<std::string>{
                          "declined src/a.ts::main missing 4:9 no_candidate - js "
                          "{\"http_method\":\"GET\",\"qualified_path\":\"x.missing\"}",
                          "declined src/a.ts::main nothing 5:1 no_candidate - js -",
                      }));
  // Built directly, because the sink received nothing for the reference.
  const DeclinedSite stored = CallDecider::site_of(decider.describe_ref(ref), DeclineReason::NoCandidate, "d");
  EXPECT_EQ(stored.target_text, "parse_config");
  EXPECT_EQ(stored.line, 0);
  EXPECT_EQ(stored.column, 0);
  EXPECT_EQ(stored.detail, "d");
  EXPECT_EQ(stored.caller_language, "python");
  EXPECT_EQ(stored.metadata_json, std::nullopt);
}

// Deciders over one set of indexes, each with caches of its own, come to
// the same outcomes on any number of threads at once, the calls read back
// from their scratch file on each.
TEST(CallDecider, DecidesAlikeOnManyThreads) {
  const Indexes idx = small_indexes();
  // Declared before pending and so destroyed after it: the directory outlives the object that
  // spills into it.
  const testing::TempDir scratch;
  PendingCalls pending;
  pending.spill_to(scratch.path(), 64);
  for (uint32_t line = 1; line <= 200; ++line) {
    pending.push_back(call(line % 2 ? "src/a.ts::main" : "src/c.ts::run", line % 3 ? "foo" : "helper", line, 1));
  }
  const auto outcomes_text = [&](const std::vector<CallOutcome>& outcomes) {
    std::vector<std::string> out;
    for (const auto& outcome : outcomes) {
      if (const auto* chosen = std::get_if<ChosenEdge>(&outcome)) {
        out.push_back(std::string(chosen->target) + " " + std::to_string(chosen->score));
      } else {
        const auto& site = std::get<DeclinedSite>(outcome);
        out.push_back(std::string(as_str(site.reason)) + " " + site.detail.value_or("-"));
      }
    }
    return out;
  };
  const auto decide_all = [&](DecisionCaches& caches) {
    // A failed read becomes a single element holding the error, so a thread's mismatch prints the
    // cause.
    const auto calls = pending.read(0, pending.size());
    return calls ? outcomes_text(decide_calls(idx, *calls, caches)) : std::vector<std::string>{calls.error()};
  };
  // Without spilled bytes the test would not cover reading back from the scratch file.
  ASSERT_GT(pending.set_aside_bytes(), 0u);
  DecisionCaches alone;
  const auto expected = decide_all(alone);
  EXPECT_EQ(expected[0], "src/a.ts::foo 1.000000");
  EXPECT_EQ(expected[1], "below_threshold best candidate src/a.ts::foo at 0.30");
  EXPECT_EQ(expected[2], "src/b.ts::helper 0.300000");
  // Sized before the threads start, so each writes its own element without a lock and no
  // reallocation moves it.
  std::vector<std::vector<std::string>> got(4);
  {
    // The jthreads join when this vector is destroyed at the end of the block, so got is complete
    // before it is compared.
    std::vector<std::jthread> threads;
    for (auto& result : got) {
      threads.emplace_back([&] {
        DecisionCaches caches;
        result = decide_all(caches);
      });
    }
  }
  for (const auto& result : got) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace ostrel::indexer
