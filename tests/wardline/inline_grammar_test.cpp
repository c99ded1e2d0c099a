// The inline annotation vocabulary: the annotation pattern, the slot
// grammar with its greedy names, chains and optional parts, the extraction
// operations, and which lines are comment lines.
#include "wardline/inline_grammar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wardline/inline_languages.h"

namespace ostrel::wardline {
namespace {

std::string joined(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return "<none>";
  std::string out;
  for (const std::string& t : *texts) out += (out.empty() ? "" : "|") + t;
  return out;
}

std::string shown(const std::optional<std::string>& text) { return text ? *text : "<none>"; }

// Lines built to make a pattern retry: a name of words joined by "_" that
// the rest of the line then refuses (every way of splitting it into words
// was tried), a dotted run without a line number (read again from each of
// its bytes). Every search on them ends with an answer within its step
// budget, never given up.
TEST(InlineGrammar, CraftedLinesAreSearchedToTheEnd) {
  std::string joined_name = "#a to ";
  for (int i = 0; i < 1500; ++i) joined_name += "a_";
  joined_name += "a !";
  std::string dotted = "see ";
  for (int i = 0; i < 1500; ++i) dotted += "a.";
  for (const SlotRule& rule : slot_grammar()) {
    const auto found = rule.pattern.find(joined_name);
    ASSERT_TRUE(found.has_value()) << rule.verb << ": " << found.error().message();
    EXPECT_FALSE(found->has_value()) << rule.verb;
  }
  const auto cited = inline_patterns().citation.find(dotted);
  ASSERT_TRUE(cited.has_value()) << cited.error().message();
  EXPECT_FALSE(cited->has_value());
}

TEST(InlineGrammar, SlotTable) {
  struct Case {
    const char* verb;
    std::string rest;
    const char* slots;  // raw captured texts joined with "|", or <none>
  };
  const Case cases[] = {
      {"exposes", R"(App.Users to #sqli [P1] cwe:CWE-89 -- "raw SQL")", "App.Users|#sqli"},
      {"exposes", "App.Users #sqli", "<none>"},
      {"exposes", "x TO y", "<none>"},  // connectors are case-sensitive here
      {"exposes", "#db to SQL Injection */", "#db|SQL Injection"},
      // The name reference is greedy: the using part is left unmatched.
      {"mitigates", "#api against SQL Injection using Prepared Statements",
       "#api|SQL Injection using Prepared Statements"},
      {"mitigates", "#api against #sqli using #stmts", "#api|#sqli|#stmts"},
      {"mitigates", "#api against #sqli with \"Param queries\"", "#api|#sqli|\"Param queries\""},
      {"mitigates", "#api against #sqli", "#api|#sqli"},
      {"confirmed", "#sqli on #users [high]", "#sqli|#users"},
      {"accepts", R"(#sqli on #users by "Sec Team" until 2025-01-31 -- "legacy")", "#sqli|#users"},
      {"accepts", "#sqli to #users by sec-team", "#sqli|#users"},
      // A by must be followed by a quoted text or a name.
      {"accepts", R"(#sqli on #users by -- "legacy")", "<none>"},
      {"accepts", "#sqli on #users until 2025-1-31", "<none>"},
      {"flows", R"(#a -> #b -> "c d" via TLS)", R"(#a -> #b -> "c d")"},
      {"flows", "Client -> Api.Gateway", "Client -> Api.Gateway"},
      {"flows", "#a", "<none>"},
      {"boundary", "between #web and #db", "#web|#db"},
      {"boundary", "#web | #db (#edge)", "#web|#db"},
      {"boundary", "#web and #db (#edge) extra", "<none>"},
      {"handles", "PII ON #users", "#users"},
      {"handles", "PII oN #users -- \"x\"", "#users"},
      {"data", "secret on App.Keys", "App.Keys"},
      {"audit", "#users", "#users"},
      {"audit", "#users and more", "<none>"},
      {"shield", "#gen", "<none>"},  // no rule of its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(slot_match(c.verb, c.rest)), c.slots) << c.verb << " " << c.rest;
  }
}

TEST(InlineGrammar, AnnotationPattern) {
  struct Case {
    const char* line;
    const char* verb;  // <none> when nothing matches
    const char* rest;
  };
  const Case cases[] = {
      {"// @asset App.Users (#users)", "asset", "App.Users (#users)"},
      {"@asset-x", "asset", "-x"},
      {"@assets #a", "<none>", ""},
      {"@database #a", "<none>", ""},
      {"@Asset Api (#api)", "<none>", ""},
      {"@comment", "comment", ""},
      // The rest runs to the line's end: a second verb is part of it.
      {"@asset Api (#api) @threat X (#x)", "asset", "Api (#api) @threat X (#x)"},
  };
  for (const Case& c : cases) {
    const auto m = inline_patterns().annotation.find(c.line);
    ASSERT_TRUE(m.has_value());
    if (std::string_view(c.verb) == "<none>") {
      EXPECT_FALSE(m->has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(m->has_value()) << c.line;
    EXPECT_EQ((*m)->group(1), c.verb) << c.line;
    EXPECT_EQ((*m)->group(2), c.rest) << c.line;
  }
}

TEST(InlineGrammar, ExtractionOperations) {
  EXPECT_EQ(shown(hash_ref("App (#app) guards #users")), "users");
  EXPECT_EQ(shown(hash_ref("App (#app) guards #users", true)), "<none>");
  EXPECT_EQ(shown(hash_ref("#sqli using #stmts", true)), "stmts");
  EXPECT_EQ(clean_ref(R"("say \"hi\" \\o")"), R"(say "hi" \o)");
  EXPECT_EQ(clean_ref("#"), "");
  EXPECT_EQ(clean_ref("\"x"), "\"x");
  EXPECT_EQ(clean_ref("App.Users"), "App.Users");
  EXPECT_EQ(shown(keyword_ref("risk on #users.", "on")), "users.");
  EXPECT_EQ(shown(keyword_ref("risk on", "on")), "<none>");
  EXPECT_EQ(shown(keyword_ref("risk ON #users", "on")), "<none>");
  EXPECT_EQ(shown(keyword_ref("risk on (#users)", "on")), "<none>");
  EXPECT_EQ(shown(keyword_ref("risk on users,", "on")), "users");
  EXPECT_EQ(shown(keyword_ref("risk on # x", "on")), "<none>");
  EXPECT_EQ(shown(ident_after_connector("a TO b")), "b");
  EXPECT_EQ(shown(ident_after_connector("a to #b from c")), "c");
  EXPECT_EQ(shown(ident_after_connector("a -> b")), "b");
  EXPECT_EQ(shown(leading_ident("  App.Users (#u)")), "App.Users");
  EXPECT_EQ(shown(leading_ident("#u")), "<none>");
  EXPECT_EQ(shown(paren_id("App (#app.v2)")), "app.v2");
  EXPECT_EQ(shown(severity_word("P2")), "medium");
  EXPECT_EQ(shown(severity_word("P0")), "critical");
  EXPECT_EQ(shown(severity_word("bogus")), "<none>");
  // Only exact words are severities: "p1" and "High" are not.
  EXPECT_FALSE(inline_patterns().severity.find("[p1]")->has_value());
  EXPECT_FALSE(inline_patterns().severity.find("[High]")->has_value());
  EXPECT_EQ(strip_non_word("\"sec-team,\"", "+-.@_", true), "sec-team");
  EXPECT_EQ(strip_non_word("(x)", "", false), "(x");
  EXPECT_EQ(first_word("  \u00a0 one two"), "one");
}

TEST(InlineLanguages, CommentLineTable) {
  struct Case {
    std::string line;
    std::optional<size_t> body;
  };
  const Case cases[] = {
      {"    // @asset App", 7},
      {"/// doc", 4},
      {"//! doc", 4},
      {"///< doc", 5},
      {"#!/usr/bin/env python", 2},
      {"#include <stdio.h>", 1},
      {"  * @asset Api (#api)", 4},
      {" */", std::nullopt},
      {"*", 1},
      {"/** @asset Api */", 4},
      {"<!-- @asset Api -->", 5},
      {"<!-- @asset Api", std::nullopt},
      {"<!---->", 4},
      {"<!--->", std::nullopt},
      {"(* @asset Api *)", 3},
      {"{- @asset Api -}", 3},
      {"(**)", 2},
      {"REM @asset Api", 4},
      {"REMARK @asset", std::nullopt},
      {"x = 1  # @asset Api", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"----- text", 6},
      {"-- |^! text", 7},
      {"; ;; text", 2},
      {"% text", 2},
      {"' text", 2},
      {"//", 2},
      {"\u3000// wide", 6},  // an ideographic space is white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(comment_body_start(c.line), c.body) << "[" << c.line << "]";
  }
}

TEST(InlineLanguages, GrammarByExtension) {
  EXPECT_EQ(grammar_for_extension("tsx"), "tsx");
  EXPECT_EQ(grammar_for_extension("h"), "c");
  EXPECT_EQ(grammar_for_extension("hh"), "cpp");
  EXPECT_EQ(grammar_for_extension("kts"), "kotlin");
  EXPECT_EQ(grammar_for_extension("TS"), std::nullopt);
  EXPECT_EQ(grammar_for_extension("hxx"), std::nullopt);
  EXPECT_EQ(grammar_for_extension("swift"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::wardline
