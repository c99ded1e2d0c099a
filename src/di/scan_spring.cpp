// Spring and JSR-330: injected fields, constructor parameters of
// stereotype-annotated classes and @Bean factory methods, all credited to
// the first class a file declares.
#include <string>

#include "di/scanners.h"

namespace ostrel::di {

namespace {

using Done = Expected<void, PatternError>;

}  // namespace

// Fields and @Bean methods are recorded in any file with a class, while constructors count only if
// a stereotype annotation stands somewhere in the text, not necessarily on that class.
Done scan_spring_file(FileRecords& file) {
  static const Pattern field(
      bounded(R"(@(?:Autowired|Inject|Resource)\s*(?:\([^)]{0,L}\))?\s*(?:private|protected|public)?\s+(\w+(?:<[^>]{1,L}>)?)\s+(\w+)\s*;)"));
  static const Pattern stereotype(R"(@(?:Service|Component|Controller|RestController|Repository|Configuration|Bean)\b)");
  static const Pattern constructor(bounded(R"((?:public|protected)\s+(\w+)\s*\(([^)]{1,L})\))"));
  static const Pattern parameter(bounded(R"((?:@\w+\s+)*(?:final\s+)?(\w+(?:<[^>]{1,L}>)?)\s+\w+)"));
  static const Pattern bean(
      bounded(R"(@Bean\s*(?:\([^)]{0,L}\))?\s*(?:public|protected)?\s+(\w+(?:<[^>]{1,L}>)?)\s+(\w+)\s*\()"));
  static const Pattern declaration(R"((?:public\s+)?class\s+(\w+))");
  const std::string_view text = file.source.text;
  auto declared = declaration.find(text);
  if (!declared || !*declared) return declared ? Done{} : unexpected(declared.error());
  const std::string owner((*declared)->group(1));
  const auto line = [&](const Match& m) { return file.source.lines.line_at(m.start()); };
  // Tested before the first record is added, so a search given up here leaves none from this file.
  auto flagged = stereotype.test(text);
  if (!flagged) return unexpected(flagged.error());
  auto fields = field.each(text, [&](const Match& m) {
    // The text says @Autowired for all three annotations: "@Inject private Repo<User> users;"
    // gives "Repo" with "field:@Autowired(users)".
    file.add(owner, std::string(base_type(m.group(1))), line(m), "spring",
             "field:@Autowired(" + std::string(m.group(2)) + ")");
  });
  if (!fields) return fields;
  if (*flagged) {
    auto constructors = constructor.each(text, [&](const Match& c) -> Done {
      // Only constructors named like the first class count.
      if (c.group(1) != owner) return {};
      const uint64_t at = line(c);
      // "final Repo<User> repo, int size" gives "Repo" alone, as "int" is a built-in type.
      return parameter.each(c.group(2), [&](const Match& p) {
        const std::string_view type = base_type(p.group(1));
        if (is_builtin_type(type)) return;
        file.add(owner, std::string(type), at, "spring", "constructor");
      });
    });
    if (!constructors) return constructors;
  }
  // The method's return type is recorded as the dependency: "@Bean public Clock clock()" gives
  // "Clock" with "@Bean(clock)". Built-in types are not filtered out here or among the fields.
  return bean.each(text, [&](const Match& m) {
    file.add(owner, std::string(base_type(m.group(1))), line(m), "spring",
             "@Bean(" + std::string(m.group(2)) + ")");
  });
}

}  // namespace ostrel::di
