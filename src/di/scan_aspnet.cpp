// ASP.NET Core: registrations with the service collection and constructor
// parameters of controllers and services.
#include <string>

#include "di/scanners.h"

namespace ostrel::di {

namespace {

using Done = Expected<void, PatternError>;

}  // namespace

// Registrations are recorded from any file, with or without a class. Constructor parameters are
// read only when the text has one of the attributes or contains "Controller" or "Service", and
// then only for the first class declared.
Done scan_aspnet_file(FileRecords& file) {
  static const Pattern paired(R"(services?\s*\.\s*Add(?:Scoped|Transient|Singleton)<\s*(\w+)\s*,\s*(\w+)\s*>)");
  static const Pattern single(R"(services?\s*\.\s*Add(?:Scoped|Transient|Singleton)<\s*(\w+)\s*>\s*\()");
  // The L in a repeat count is no regex syntax: bounded() replaces it with kLookAhead before
  // compilation, so a pattern that uses it must go through bounded().
  static const Pattern declaration(bounded(R"((?:public|internal)\s+class\s+(\w+)\s*(?::\s*[\w,\s<>]{1,L})?\s*\{)"));
  static const Pattern constructor(bounded(R"(public\s+(\w+)\s*\(([^)]{1,L})\))"));
  static const Pattern parameter(bounded(R"((?<!\w)(\w+(?:<[\w,\s]{1,L}>)?)\s+(\w+))"));
  static const Pattern controller(R"(\[(?:ApiController|Controller|Authorize|Route)\])");
  const std::string_view text = file.source.text;
  const auto line = [&](const Match& m) { return file.source.lines.line_at(m.start()); };
  // Every lifetime reads AddScoped: the registration's lifetime is not kept.
  auto pairs = paired.each(text, [&](const Match& m) {
    const std::string service(m.group(1)), implementation(m.group(2));
    file.add(service, implementation, line(m), "aspnet", "AddScoped<" + service + "," + implementation + ">");
  });
  if (!pairs) return pairs;
  auto singles = single.each(text, [&](const Match& m) {
    const std::string type(m.group(1));
    file.add("Startup", type, line(m), "aspnet", "AddScoped<" + type + ">");
  });
  if (!singles) return singles;
  auto gated = controller.test(text);
  if (!gated) return unexpected(gated.error());
  if (!*gated && text.find("Controller") == std::string_view::npos &&
      text.find("Service") == std::string_view::npos) {
    return {};
  }
  auto declared = declaration.find(text);
  // Without a class the scan still succeeds, and the registrations added above stay in the file's
  // records.
  if (!declared || !*declared) return declared ? Done{} : unexpected(declared.error());
  const std::string owner((*declared)->group(1));
  return constructor.each(text, [&](const Match& c) -> Done {
    // A constructor bears its class's name, so a match for another class in the same file is
    // passed over.
    if (c.group(1) != owner) return {};
    const uint64_t at = line(c);
    return parameter.each(c.group(2), [&](const Match& p) {
      // Type arguments go first, so that "ILogger<Orders> log" is compared as "ILogger" and
      // dropped, while "IRepo<User> repo" is recorded as "IRepo".
      const std::string_view type = base_type(p.group(1));
      if (is_builtin_type(type) || type == "ILogger") return;
      file.add(owner, std::string(type), at, "aspnet", "constructor");
    });
  });
}

}  // namespace ostrel::di
