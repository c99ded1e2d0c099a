// Inputs built to make the build's work grow faster than its input, beside
// ordinary inputs of the same size: the first should cost a small factor of
// the second.
//
// BM_NestedAnonymous/<depth> parses and extracts a JavaScript file and a Go
// file of <depth> anonymous functions, each inside the one before (naming
// one must not search the tree again, nor hold every name around it), and
// BM_SideBySideAnonymous the same number of functions one after another.
// BM_TextTable/<colliding> numbers 200,000 texts that share the hash the
// standard library gives (1) or texts made at random (0): the table's keyed
// hash spreads both alike.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extract/extraction.h"
#include "extract/grammars.h"
#include "extract/parse.h"
#include "util/text_table.h"

namespace {

using ostrel::Grammar;
using ostrel::Language;

std::string repeated(std::string_view piece, int64_t n) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct Source {
  Language language;
  Grammar grammar;
  std::string text;
};

// The two files of one benchmark case: nested, or side by side.
std::vector<Source> sources(int64_t count, bool nested) {
  if (nested) {
    return {{Language::JavaScript, Grammar::JavaScript,
             repeated("f(function () {\n", count) + "g();\n" + repeated("});\n", count)},
            {Language::Go, Grammar::Go,
             "package p\nfunc main() {\n" + repeated("func() {\n", count) + "g()\n" + repeated("}()\n", count) + "}\n"}};
  }
  return {{Language::JavaScript, Grammar::JavaScript, repeated("f(function () {\ng();\n});\n", count)},
          {Language::Go, Grammar::Go, "package p\nfunc main() {\n" + repeated("func() {\ng()\n}()\n", count) + "}\n"}};
}

void extract_all(benchmark::State& state, bool nested) {
  const auto files = sources(state.range(0), nested);
  ostrel::ParserCache parsers;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& file : files) {
      const auto tree = ostrel::parse_with_grammar(parsers, file.grammar, file.text);
      const auto extracted = ostrel::extract_symbols(file.language, tree.get(), file.text);
      benchmark::DoNotOptimize(extracted.symbols.size());
      bytes += file.text.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_NestedAnonymous(benchmark::State& state) { extract_all(state, true); }
BENCHMARK(BM_NestedAnonymous)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SideBySideAnonymous(benchmark::State& state) { extract_all(state, false); }
BENCHMARK(BM_SideBySideAnonymous)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 16-byte texts that share libstdc++'s std::hash: its 8-byte blocks go
// through an invertible mix, so a second block can bring any first one to
// one state (the construction the text table's test shows).
std::vector<std::string> texts(size_t count, bool colliding) {
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  constexpr uint64_t kSeed = 0xc70f6907ULL;
  uint64_t inverse = kMul;
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  const auto shift_mix = [](uint64_t v) { return v ^ (v >> 47); };
  std::mt19937_64 random(7);
  std::vector<std::string> out;
  for (uint64_t first = 1; out.size() < count; ++first) {
    uint64_t second = random();
    if (colliding) {
      const uint64_t state = ((kSeed ^ (16 * kMul)) ^ (shift_mix(first * kMul) * kMul)) * kMul;
      second = shift_mix((state ^ (0x0123456789abcdefULL * inverse)) * inverse) * inverse;
    }
    std::string text(16, '\0');
    std::memcpy(text.data(), &first, 8);
    std::memcpy(text.data() + 8, &second, 8);
    out.push_back(std::move(text));
  }
  return out;
}

void BM_TextTable(benchmark::State& state) {
  const auto all = texts(200000, state.range(0) != 0);
  for (auto _ : state) {
    ostrel::TextTable table;
    for (const auto& t : all) table.insert(t);
    for (const auto& t : all) benchmark::DoNotOptimize(table.find(t));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_TextTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
