// NestJS and Angular: constructor injection in ".ts" files, NestJS's
// parameter decorators and Angular's inject().
#include <algorithm>
#include <string>

#include "di/scanners.h"

namespace ostrel::di {

namespace {

using Done = Expected<void, PatternError>;

constexpr std::string_view kConstructor = R"(constructor\s*\(([^)]{0,L})\))";
constexpr std::string_view kParameter =
    R"((?:private|protected|public|readonly)\s+(?:readonly\s+)?(\w+)\s*:\s*(\w+(?:<[^>]{1,L}>)?))";

// The constructor's whole parameter list: from its "(" to the ")" that
// closes it, nested parentheses of decorator calls included (the pattern's
// own group ends at the first ")"). When it does not close within
// kLookAhead bytes, the kLookAhead bytes after the "(".
std::string_view whole_parameter_list(std::string_view text, size_t open) {
  const size_t end = std::min(text.size(), open + 1 + kLookAhead);
  int depth = 0;
  for (size_t at = open; at < end; ++at) {
    if (text[at] == '(') ++depth;
    if (text[at] == ')' && --depth == 0) return text.substr(open + 1, at - open - 1);
  }
  return text.substr(open + 1, end - open - 1);
}

// What both scanners read from one constructor's parameters.
struct ConstructorScan {
  const Pattern& parameter;
  std::string_view framework;
  bool skip_repository;  // NestJS: a Repository<T> parameter is its decorator's business

  Done parameters(FileRecords& file, const std::string& owner, std::string_view list, uint64_t line) const {
    return parameter.each(list, [&](const Match& p) {
      const std::string_view type = base_type(p.group(2));
      if (is_builtin_type(type) || (skip_repository && type == "Repository")) return;
      file.add(owner, std::string(type), line, framework, "constructor");
    });
  }
};

// Any of the markers anywhere in the text.
Expected<bool, PatternError> any_marker(std::initializer_list<const Pattern*> markers, std::string_view text) {
  for (const Pattern* marker : markers) {
    auto hit = marker->test(text);
    if (!hit || *hit) return hit;
  }
  return false;
}

}  // namespace

Done scan_nestjs_file(FileRecords& file) {
  static const Pattern injectable(R"(@Injectable\(\))"), controller(R"(@Controller\()");
  static const Pattern constructor(bounded(kConstructor)), parameter(bounded(kParameter));
  static const Pattern repository(R"(@InjectRepository\(\s*(\w+)\s*\))"), token(R"(@Inject\(\s*['"]([\w.]+)['"]\s*\))");
  static const ConstructorScan params{parameter, "nestjs", true};
  const std::string_view text = file.source.text;
  auto marked = any_marker({&injectable, &controller}, text);
  if (!marked || !*marked) return marked ? Done{} : unexpected(marked.error());
  auto owner = first_class_name(text);
  if (!owner || !*owner) return owner ? Done{} : unexpected(owner.error());
  return constructor.each(text, [&](const Match& c) -> Done {
    const uint64_t line = file.source.lines.line_at(c.start());
    const std::string_view list = whole_parameter_list(text, c.group_start(1) - 1);
    auto entities = repository.each(list, [&](const Match& r) {
      file.add(**owner, std::string(r.group(1)), line, "nestjs", "@InjectRepository(" + std::string(r.group(1)) + ")");
    });
    if (!entities) return entities;
    auto tokens = token.each(list, [&](const Match& t) {
      file.add(**owner, std::string(t.group(1)), line, "nestjs", "@Inject('" + std::string(t.group(1)) + "')");
    });
    if (!tokens) return tokens;
    return params.parameters(file, **owner, c.group(1), line);
  });
}

Done scan_angular_file(FileRecords& file) {
  static const Pattern injectable(R"(@Injectable\()"), component(R"(@Component\()"), directive(R"(@Directive\()"),
      pipe(R"(@Pipe\()");
  static const Pattern constructor(bounded(kConstructor)), parameter(bounded(kParameter));
  // Starts only at a word's start: a match inside a word would start at
  // that word's start, so no start within a long word is tried again.
  static const Pattern inject(R"((?<!\w)(\w+)\s*=\s*inject\(\s*(\w+)\s*\))");
  static const ConstructorScan params{parameter, "angular", false};
  const std::string_view text = file.source.text;
  auto marked = any_marker({&injectable, &component, &directive, &pipe}, text);
  if (!marked || !*marked) return marked ? Done{} : unexpected(marked.error());
  auto owner = first_class_name(text);
  if (!owner || !*owner) return owner ? Done{} : unexpected(owner.error());
  auto constructors = constructor.each(text, [&](const Match& c) {
    return params.parameters(file, **owner, c.group(1), file.source.lines.line_at(c.start()));
  });
  if (!constructors) return constructors;
  return inject.each(text, [&](const Match& i) {
    const std::string type(i.group(2));
    if (is_builtin_type(type)) return;
    file.add(**owner, type, file.source.lines.line_at(i.start()), "angular", "inject()");
  });
}

}  // namespace ostrel::di
