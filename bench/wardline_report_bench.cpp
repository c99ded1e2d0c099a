// Throughput of the annotation report reader and writer on a generated
// report of about 10 MB: every build reads its report once and writes each
// entry's JSON form into its annotation row.
#include <benchmark/benchmark.h>

#include <string>

#include "wardline/report.h"

namespace {

using namespace ostrel::wardline;

SourceLocation location_at(size_t i) {
  SourceLocation loc;
  loc.file = "src/module_" + std::to_string(i % 500) + "/handlers.py";
  loc.line = i % 4000 + 1;
  if (i % 3 == 0) {
    loc.anchor = AnchorInfo{"symbol", "handle_request_" + std::to_string(i), loc.line + 1, loc.line + 40,
                            std::nullopt, "3f2a" + std::to_string(i)};
  }
  return loc;
}

// A report with a mix of every frequent record kind, grown to `bytes`.
std::string generated_report(size_t bytes) {
  WardlineReport report;
  report.version = "1.0";
  report.metadata = ReportMetadata{"2", "0.9.1", "acme/shop", "0123456789abcdef", "main"};
  // The size test serializes the whole report, so it runs only once per batch of 500 rounds (2,000
  // records), and the text can pass `bytes` by up to a batch. Both loops advance i: the first
  // batch takes 0 to 499, the next starts at 501.
  for (size_t i = 0; report.to_json().size() < bytes; ++i) {
    for (size_t j = 0; j < 500; ++j, ++i) {
      const std::string n = std::to_string(i);
      // The newline and the quotes make the writer escape and the reader unescape.
      report.assets.push_back({{"App", "Data", "Store" + n}, std::nullopt, "Customer records\n\"PII\"", location_at(i)});
      // The shifted index spreads anchors over the record kinds: at i = 1 the mitigation has one,
      // at i = 2 the exposure.
      report.exposures.push_back({"App.Data.Store" + n, "sql-injection", "high", {"CWE-89", "owasp:A03"},
                                  "Raw query built from request text", location_at(i + 1)});
      report.mitigations.push_back({"App.Data.Store" + n, "sql-injection", "param-queries", std::nullopt,
                                    location_at(i + 2)});
      report.entitlements.push_back({"admin", "read", "data.read", "App.Data.Store" + n, std::nullopt,
                                     "Admins read everything", WDCitation{"docs/acl.md", 12, "docs/acl.md:12"},
                                     std::nullopt, true, location_at(i + 3)});
    }
  }
  return report.to_json();
}

const std::string& report_text() {
  // Built on the first call and then shared; the benchmarks call this before their loops, so
  // generation is not timed.
  static const std::string text = generated_report(10u << 20);
  return text;
}

void BM_ReadReport(benchmark::State& state) {
  const std::string& text = report_text();
  for (auto _ : state) {
    auto report = WardlineReport::from_json(text);
    if (!report) state.SkipWithError(report.error().message().c_str());
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadReport)->Unit(benchmark::kMillisecond);

void BM_WriteReport(benchmark::State& state) {
  // Parsed once outside the loop, so only writing is timed.
  const auto report = WardlineReport::from_json(report_text());
  for (auto _ : state) {
    std::string text = report->to_json();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * report_text().size()));
}
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMillisecond);

// Read and write back, as a build that hashes a report's own JSON text does.
void BM_ReadWriteBack(benchmark::State& state) {
  const std::string& text = report_text();
  for (auto _ : state) {
    auto report = WardlineReport::from_json(text);
    std::string written = report->to_json();
    // The input came from to_json itself, so an exact match is expected; the comparison is part of
    // the measured time.
    if (written != text) state.SkipWithError("written text differs from the generated text");
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadWriteBack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
