// Fuzz target of the annotation report reader: any bytes are read as a
// report; a report that is accepted must write a text that reads back and
// writes the same text again (the writer's output is the reader's input
// when a synthesized report is hashed and stored).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wardline/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto report = ostrel::wardline::WardlineReport::from_json(text);
  if (!report) {
    if (report.error().reason.empty() || report.error().offset > size + 1) std::abort();
    return 0;
  }
  const std::string written = report->to_json();
  const auto again = ostrel::wardline::WardlineReport::from_json(written);
  if (!again || again->to_json() != written) std::abort();
  return 0;
}
