// Laravel container bindings and constructor parameters; Go constructor
// functions and Wire provider sets.
#include <algorithm>
#include <array>
#include <string>

#include "di/scanners.h"

namespace ostrel::di {

namespace {

using Done = Expected<void, PatternError>;

// PHP types that are never injected services.
constexpr std::array<std::string_view, 21> kPhpPlainTypes = {
    "int",    "bool",   "void",   "null",   "self",   "true",     "float",    "array",    "mixed",   "never",
    "false",  "string", "object", "static", "parent", "Request",  "Builder",  "callable", "iterable", "Response",
    "Collection"};

// Go types that are never injected dependencies.
constexpr std::array<std::string_view, 22> kGoPlainTypes = {
    "int",   "any",   "int8",   "uint",   "bool",   "byte",   "rune",    "int16",   "int32",   "int64",   "uint8",
    "error", "string", "uint16", "uint32", "uint64", "struct", "float32", "float64", "context", "Context", "interface"};

// The comparison is exact and case-sensitive, so callers must first reduce a type to the bare form
// the tables use.
template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The result is what scan_go_file looks up in kGoPlainTypes: "*context.Context" becomes "Context",
// which is listed and so not recorded.
std::string_view go_base_type(std::string_view type) {
  while (!type.empty() && type.front() == '*') type.remove_prefix(1);
  return last_dotted_part(type);
}

// Bindings count in any PHP file, as they name both sides themselves. Constructor parameters need
// a class to be credited to, and each constructor in the file goes to the first one declared.
Done scan_laravel_file(FileRecords& file) {
  static const Pattern binding(
      R"((?:app|this->app)\s*->\s*(?:bind|singleton|scoped)\s*\(\s*(\w+)::class\s*,\s*(\w+)::class)");
  // The word after the name must be "extends" or "implements", or a "{" must follow, which keeps
  // prose such as "class of users" from passing as a declaration.
  static const Pattern declaration(R"(class\s+(\w+)\s*(?:extends|implements|\{))");
  static const Pattern constructor(bounded(R"(function\s+__construct\s*\(([^)]{0,L})\))"));
  // Parameters start at a word's start (a match inside a word would start
  // there), so a long word is not read again from each of its letters.
  static const Pattern parameter(R"((?<!\w)(\w+)\s+\$(\w+))");
  const std::string_view text = file.source.text;
  auto declared = declaration.find(text);
  // A search given up ends the scan before any record is added, while a missing class matters only
  // after the bindings.
  if (!declared) return unexpected(declared.error());
  auto bound = binding.each(text, [&](const Match& b) {
    const std::string abstract(b.group(1)), concrete(b.group(2));
    file.add(abstract, concrete, file.source.lines.line_at(b.start()), "laravel",
             "bind(" + abstract + "," + concrete + ")");
  });
  // With no class, this returns the success of the binding pass, whose records are kept.
  if (!bound || !*declared) return bound;
  const std::string owner((*declared)->group(1));
  return constructor.each(text, [&](const Match& c) {
    const uint64_t line = file.source.lines.line_at(c.start());
    // The type is the word directly before the "$": "private readonly Mailer $mailer" yields
    // "Mailer", as neither modifier is followed by a "$".
    return parameter.each(c.group(1), [&](const Match& p) {
      if (listed(kPhpPlainTypes, p.group(1))) return;
      file.add(owner, std::string(p.group(1)), line, "laravel", "constructor");
    });
  });
}

Done scan_go_file(FileRecords& file) {
  // The result type must follow the parameter list directly, with at most one "*" before it. "func
  // NewServer(db *sql.DB, n int) *Server" gives the one record Server to DB, since "int" is a
  // plain type.
  static const Pattern constructor(bounded(R"(func\s+New(\w+)\s*\(([^)]{0,L})\)\s*\*?(\w+))"));
  static const Pattern parameter(R"((?<!\w)(\w+)\s+(\*?[\w.]+))");
  static const Pattern injector(bounded(R"(wire\.Build\(([^)]{1,L})\))")), identifier(R"((\w+))");
  const std::string_view text = file.source.text;
  auto constructors = constructor.each(text, [&](const Match& c) {
    // The consumer is the type the function returns, not the word after "New", and the mechanism
    // text is built from the same name.
    const std::string returned(c.group(3));
    const uint64_t line = file.source.lines.line_at(c.start());
    return parameter.each(c.group(2), [&](const Match& p) {
      const std::string_view type = go_base_type(p.group(2));
      if (listed(kGoPlainTypes, type)) return;
      file.add(returned, std::string(type), line, "go_struct", "constructor(New" + returned + ")");
    });
  });
  if (!constructors) return constructors;
  // Provider sets come after all constructor functions, so a file's "go_di" records follow its
  // "go_struct" ones.
  return injector.each(text, [&](const Match& w) {
    const uint64_t line = file.source.lines.line_at(w.start());
    // Every word in the argument text counts by itself: "NewStore, db.Open" gives "NewStore", "db"
    // and "Open". The package name "wire" is dropped because it only qualifies other names.
    return identifier.each(w.group(1), [&](const Match& i) {
      const std::string name(i.group(1));
      if (name == "wire") return;
      file.add("wire_injector", name, line, "go_di", "wire.Build(" + name + ")");
    });
  });
}

}  // namespace ostrel::di
