// Fuzz target of the dependency-injection scanners' text rules: the input
// is one source file's text, read by the file rules of every scanner as if
// the file were of its language. Whatever the text, each record must stand
// on a line of the file and name what it found; a search may be given up
// (the file is then skipped with a warning), never crash or read past the
// text. The fuzzer's time limit per input catches a rule whose time grows
// faster than its text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "di/scanners.h"
#include "util/text.h"

namespace {

using Rule = ostrel::di::FileScan (*)(ostrel::di::FileRecords&);

constexpr Rule kRules[] = {
    ostrel::di::scan_nestjs_file,  ostrel::di::scan_angular_file, ostrel::di::scan_fastapi_file,
    ostrel::di::scan_flask_file,   ostrel::di::scan_django_file,  ostrel::di::scan_laravel_file,
    ostrel::di::scan_go_file,      ostrel::di::scan_rails_file,   ostrel::di::scan_aspnet_file,
    ostrel::di::scan_spring_file,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The scanners read only files that are valid UTF-8.
  if (!ostrel::text::is_valid_utf8(text)) return 0;
  const ostrel::di::SourceFile source{"a", text, ostrel::di::LineIndex(text)};
  const uint64_t lines = ostrel::di::line_at(text, text.size());
  for (const Rule rule : kRules) {
    ostrel::di::FileRecords file{source, {}};
    const auto done = rule(file);
    if (!done) continue;
    for (const auto& record : file.records) {
      if (record.line == 0 || record.line > lines) std::abort();
      if (record.file != "a" || record.framework.empty() || record.mechanism.empty()) std::abort();
      if (!ostrel::text::is_valid_utf8(record.consumer) || !ostrel::text::is_valid_utf8(record.injected_type)) {
        std::abort();
      }
    }
  }
  return 0;
}
