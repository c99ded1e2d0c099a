/*
 * Pins the built-in name tables and their lookups, then checks their effect on extraction. The
 * first three tests query the tables directly by language; the last runs a Go snippet through the
 * extractor and looks at which of its two call lists each call lands in.
 */
#include "extract/builtins.h"

#include <gtest/gtest.h>

#include "support/syntax.h"

namespace ostrel {
namespace {

TEST(Builtins, SetSizesPerLanguage) {
  // Exact counts, so adding or removing a name in a table means changing its number here. A zero
  // also requires has_builtin_names to be false, as for Java.
  const std::pair<Language, size_t> sizes[] = {
      {Language::Go, 18},     {Language::Rust, 27},       {Language::Ruby, 24},
      {Language::Python, 138}, {Language::TypeScript, 56}, {Language::JavaScript, 56},
      {Language::Php, 46},    {Language::Kotlin, 24},     {Language::C, 40},
      {Language::Cpp, 22},    {Language::Java, 0},        {Language::CSharp, 0},
      {Language::Unknown, 0}};
  for (const auto& [lang, size] : sizes) {
    EXPECT_EQ(builtin_names(lang).size(), size) << to_text(lang);
    EXPECT_EQ(has_builtin_names(lang), size > 0) << to_text(lang);
  }
  // Compares addresses, not contents: both languages must return a reference to one shared set,
  // and two equal copies would fail.
  EXPECT_EQ(&builtin_names(Language::TypeScript), &builtin_names(Language::JavaScript));
}

TEST(Builtins, MembershipIsExact) {
  struct Case {
    Language lang;
    const char* name;
    bool builtin;
  };
  // Lookup neither folds case nor trims, and C++ does not inherit C's names: memcpy is built in
  // for C only. Rust macros are stored without the "!".
  const Case cases[] = {
      {Language::Go, "len", true},          {Language::Go, "Len", false},
      {Language::Java, "println", false},   {Language::CSharp, "WriteLine", false},
      {Language::C, "memcpy", true},        {Language::Cpp, "memcpy", false},
      {Language::TypeScript, "setTimeout", true}, {Language::JavaScript, "setTimeout", true},
      {Language::Rust, "println", true},    {Language::Rust, "println!", false},
      {Language::Ruby, "block_given?", true}, {Language::Python, "len ", false},
      {Language::Python, "ZeroDivisionError", true}, {Language::Php, "str_contains", true},
      {Language::Kotlin, "with", true},     {Language::Unknown, "len", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_builtin_name(c.lang, c.name), c.builtin) << to_text(c.lang) << " " << c.name;
  }
}

TEST(Builtins, HostGlobalsOnlyForJavaScriptAndTypeScript) {
  EXPECT_EQ(host_global_members().size(), 144u);
  for (const char* host : {"JSON.parse", "Array.fromAsync", "Object.groupBy", "Math.trunc",
                           "console.log", "process.nextTick", "Buffer.isEncoding", "URL.canParse"}) {
    EXPECT_TRUE(is_host_global(Language::JavaScript, host)) << host;
    EXPECT_TRUE(is_host_global(Language::TypeScript, host)) << host;
  }
  // The key is the whole "Host.member" text, so a host or a member alone does not match.
  EXPECT_FALSE(is_host_global(Language::Python, "console.log"));
  EXPECT_FALSE(is_host_global(Language::TypeScript, "console"));
  EXPECT_FALSE(is_host_global(Language::TypeScript, "math.max"));
  EXPECT_FALSE(is_host_global(Language::TypeScript, "Math.max "));
  EXPECT_FALSE(is_host_global(Language::TypeScript, "max"));
}

TEST(Builtins, DispatcherMovesOnlyUnqualifiedBuiltinCalls) {
  const auto e = testing::extract_snippet(
      Language::Go, "package p\nfunc f() { a(); len(x); b(); fmt.len(y); cap(z) }\n");
  std::vector<std::string> kept, moved;
  for (const auto& r : e.references) kept.push_back(r.target);
  for (const auto& r : e.builtin_calls) moved.push_back(r.target);
  // This "len" comes from fmt.len(y): the target drops the qualifier, yet the qualified call stays
  // in references. Both lists keep source order.
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "b", "len"}));
  EXPECT_EQ(moved, (std::vector<std::string>{"len", "cap"}));
}

}  // namespace
}  // namespace ostrel
